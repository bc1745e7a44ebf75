import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource, fakeIpcFetch } from '../test/fakeBridge';
import { failed, ok, sentCommands } from '../test/render';

type Answers = Parameters<typeof fakeIpcFetch>[0];

async function loadStore(answers: Answers) {
  vi.resetModules();
  const fetchMock = fakeIpcFetch({ log_updater_event_command: () => ok(), 'plugin:app|version': () => ok('0.1.47'), ...answers });
  const { useUpdateStore, describeTarget } = await import('./updateStore');
  return { store: useUpdateStore, describeTarget, fetchMock };
}

const logged = (fetchMock: ReturnType<typeof fakeIpcFetch>) =>
  sentCommands(fetchMock)
    .filter(({ cmd }) => cmd === 'log_updater_event_command')
    .map(({ args }) => `${args.level} ${args.message}`);

const RELEASE = { currentVersion: '0.1.47', version: '0.2.0', date: null, body: 'notes' };

beforeEach(() => FakeEventSource.install());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('update check', () => {
  it('keeps a newer release for the download', async () => {
    const { store, fetchMock } = await loadStore({ 'plugin:updater|check': () => ok(RELEASE) });

    await store.getState().checkForUpdates();

    expect(store.getState()).toMatchObject({ hasUpdate: true, latestVersion: '0.2.0', currentVersion: '0.1.47', isChecking: false, release: RELEASE });
    expect(logged(fetchMock)).toEqual(['INFO Checking for updates', 'INFO Update available']);
    const checking = sentCommands(fetchMock).find(({ args }) => args.message === 'Checking for updates');
    expect(Object.keys(checking!.args.details as object)).toEqual(['platform', 'arch', 'target', 'endpoint']);
  });

  it('says "up to date" for 3 s when nothing is found', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const { store, fetchMock } = await loadStore({ 'plugin:updater|check': () => ok(null) });

    await store.getState().checkForUpdates();
    expect(store.getState()).toMatchObject({ isUpToDate: true, hasUpdate: false, isChecking: false, error: null });
    vi.advanceTimersByTime(2999);
    expect(store.getState().isUpToDate).toBe(true);
    vi.advanceTimersByTime(1);
    expect(store.getState().isUpToDate).toBe(false);
    expect(logged(fetchMock)).toContain('INFO No update available - app is up to date');
  });

  it('records a failed check with its message and goes back to idle, even when logging fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store, fetchMock } = await loadStore({
      'plugin:updater|check': () => failed('feed host not allowed'),
      log_updater_event_command: () => failed('disk full'),
    });

    await store.getState().checkForUpdates();

    expect(store.getState()).toMatchObject({ isChecking: false, error: 'feed host not allowed', hasUpdate: false });
    expect(logged(fetchMock)).toEqual(['INFO Checking for updates', 'ERROR Failed to check for updates']);
    expect(console.error).toHaveBeenCalledWith('Failed to log updater event:', expect.anything());
  });

  it('takes an unreachable feed quietly: no error and no ERROR line of its own', async () => {
    const { store, fetchMock } = await loadStore({
      'plugin:updater|check': () => failed('Could not check for updates: Could not resolve host: download.sessalink.com'),
    });

    await store.getState().checkForUpdates();

    expect(store.getState()).toMatchObject({ isChecking: false, isUnreachable: true, error: null, hasUpdate: false });
    expect(logged(fetchMock)).toEqual(['INFO Checking for updates']);
  });

  it.each([
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)', 'linux-x86_64'],
    ['MacIntel', 'Mozilla/5.0 (Macintosh)', 'darwin-universal'],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows-x86_64'],
    ['Linux aarch64', 'Mozilla/5.0 (X11; Linux aarch64)', 'linux-aarch64'],
    ['', 'Mozilla/5.0', 'unknown'],
  ])('names %s as the target %s', async (platform, agent, target) => {
    const { describeTarget } = await loadStore({});
    expect(describeTarget(platform, agent)).toMatchObject({ target, endpoint: `/desktop/${target}/latest.json` });
  });
});

describe('download and install', () => {
  it('refuses without a release found', async () => {
    const { store, fetchMock } = await loadStore({});
    await store.getState().downloadAndInstall();
    expect(store.getState().error).toBe('No update available');
    expect(logged(fetchMock)).toEqual(['ERROR Cannot download and install: No update available']);
  });

  it('reports progress every tenth chunk, then installs and restarts, in order', async () => {
    const progress: number[] = [];
    let store: Awaited<ReturnType<typeof loadStore>>['store'];
    const loaded = await loadStore({
      'plugin:updater|check': () => ok(RELEASE),
      'plugin:updater|download_and_install': () => {
        const [stream] = FakeEventSource.instances;
        stream.push('updater-download-progress', { event: 'Started', data: { contentLength: 2500 } });
        for (let chunk = 0; chunk < 25; chunk++) {
          stream.push('updater-download-progress', { event: 'Progress', data: { chunkLength: 100 } });
          progress.push(store.getState().downloadProgress);
        }
        stream.push('updater-download-progress', { event: 'Finished' });
        progress.push(store.getState().downloadProgress);
        return ok();
      },
      'plugin:process|restart': () => ok(),
    });
    store = loaded.store;
    await store.getState().checkForUpdates();

    await store.getState().downloadAndInstall();

    expect(new Set(progress.slice(0, 25))).toEqual(new Set([50]));
    expect(progress[25]).toBe(100);
    const steps = logged(loaded.fetchMock).slice(2);
    expect(steps.filter((line) => !line.includes('progress:'))).toEqual([
      'INFO Starting download and install',
      'INFO Calling downloadAndInstall on update instance',
      'INFO Download started',
      'INFO Download finished, starting installation',
      'INFO downloadAndInstall completed successfully',
      'INFO Installation complete, preparing to relaunch app',
      'INFO Calling process restart to relaunch the app',
      'WARN Relaunch returned without error but app is still running',
    ]);
    expect(steps.filter((line) => line.includes('progress:'))).toEqual([
      'INFO Download progress: 10 chunks, 1000 bytes',
      'INFO Download progress: 20 chunks, 2000 bytes',
    ]);
  });

  it('leaves the flags idle with the error when the package is refused', async () => {
    const { store, fetchMock } = await loadStore({
      'plugin:updater|check': () => ok(RELEASE),
      'plugin:updater|download_and_install': () => failed('Invalid signature: the package was not installed'),
    });
    await store.getState().checkForUpdates();

    await store.getState().downloadAndInstall();

    expect(store.getState()).toMatchObject({ isDownloading: false, isInstalling: false, error: 'Invalid signature: the package was not installed' });
    expect(logged(fetchMock).at(-1)).toBe('ERROR Failed to download and install update');
    const last = sentCommands(fetchMock).at(-1)!.args.details as Record<string, unknown>;
    expect(last).toMatchObject({ message: 'Invalid signature: the package was not installed', version: '0.2.0' });
  });
});
