import { afterEach, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../test/fakeBridge';
import { ok } from '../test/render';
import { defaultHome, deriveProviderStatus, openExternally, PROVIDERS } from './catalogue';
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
