import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource, fakeIpcFetch } from '../../test/fakeBridge';
import { failed, ok, renderView, sentCommands } from '../../test/render';
import { frameAnswers, SIGNED_IN } from '../../test/signedIn';
import { useUpdateStore } from '../../stores/updateStore';
import { LOCAL_DEVELOPMENT_URL, userFromConfig } from '../../stores/auth';
import { useUiConfigStore } from '../../stores/configStore';
import { SettingsPage } from './SettingsPage';

type Answers = Parameters<typeof fakeIpcFetch>[0];

function start(answers: Answers = {}, options?: Parameters<typeof renderView>[1]) {
  const fetchMock = fakeIpcFetch({
    ...frameAnswers(),
    'plugin:credentials|set': () => ok(),
    'plugin:credentials|delete': () => ok(),
    'plugin:http|fetch': () => failed('offline'),
    log_updater_event_command: () => ok(),
    ...answers,
  });
  renderView(<SettingsPage />, options);
  return fetchMock;
}

const card = (title: string) => screen.getByRole('region', { name: title });

beforeEach(() => {
  FakeEventSource.install();
  useUiConfigStore.setState({ aiApiKeys: {}, systemConfig: { aiProcessingDelayMinutes: 10, coreMetricsDebounceSeconds: 10 }, credentialStoreError: null });
  useUpdateStore.setState({ hasUpdate: false, release: null, error: null, isDownloading: false, isInstalling: false, currentVersion: '0.1.47' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.webkit;
});

it.each([
  [{ ...SIGNED_IN, username: '' }, null],
  [{ ...SIGNED_IN, serverUrl: null }, LOCAL_DEVELOPMENT_URL],
  [SIGNED_IN, 'https://service.test'],
])('reads the account %o as signed in at %s', (config, serverUrl) => {
  expect(userFromConfig(config)?.serverUrl ?? null).toBe(serverUrl);
});

describe('Settings page', () => {
  it('shows the cards in order and the sliders at their defaults and ranges', async () => {
    start();
    await screen.findByText('Sign In to Continue');

    expect(screen.getAllByRole('region').map((region) => region.getAttribute('aria-label'))).toEqual([
      'Account',
      'AI Processing',
      'Help & Tour',
      'Metrics Processing',
      'About',
    ]);
    const debounce = screen.getByRole('slider', { name: 'Core Metrics Debounce' });
    expect(debounce).toHaveAttribute('min', '5');
    expect(debounce).toHaveAttribute('max', '60');
    expect(debounce).toHaveAttribute('step', '5');
    expect(screen.getByTestId('slider-s-value')).toHaveTextContent('10s');
    const delay = screen.getByRole('slider', { name: 'AI Processing Delay' });
    expect([delay.getAttribute('min'), delay.getAttribute('max'), delay.getAttribute('step')]).toEqual(['1', '60', '1']);
    expect(screen.getByTestId('slider-m-value')).toHaveTextContent('10m');
  });

  it.each([
    ['the window', true, 'WebKitGTK'],
    ['a browser', false, 'Browser'],
  ])('names %s as the platform', async (_shell, inWindow, name) => {
    if (inWindow) window.webkit = { messageHandlers: { sessalink: { postMessage: async () => JSON.stringify(failed('offline')) } } };
    start();
    const platform = await within(card('About')).findByText('Platform');
    expect(platform.nextElementSibling).toHaveTextContent(new RegExp(`^${name}$`));
  });

  it('saves a key through the credential store; "Save" stays off while the input equals it', async () => {
    const fetchMock = start();
    const input = await screen.findByLabelText('Claude API Key');
    const save = screen.getByRole('button', { name: 'Save Claude API Key' });
    expect(save).toBeDisabled();

    await userEvent.type(input, 'sk-claude');
    await userEvent.click(save);

    expect(await screen.findByText('✓ Claude API key configured')).toBeInTheDocument();
    expect(save).toBeDisabled();
    expect(sentCommands(fetchMock).find(({ cmd }) => cmd === 'plugin:credentials|set')?.args).toEqual({
      key: 'ai-api-key.claude',
      value: 'sk-claude',
    });
    expect(JSON.stringify(window.localStorage)).not.toContain('sk-claude');

    await userEvent.click(screen.getByRole('button', { name: 'Clear Claude API Key' }));
    expect(input).toHaveValue('');
    expect(screen.queryByText('✓ Claude API key configured')).not.toBeInTheDocument();
  });

  it('warns when the credential store refuses a key and keeps it for this run', async () => {
    start({ 'plugin:credentials|set': () => failed('Secret Service is not available: no daemon') });
    await userEvent.type(await screen.findByLabelText('OpenAI API Key'), 'sk-open');
    await userEvent.click(screen.getByRole('button', { name: 'Save OpenAI API Key' }));

    expect(await within(card('AI Processing')).findByRole('alert')).toHaveTextContent('kept in memory until the app closes');
    expect(useUiConfigStore.getState().getAiApiKey('openai')).toBe('sk-open');
  });

  it('with only a Gemini key, offers the fixed Gemini models when the list fails and disables the other vendors', async () => {
    useUiConfigStore.setState({ aiApiKeys: { gemini: 'g-key' } });
    const fetchMock = start();

    const model = await screen.findByRole('combobox', { name: 'Gemini Model' });
    await vi.waitFor(() => expect(model).toBeEnabled());
    expect(within(model).getAllByRole('option').map((option) => option.getAttribute('value'))).toEqual([
      'gemini-2.0-flash',
      'gemini-2.0-flash-lite',
      'gemini-1.5-pro',
      'gemini-1.5-flash',
    ]);
    expect(console.error).toHaveBeenCalledWith('Failed to fetch Gemini models:', expect.anything());
    expect(screen.queryByRole('combobox', { name: 'OpenAI Model' })).not.toBeInTheDocument();
    const preferred = screen.getByRole('combobox', { name: 'Preferred AI Provider' });
    const options = within(preferred).getAllByRole('option') as HTMLOptionElement[];
    expect(options.map((option) => [option.textContent, option.disabled])).toEqual([
      ['Auto (use first available: Claude → OpenAI → Gemini)', false],
      ['Claude (no key configured)', true],
      ['OpenAI (no key configured)', true],
      ['Gemini ', false],
    ]);
    // The key went in a header, not in the address.
    const request = sentCommands(fetchMock).find(({ cmd }) => cmd === 'plugin:http|fetch')!.args;
    expect(request.url).not.toContain('g-key');
    expect(request.headers).toEqual({ 'x-goog-api-key': 'g-key' });
  });

  it('lists the loaded Gemini models that generate content', async () => {
    useUiConfigStore.setState({ aiApiKeys: { gemini: 'g-key' } });
    const models = [
      { name: 'models/gemini-2.5-pro', displayName: 'Gemini 2.5 Pro', supportedGenerationMethods: ['generateContent'] },
      { name: 'models/embedding-001', displayName: 'Embedding', supportedGenerationMethods: ['embedContent'] },
    ];
    start({ 'plugin:http|fetch': () => ok({ status: 200, url: '', headers: {}, body: JSON.stringify({ models }) }) });

    const model = await screen.findByRole('combobox', { name: 'Gemini Model' });
    await vi.waitFor(() => expect(within(model).getAllByRole('option').map((option) => option.textContent)).toEqual(['Gemini 2.5 Pro']));
  });

  it('starts the download once when opened from the header with a release known', async () => {
    useUpdateStore.setState({ hasUpdate: true, latestVersion: '0.2.0', release: { currentVersion: '0.1.47', version: '0.2.0' } });
    const fetchMock = start({ 'plugin:updater|download_and_install': () => failed('Invalid signature') }, { path: '/settings', state: { autoDownload: true } });

    expect(await within(card('About')).findByRole('alert')).toHaveTextContent('Update ErrorInvalid signature');
    expect(card('Update Available')).toHaveTextContent('Version 0.2.0 is now available');
    await act(async () => {});
    expect(sentCommands(fetchMock).filter(({ cmd }) => cmd === 'plugin:updater|download_and_install')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Download and Install Update' })).toBeInTheDocument();
  });
});
