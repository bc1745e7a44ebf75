import { create } from 'zustand';
import { command, onEvent, plugin, type DownloadEvent, type UpdateRelease } from '../lib/native';

export const UP_TO_DATE_MS = 3000;
const UPDATE_PATH = '/desktop/';
/** How the native check's failure starts when the feed could not be reached, as when offline. */
export const FEED_UNREACHABLE = 'Could not check for updates';

type Level = 'INFO' | 'WARN' | 'ERROR';

/** Writes one step to the "updater" log; a failed write only reaches the console. */
// One call at a time: calls in flight together may be written in either order, and the log must
// keep the steps in the order they happened.
let lastStep: Promise<void> = Promise.resolve();

function logStep(level: Level, message: string, details: Record<string, unknown> | null = null): Promise<void> {
  lastStep = lastStep.then(() =>
    command('log_updater_event_command', { level, message, details }).then(
      () => undefined,
      (error: unknown) => console.error('Failed to log updater event:', error),
    ),
  );
  return lastStep;
}

function errorDetails(error: unknown) {
  const failure = error instanceof Error ? error : null;
  return {
    message: failure?.message ?? String(error),
    stack: failure?.stack ?? null,
    type: failure ? failure.name : typeof error,
  };
}

function messageOf(error: unknown): string | null {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message || null;
}

/** The platform, architecture and feed path that the check names in its log record. */
export function describeTarget(platformName: string, userAgent: string) {
  const platform = platformName.toLowerCase();
  const arch = /x64|x86_64/.test(userAgent) ? 'x86_64' : /aarch64|arm64/.test(userAgent) ? 'aarch64' : 'x86_64';
  let target = 'unknown';
  if (platform.includes('mac') || platform.includes('darwin')) target = 'darwin-universal';
  else if (platform.includes('linux')) target = `linux-${arch}`;
  else if (platform.includes('win')) target = `windows-${arch}`;
  return { platform, arch, target, endpoint: `${UPDATE_PATH}${target}/latest.json` };
}

interface UpdateState {
  isChecking: boolean;
  isDownloading: boolean;
  isInstalling: boolean;
  hasUpdate: boolean;
  currentVersion: string | null;
  latestVersion: string | null;
  error: string | null;
  /** The last check could not reach the feed: a normal state, said quietly. */
  isUnreachable: boolean;
  downloadProgress: number;
  isUpToDate: boolean;
  release: UpdateRelease | null;
  loadVersion: () => Promise<void>;
  checkForUpdates: () => Promise<void>;
  downloadAndInstall: () => Promise<void>;
}

const IDLE = {
  isChecking: false,
  isDownloading: false,
  isInstalling: false,
  hasUpdate: false,
  currentVersion: null,
  latestVersion: null,
  error: null,
  isUnreachable: false,
  downloadProgress: 0,
  isUpToDate: false,
  release: null,
};

export const useUpdateStore = create<UpdateState>()((set, get) => {
  // Counts the chunks of one download; the progress records are sent without waiting.
  const progressListener = () => {
    let chunks = 0;
    let bytes = 0;
    return (progress: DownloadEvent) => {
      switch (progress.event) {
        case 'Started':
          void logStep('INFO', 'Download started', { contentLength: progress.data.contentLength ?? null });
          set({ isDownloading: true });
          break;
        case 'Progress':
          chunks += 1;
          bytes += progress.data.chunkLength;
          if (chunks % 10 === 0) void logStep('INFO', `Download progress: ${chunks} chunks, ${bytes} bytes`);
          set({ downloadProgress: 50 });
          break;
        case 'Finished':
          void logStep('INFO', 'Download finished, starting installation', { totalDownloaded: bytes, chunkCount: chunks });
          set({ isDownloading: false, isInstalling: true, downloadProgress: 100 });
          break;
      }
      return bytes;
    };
  };

  const restart = async () => {
    await logStep('INFO', 'Calling process restart to relaunch the app');
    try {
      await plugin('process|restart');
    } catch (error) {
      await logStep('ERROR', 'Relaunch failed with error', {
        ...errorDetails(error),
        errorCode: (error as { code?: unknown } | null)?.code ?? null,
        errorName: error instanceof Error ? error.name : null,
      });
      throw error;
    }
    await logStep('WARN', 'Relaunch returned without error but app is still running');
  };

  return {
    ...IDLE,
    loadVersion: async () => {
      try {
        const version = await plugin('app|version');
        set({ currentVersion: version });
        void logStep('INFO', `App version loaded: ${version}`);
      } catch (error) {
        void logStep('ERROR', 'Failed to get app version', { error: messageOf(error) ?? String(error) });
      }
    },
    checkForUpdates: async () => {
      set({ isChecking: true, error: null, isUnreachable: false });
      try {
        await logStep('INFO', 'Checking for updates', describeTarget(navigator.platform, navigator.userAgent));
        const release = await plugin('updater|check');
        if (release) {
          await logStep('INFO', 'Update available', { currentVersion: release.currentVersion, latestVersion: release.version });
          set({ hasUpdate: true, currentVersion: release.currentVersion, latestVersion: release.version, isChecking: false, release });
          return;
        }
        await logStep('INFO', 'No update available - app is up to date');
        set({ isUpToDate: true, hasUpdate: false, error: null, isChecking: false });
        window.setTimeout(() => set({ isUpToDate: false }), UP_TO_DATE_MS);
      } catch (error) {
        // The native side has logged an unreachable feed once already.
        if (messageOf(error)?.startsWith(FEED_UNREACHABLE)) return set({ isUnreachable: true, isChecking: false });
        await logStep('ERROR', 'Failed to check for updates', errorDetails(error));
        set({ error: messageOf(error) ?? 'Failed to check for updates', isChecking: false });
      }
    },
    downloadAndInstall: async () => {
      const { release } = get();
      if (!release) {
        await logStep('ERROR', 'Cannot download and install: No update available');
        set({ error: 'No update available' });
        return;
      }
      const version = release.version;
      await logStep('INFO', 'Starting download and install', { version });
      set({ isDownloading: true, error: null, downloadProgress: 0 });
      const onProgress = progressListener();
      let totalDownloaded = 0;
      const subscription = onEvent('updater-download-progress', (progress) => {
        totalDownloaded = onProgress(progress);
      });
      try {
        await subscription;
        await logStep('INFO', 'Calling downloadAndInstall on update instance');
        await plugin('updater|download_and_install');
        await logStep('INFO', 'downloadAndInstall completed successfully');
        await logStep('INFO', 'Installation complete, preparing to relaunch app', { version, totalDownloaded });
        set({ isInstalling: false });
        await restart();
      } catch (error) {
        await logStep('ERROR', 'Failed to download and install update', { ...errorDetails(error), version });
        set({ isDownloading: false, isInstalling: false, error: messageOf(error) ?? 'Failed to download and install update' });
      } finally {
        subscription.then((unlisten) => unlisten(), () => {});
      }
    },
  };
});
