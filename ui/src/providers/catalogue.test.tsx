import { QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../test/fakeBridge';
import { ok, sentCommands, testQueryClient } from '../test/render';
import { defaultHome, deriveProviderStatus, openExternally, PROVIDERS, useProviderStatus, watcherCommands } from './catalogue';
import { clampIconSize } from '../widgets/ProviderStatusIcon';
import type { ProviderConfig } from '../lib/native';

const config = (change: Partial<ProviderConfig>): ProviderConfig => ({
  enabled: true,
  homeDirectory: '',
  projectSelection: 'ALL',
  selectedProjects: [],
  lastScanned: null,
  syncMode: 'Nothing',
  ...change,
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('lists the six providers in their fixed order', () => {
  expect(PROVIDERS.map(({ id }) => id)).toEqual(['claude-code', 'github-copilot', 'opencode', 'codex', 'gemini-code', 'cursor']);
});

it.each([
  ['opencode', 'win32', '%LOCALAPPDATA%/opencode'],
  ['opencode', 'darwin', '~/.local/share/opencode'],
  ['opencode', 'linux', '~/.local/share/opencode'],
  ['codex', 'win32', '~/.codex'],
  ['nope', 'linux', '~'],
] as const)('the default home of %s on %s is %s', (id, platform, home) => {
  expect(defaultHome(id, platform)).toBe(home);
});

it.each([
  [config({ syncMode: 'Metrics Only' }), false, 'not-installed'],
  [config({ syncMode: 'Metrics Only' }), undefined, 'metrics-only'],
  [config({ enabled: false }), true, 'disabled'],
  [undefined, true, 'disabled'],
  [config({ syncMode: 'Nothing' }), true, 'local-only'],
  [config({ syncMode: 'Transcript and Metrics' }), true, 'full-sync'],
  [config({ syncMode: 'Everything' }), true, 'disabled'],
])('settings %o with directory %s give %s', (settings, exists, status) => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  expect(deriveProviderStatus(settings, exists)).toBe(status);
});

it.each([
  [100, 48],
  [4, 12],
  [20, 20],
])('a status icon of size %i is drawn at %i', (size, side) => {
  expect(clampIconSize(size)).toBe(side);
});

it('opens only web addresses', async () => {
  const fetchMock = fakeIpcFetch({ 'plugin:opener|open_url': () => ok() });
  await openExternally('https://example.test/repo');
  await expect(openExternally('file:///etc/passwd')).rejects.toThrow('Refusing');
  await expect(openExternally('javascript:alert(1)')).rejects.toThrow('Refusing');
  await expect(openExternally('not a url')).rejects.toThrow('Not a web address');
  expect(fetchMock).toHaveBeenCalledTimes(1);
});

function renderStatus(providerId: string) {
  const watchers = ['claude', 'codex', 'copilot', 'cursor', 'opencode', 'gemini'];
  const fetchMock = fakeIpcFetch({
    ...Object.fromEntries(watchers.map((name) => [`get_${name}_watcher_status`, () => ok({ is_running: true })])),
    load_provider_config_command: () => ok(config({ syncMode: 'Metrics Only' })),
    check_directory_exists: () => ok(true),
  });
  const queryClient = testQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;
  const hook = renderHook(() => useProviderStatus(providerId), { wrapper });
  const sent = () => sentCommands(fetchMock).map(({ cmd }) => cmd);
  return { ...hook, sent };
}

it('reports a provider’s status once its settings and watcher are read, and refetches settings before the watcher', async () => {
  const { result, sent } = renderStatus('codex');
  expect(result.current.isLoading).toBe(true);
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  expect(result.current).toMatchObject({ status: 'metrics-only', error: null });

  const before = sent().length;
  await act(() => result.current.refetch());
  expect(sent().slice(before)).toEqual(['load_provider_config_command', 'get_codex_watcher_status']);
});

it('polls every watcher’s status every 2 seconds', async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const { result, sent } = renderStatus('cursor');
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  const polls = () => sent().filter((cmd) => cmd.endsWith('_watcher_status'));
  expect(new Set(polls())).toEqual(new Set(PROVIDERS.map(({ id }) => watcherCommands(id).status)));

  const before = polls().length;
  await act(() => vi.advanceTimersByTimeAsync(2000));
  expect(polls().length - before).toBe(PROVIDERS.length);
});

it('names an id outside the catalogue as unknown and asks nothing of it', async () => {
  const { result, sent } = renderStatus('nope');
  expect(result.current.error?.message).toBe('Unknown provider: nope');
  expect(result.current.isLoading).toBe(false);
  await waitFor(() => expect(sent().filter((cmd) => cmd.endsWith('_watcher_status'))).toHaveLength(PROVIDERS.length));
  expect(sent()).not.toContain('load_provider_config_command');
});
