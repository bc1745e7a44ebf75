import { useMutation, useQueries, useQuery, useQueryClient } from '@tanstack/react-query';
import { command, plugin, type ProviderConfig, type ProviderId } from '../lib/native';

export interface ProviderDefinition {
  id: ProviderId;
  name: string;
  description: string;
  defaultHomeDirectory: string;
  setupInstructionsFile: string;
}

type Platform = 'win32' | 'darwin' | 'linux';

const HOMES: Record<ProviderId, Partial<Record<Platform, string>> & { linux: string }> = {
  'claude-code': { linux: '~/.claude' },
  'github-copilot': { linux: '~/.copilot' },
  opencode: { win32: '%LOCALAPPDATA%/opencode', linux: '~/.local/share/opencode' },
  codex: { linux: '~/.codex' },
  'gemini-code': { linux: '~/.gemini' },
  cursor: { linux: '~/.cursor' },
};

export function platformOf(platformText: string): Platform {
  const platform = platformText.toLowerCase();
  if (platform.includes('win')) return 'win32';
  if (platform.includes('mac')) return 'darwin';
  return 'linux';
}

export function defaultHome(id: string, platform: Platform = platformOf(navigator.platform)): string {
  const homes = HOMES[id as ProviderId];
  return homes ? (homes[platform] ?? homes.linux) : '~';
}

const entry = (id: ProviderId, name: string, description: string): ProviderDefinition => ({
  id,
  name,
  description,
  defaultHomeDirectory: defaultHome(id),
  setupInstructionsFile: `${id}.md`,
});

/** The six providers, in the order of the sidebar and the Overview. */
export const PROVIDERS: readonly ProviderDefinition[] = [
  entry('claude-code', 'Claude Code', 'AI assistant for coding with Claude'),
  entry('github-copilot', 'GitHub Copilot', 'GitHub Copilot CLI assistant'),
  entry('opencode', 'OpenCode', 'Open source coding assistant'),
  entry('codex', 'OpenAI Codex', 'OpenAI Codex integration'),
  entry('gemini-code', 'Gemini Code', 'Google Gemini AI coding assistant'),
  entry('cursor', 'Cursor CLI', 'AI-powered code editor'),
];

const directoryExistsQuery = (path: string, enabled = true) => ({
  queryKey: ['directory-exists', path],
  queryFn: () => command('check_directory_exists', { path }),
  enabled: enabled && path !== '',
  staleTime: 30_000,
});

export function useDirectoryExists(path: string, enabled = true) {
  return useQuery(directoryExistsQuery(path, enabled));
}

const providerConfigQuery = (providerId: string) => ({
  queryKey: ['providerConfig', providerId],
  queryFn: () => command('load_provider_config_command', { providerId }),
  staleTime: 300_000,
});

export function useProviderConfig(providerId: string) {
  return useQuery(providerConfigQuery(providerId));
}

/** The saved home directory, else the catalogue's default. */
export function effectiveHome(provider: ProviderDefinition, homeDirectory: string | null | undefined): string {
  return homeDirectory || provider.defaultHomeDirectory;
}

export const projectsQuery = (providerId: string, directory: string) => ({
  queryKey: ['projects', providerId, directory],
  queryFn: () => command('scan_projects_command', { providerId, directory }),
  staleTime: 120_000,
});

export function useProjects(providerId: string, directory: string, enabled = true) {
  return useQuery({ ...projectsQuery(providerId, directory), enabled: enabled && providerId !== '' && directory !== '' });
}

/** Saves the whole settings record; the cache takes it at once and then reads it back from disk. */
export function useSaveProviderConfig() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: ({ providerId, config }: { providerId: string; config: ProviderConfig }) =>
      command('save_provider_config_command', { providerId, config }),
    onSuccess: (_result, { providerId, config }) => {
      queryClient.setQueryData(['providerConfig', providerId], config);
      void queryClient.invalidateQueries({ queryKey: ['providerConfig', providerId] });
    },
  });
}

type WatcherName = 'claude' | 'codex' | 'copilot' | 'cursor' | 'opencode';

const WATCHERS: Record<ProviderId, WatcherName | 'gemini'> = {
  'claude-code': 'claude',
  codex: 'codex',
  'github-copilot': 'copilot',
  cursor: 'cursor',
  opencode: 'opencode',
  'gemini-code': 'gemini',
};

export const WATCHER_POLL_MS = 2000;

const watcherOf = (providerId: string) => WATCHERS[providerId as ProviderId] as WatcherName | 'gemini' | undefined;

/** The provider's watcher can be started and stopped from the window (Gemini's cannot). */
export function hasWatcherControls(providerId: string): boolean {
  const watcher = watcherOf(providerId);
  return watcher !== undefined && watcher !== 'gemini';
}

/** The native commands that start, stop and report on the provider's watcher. */
export function watcherCommands(providerId: ProviderId) {
  const watcher = WATCHERS[providerId];
  return { start: `start_${watcher}_watcher`, stop: `stop_${watcher}_watcher`, status: `get_${watcher}_watcher_status` } as const;
}

function watcherStatusQuery(providerId: ProviderId) {
  const watcher = WATCHERS[providerId];
  return {
    queryKey: [`${watcher}-watcher-status`],
    queryFn: () => command(`get_${watcher}_watcher_status`),
    refetchInterval: WATCHER_POLL_MS,
  };
}

export function useWatcherStatus(providerId: ProviderId) {
  return useQuery(watcherStatusQuery(providerId));
}

/** Start and stop of one provider's watcher; failures only leave the polled status as it was. */
export function useWatcherControls(providerId: string) {
  const queryClient = useQueryClient();
  const watcher = watcherOf(providerId);
  const refresh = () => queryClient.invalidateQueries({ queryKey: [`${watcher}-watcher-status`] });
  const start = useMutation({
    mutationFn: (projects: string[]) => command(`start_${watcher as WatcherName}_watcher`, { projects }),
    onSuccess: refresh,
  });
  const stop = useMutation({
    mutationFn: () => command(`stop_${watcher as WatcherName}_watcher`),
    onSuccess: refresh,
  });
  return { start, stop };
}

export type ProviderStatus = 'not-installed' | 'disabled' | 'local-only' | 'metrics-only' | 'full-sync';

const SYNC_STATUS: Record<string, ProviderStatus> = {
  Nothing: 'local-only',
  'Metrics Only': 'metrics-only',
  'Transcript and Metrics': 'full-sync',
};

/** A directory check that has not answered (undefined) never makes a provider "not-installed". */
export function deriveProviderStatus(config: ProviderConfig | null | undefined, directoryExists: boolean | undefined): ProviderStatus {
  if (directoryExists === false) return 'not-installed';
  if (!config?.enabled) return 'disabled';
  const status = SYNC_STATUS[config.syncMode];
  if (status) return status;
  console.warn(`Invalid syncMode: ${config.syncMode}. Defaulting to disabled.`);
  return 'disabled';
}

export interface ProviderStatusResult {
  status: ProviderStatus;
  isLoading: boolean;
  error: Error | null;
  refetch: () => Promise<void>;
}

const catalogued = (providerId: string) => PROVIDERS.find(({ id }) => id === providerId);

/**
 * The status of each of the given providers, in their order. Every watcher's status is polled
 * while the hook is in use, whichever providers are asked for.
 */
export function useProviderStatuses(providerIds: readonly string[]): ProviderStatusResult[] {
  const watchers = useQueries({ queries: PROVIDERS.map(({ id }) => watcherStatusQuery(id)) });
  const providers = providerIds.map(catalogued);
  const configs = useQueries({
    queries: providerIds.map((providerId, index) => ({ ...providerConfigQuery(providerId), enabled: providers[index] !== undefined })),
  });
  const homes = providers.map((provider, index) => (provider ? effectiveHome(provider, configs[index].data?.homeDirectory) : ''));
  const exists = useQueries({ queries: homes.map((home) => directoryExistsQuery(home)) });
  return providerIds.map((providerId, index) => {
    const provider = providers[index];
    if (!provider) {
      return { status: 'disabled', isLoading: false, error: new Error(`Unknown provider: ${providerId}`), refetch: async () => {} };
    }
    const watcher = watchers[PROVIDERS.indexOf(provider)];
    const config = configs[index];
    const directory = exists[index];
    return {
      status: deriveProviderStatus(config.data, directory.isError ? undefined : directory.data),
      isLoading: (watcher.isLoading && watcher.data === undefined) || (config.isLoading && config.data === undefined),
      error: watcher.error ?? config.error,
      refetch: async () => {
        await config.refetch();
        await watcher.refetch();
      },
    };
  });
}

/** One provider's status, with its loading state and a refetch of its settings and watcher. */
export function useProviderStatus(providerId: string): ProviderStatusResult {
  return useProviderStatuses([providerId])[0];
}

/** Opens a web address with the system's default handler; anything but http(s) is refused. */
export function openExternally(target: string): Promise<null> {
  let url: URL;
  try {
    url = new URL(target);
  } catch {
    return Promise.reject(new Error(`Not a web address: ${target}`));
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return Promise.reject(new Error(`Refusing to open ${url.protocol} links`));
  }
  return plugin('opener|open_url', { url: url.href });
}
