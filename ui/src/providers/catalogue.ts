import { useMutation, useQueries, useQuery, useQueryClient } from '@tanstack/react-query';
import { command, plugin, type ProviderConfig } from '../lib/native';
import { findProvider, PROVIDERS, watcherCommands, type ProviderDefinition, type ProviderId } from './providerEntries';
import { ownEntry } from '../lib/ownEntry';

export * from './providerEntries';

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

export const WATCHER_POLL_MS = 2000;

const watcherStatusKey = (providerId: ProviderId) => [`${watcherCommands(providerId).name}-watcher-status`];

function watcherStatusQuery(providerId: ProviderId) {
  return {
    queryKey: watcherStatusKey(providerId),
    queryFn: () => command(watcherCommands(providerId).status),
    refetchInterval: WATCHER_POLL_MS,
  };
}

export function useWatcherStatus(providerId: ProviderId) {
  return useQuery(watcherStatusQuery(providerId));
}

/** Start and stop of one provider's watcher; failures only leave the polled status as it was. */
export function useWatcherControls(providerId: ProviderId) {
  const queryClient = useQueryClient();
  const commands = watcherCommands(providerId);
  const refresh = () => queryClient.invalidateQueries({ queryKey: watcherStatusKey(providerId) });
  const start = useMutation({
    mutationFn: (projects: string[]) => command(commands.start, { projects }),
    onSuccess: refresh,
  });
  const stop = useMutation({
    mutationFn: () => command(commands.stop),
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
  const status = ownEntry(SYNC_STATUS, config.syncMode);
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

/**
 * The status of each of the given providers, in their order. Every watcher's status is polled
 * while the hook is in use, whichever providers are asked for.
 */
export function useProviderStatuses(providerIds: readonly string[]): ProviderStatusResult[] {
  const watchers = useQueries({ queries: PROVIDERS.map(({ id }) => watcherStatusQuery(id)) });
  const providers = providerIds.map(findProvider);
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
