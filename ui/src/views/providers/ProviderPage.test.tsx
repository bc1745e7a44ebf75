import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProviderConfig } from '../../lib/native';
import { Toasts } from '../../widgets/Toasts';
import { useToastStore } from '../../stores/toastStore';
import { FakeEventSource, fakeIpcFetch } from '../../test/fakeBridge';
import { failed, ok, renderView, sentCommands } from '../../test/render';
import { frameAnswers, SIGNED_IN } from '../../test/signedIn';
import { ProviderPage } from './ProviderPage';
import { folderPickerTip } from './ProviderSettingsParts';

type Answers = Parameters<typeof fakeIpcFetch>[0];

const SAVED: ProviderConfig = {
  enabled: true,
  homeDirectory: '/home/ann/.claude',
  projectSelection: 'ALL',
  selectedProjects: [],
  lastScanned: null,
  syncMode: 'Nothing',
};

function open(path: string, answers: Answers = {}, saved: ProviderConfig = SAVED) {
  const fetchMock = fakeIpcFetch({
    ...frameAnswers(SIGNED_IN),
    load_provider_config_command: () => ok(saved),
    save_provider_config_command: () => ok(),
    check_directory_exists: () => ok(true),
    scan_projects_command: () => ok([{ name: 'alpha', path: '/p/alpha', lastModified: 'never' }]),
    load_setup_instructions_command: () => ok('# Setup\n\n<img src=x onerror="alert(1)">\n\n[site](javascript:alert(1))'),
    get_claude_watcher_status: () => ok({ is_running: false }),
    get_gemini_watcher_status: () => ok({ is_running: false }),
    start_claude_watcher: () => ok(),
    stop_claude_watcher: () => ok(),
    ...answers,
  });
  renderView(
    <>
      <Routes>
        <Route path="/provider/:providerId" element={<ProviderPage />} />
        <Route path="/overview" element={<p>overview</p>} />
      </Routes>
      <Toasts />
    </>,
    { path },
  );
  return fetchMock;
}

const sent = (fetchMock: ReturnType<typeof fakeIpcFetch>, name: string) => sentCommands(fetchMock).filter(({ cmd }) => cmd === name);

beforeEach(() => {
  FakeEventSource.install();
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('Providers page', () => {
  it('sends an unknown provider to the Overview', async () => {
    open('/provider/nope');
    expect(await screen.findByText('overview')).toBeInTheDocument();
    expect(screen.getByTestId('location')).toHaveTextContent('/overview');
  });

  it('asks before "Metrics Only": Cancel saves nothing, Enable saves the mode', async () => {
    const user = userEvent.setup();
    const fetchMock = open('/provider/claude-code');
    await waitFor(() => expect(screen.getByRole('radio', { name: 'Metrics Only' })).toBeEnabled());

    await user.click(screen.getByRole('radio', { name: 'Metrics Only' }));
    expect(screen.getByRole('dialog')).toHaveTextContent('Enable Privacy-Aware Sync?');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('radio', { name: 'Nothing' })).toBeChecked();
    expect(sent(fetchMock, 'save_provider_config_command')).toEqual([]);

    await user.click(screen.getByRole('radio', { name: 'Metrics Only' }));
    await user.click(screen.getByRole('button', { name: 'Enable' }));
    await waitFor(() => expect(sent(fetchMock, 'save_provider_config_command')).toHaveLength(1));
    expect(sent(fetchMock, 'save_provider_config_command')[0].args).toEqual({ providerId: 'claude-code', config: { ...SAVED, syncMode: 'Metrics Only' } });
  });

  it('shows a failed save and goes back to the saved settings', async () => {
    const user = userEvent.setup();
    open('/provider/claude-code', { save_provider_config_command: () => failed('Permission denied') });
    await waitFor(() => expect(screen.getByRole('radio', { name: 'Selected only' })).toBeEnabled());

    await user.click(screen.getByRole('radio', { name: 'Selected only' }));
    expect(await screen.findByText('Failed to save settings: Permission denied')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole('radio', { name: 'All projects' })).toBeChecked());
  });

  it('enabling saves the switch and leaves the start to the native side', async () => {
    const user = userEvent.setup();
    const fetchMock = open('/provider/claude-code', {}, { ...SAVED, enabled: false });
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Enabled' })).toBeEnabled());
    expect(screen.getByText('Enable the provider to start file watching')).toBeInTheDocument();

    await user.click(screen.getByRole('switch', { name: 'Enabled' }));
    await waitFor(() => expect(sent(fetchMock, 'save_provider_config_command')).toHaveLength(1));
    expect(sent(fetchMock, 'save_provider_config_command')[0].args.config).toMatchObject({ enabled: true });
    expect(sent(fetchMock, 'start_claude_watcher')).toEqual([]);
  });

  it('Resume Watching starts the watcher with the scanned projects and shows why its start failed', async () => {
    const user = userEvent.setup();
    const why = 'Failed to create Codex watcher: Codex sessions directory does not exist: /home/ann/.codex/sessions';
    const fetchMock = open(
      '/provider/codex',
      { get_codex_watcher_status: () => ok({ is_running: false }), start_codex_watcher: () => failed(why) },
      { ...SAVED, homeDirectory: '/home/ann/.codex' },
    );
    const resume = await screen.findByRole('button', { name: 'Resume Watching' });
    await waitFor(() => expect(resume).toBeEnabled());
    await user.click(resume);
    expect(await screen.findByText(why)).toBeInTheDocument();
    expect(sent(fetchMock, 'start_codex_watcher').map(({ args }) => args)).toEqual([{ projects: ['alpha'] }]);
  });

  it('never starts a watcher with no projects: Resume stays off for a home without any', async () => {
    const fetchMock = open('/provider/codex', { scan_projects_command: () => ok([]), get_codex_watcher_status: () => ok({ is_running: false }), start_codex_watcher: () => ok() });
    expect(await screen.findByText('Configure your projects above to start watching')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Resume Watching' })).toBeDisabled();
    expect(sent(fetchMock, 'start_codex_watcher')).toEqual([]);
  });

  it('after a change of Home Directory starts the watcher with the projects of the new folder', async () => {
    const fetchMock = open('/provider/claude-code', {
      scan_projects_command: ({ directory }) => ok(directory === '/new/home' ? [{ name: 'beta', path: '/new/home/beta', lastModified: 'never' }] : []),
    });
    const field = await screen.findByRole('textbox', { name: /Home Directory/ });
    await waitFor(() => expect(field).toBeEnabled());
    fireEvent.change(field, { target: { value: '/new/home' } });
    await waitFor(() => expect(sent(fetchMock, 'start_claude_watcher').at(-1)?.args).toEqual({ projects: ['beta'] }));
    expect(sent(fetchMock, 'start_claude_watcher').every(({ args }) => (args.projects as string[]).length > 0)).toBe(true);
  });

  it('says what a running watcher cannot see', async () => {
    const warning = 'Changes in some OpenCode folders are not seen: Cannot watch /s/part/m1: the limit on inotify watches is reached';
    open('/provider/opencode', { get_opencode_watcher_status: () => ok({ is_running: true, warning }) });
    expect(await screen.findByText('Watching files')).toBeInTheDocument();
    expect(await screen.findByText(warning)).toHaveAttribute('role', 'status');
  });

  it('shows a missing home as not installed and starts nothing', async () => {
    const fetchMock = open('/provider/claude-code', { check_directory_exists: () => ok(false) });
    expect(await screen.findByText(/The directory \/home\/ann\/\.claude does not exist/)).toBeInTheDocument();
    expect(screen.getByText('Provider Not Installed')).toBeInTheDocument();
    expect(screen.getByText('Cannot start watcher - directory does not exist')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Rescan' })).toBeDisabled();
    expect(sent(fetchMock, 'start_claude_watcher')).toEqual([]);
  });

  it('opens the setup text for a missing home even when the directory check answers after the text', async () => {
    let answerCheck = (_: ReturnType<typeof ok>) => {};
    const check = new Promise<ReturnType<typeof ok>>((resolve) => (answerCheck = resolve));
    open('/provider/claude-code', { check_directory_exists: () => check });
    const title = await screen.findByRole('button', { name: 'Claude Code Setup Instructions' });
    expect(title).toHaveAttribute('aria-expanded', 'false');
    answerCheck(ok(false));
    await waitFor(() => expect(title).toHaveAttribute('aria-expanded', 'true'));
    expect(await screen.findByRole('heading', { name: 'Setup' })).toBeInTheDocument();
  });

  it('renders the setup text as Markdown without live raw HTML or script links', async () => {
    const user = userEvent.setup();
    open('/provider/claude-code');
    await user.click(await screen.findByRole('button', { name: 'Claude Code Setup Instructions' }));
    expect(await screen.findByRole('heading', { name: 'Setup' })).toBeInTheDocument();
    expect(document.querySelector('img[src], [onerror]')).toBeNull();
    expect(screen.getByText('site').getAttribute('href') ?? '').not.toContain('javascript');
  });

  it('has no watcher section for Gemini Code', async () => {
    open('/provider/gemini-code');
    await screen.findByText('Home Directory');
    expect(screen.queryByText('File Watching')).toBeNull();
  });

  it('shows this provider\'s scan progress and drops it 3 s after completion', async () => {
    const user = userEvent.setup();
    const fetchMock = open('/provider/claude-code', { scan_historical_sessions: () => ok([]) });
    await waitFor(() => expect(screen.getByRole('button', { name: 'Rescan' })).toBeEnabled());
    await user.click(screen.getByRole('button', { name: 'Rescan' }));
    expect(sent(fetchMock, 'scan_historical_sessions')[0].args).toEqual({ providerId: 'claude-code' });
    expect(screen.getByRole('button', { name: 'Scanning...' })).toBeDisabled();

    const [events] = FakeEventSource.open();
    act(() => events.push('rescan-progress', { provider: 'codex', phase: 'processing', current: 1, total: 2, message: '' }));
    expect(screen.queryByTestId('rescan-progress')).toBeNull();
    act(() => events.push('rescan-progress', { provider: 'claude-code', phase: 'processing', current: 1, total: 4, message: 'Saving' }));
    expect(screen.getByTestId('rescan-progress')).toHaveTextContent('Processing Sessions...1 / 4 sessions25%Saving');

    vi.useFakeTimers();
    act(() => events.push('rescan-progress', { provider: 'claude-code', phase: 'complete', current: 4, total: 4, message: '' }));
    expect(screen.getByTestId('rescan-progress')).toHaveTextContent('Scan Complete');
    expect(screen.getByRole('button', { name: 'Rescan' })).toBeEnabled();
    act(() => vi.advanceTimersByTime(2999));
    expect(screen.getByTestId('rescan-progress')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('rescan-progress')).toBeNull();
  });

  it('puts the skipped-files line of a completed scan below its text', async () => {
    open('/provider/claude-code');
    await screen.findByText('Home Directory');
    const [events] = FakeEventSource.open();
    const skipped = "297 files skipped: their project folder no longer exists. See the provider's log.";
    const message = 'Scan complete! Found and inserted 22 sessions.';
    act(() => events.push('rescan-progress', { provider: 'claude-code', phase: 'complete', current: 22, total: 22, message, skipped }));
    const lines = [...screen.getByTestId('rescan-progress').querySelectorAll('p')].map((line) => line.textContent);
    expect(lines).toEqual([message, skipped]);
  });

  it('opens straight into the log with showLogs=true', async () => {
    open('/provider/codex?showLogs=true', { get_provider_logs: () => ok([]), get_codex_watcher_status: () => ok({ is_running: false }) });
    expect(await screen.findByRole('heading', { name: 'OpenAI Codex Logs' })).toBeInTheDocument();
  });
});

it.each([
  ['linux', 'Ctrl+H'],
  ['darwin', 'Cmd+Shift+.'],
] as const)('the folder picker tip on %s names %s', (platform, key) => {
  expect(folderPickerTip(platform)).toContain(key);
});
