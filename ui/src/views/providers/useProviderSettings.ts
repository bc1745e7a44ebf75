import { useQueryClient } from '@tanstack/react-query';
import { useLayoutEffect, useRef, useState } from 'react';
import { plugin, type ProviderConfig, type SyncMode } from '../../lib/native';
import {
  effectiveHome,
  hasWatcherControls,
  projectsQuery,
  useDirectoryExists,
  useProjects,
  useProviderConfig,
  useSaveProviderConfig,
  useWatcherControls,
  useWatcherStatus,
  type ProviderDefinition,
} from '../../providers/catalogue';
import { useToast } from '../../stores/toastStore';
import { errorText } from './rescan';

/** The sync modes that upload something, and so are confirmed first. */
export type UploadingMode = Exclude<SyncMode, 'Nothing'>;

const initialCopy = (provider: ProviderDefinition): ProviderConfig => ({
  enabled: false,
  homeDirectory: provider.defaultHomeDirectory,
  projectSelection: 'ALL',
  selectedProjects: [],
  lastScanned: null,
  syncMode: 'Nothing',
});

const selectionReady = (config: ProviderConfig) => config.projectSelection === 'ALL' || config.selectedProjects.length > 0;

/**
 * The page's copy of a provider's settings: a change is saved at once while the provider is
 * enabled, and switching it on or off starts or stops its watcher.
 */
export function useProviderSettings(provider: ProviderDefinition) {
  const toast = useToast();
  const queryClient = useQueryClient();
  const loaded = useProviderConfig(provider.id);
  const save = useSaveProviderConfig();
  const fromSaved = (saved: ProviderConfig) => ({ ...saved, homeDirectory: saved.homeDirectory || provider.defaultHomeDirectory });
  const [copy, setCopy] = useState<ProviderConfig>(() => (loaded.data ? fromSaved(loaded.data) : initialCopy(provider)));
  // Every record read anew replaces the copy, before it is drawn.
  const [takenRecord, setTakenRecord] = useState(loaded.data);
  if (loaded.data !== takenRecord) {
    setTakenRecord(loaded.data);
    if (loaded.data) setCopy(fromSaved(loaded.data));
  }
  // Handlers that resume after an await (the folder picker, the project scan) read the copy here.
  const copyRef = useRef(copy);
  useLayoutEffect(() => {
    copyRef.current = copy;
  });

  const home = effectiveHome(provider, copy.homeDirectory);
  const exists = useDirectoryExists(home);
  const present = exists.isError ? undefined : exists.data;
  const projects = useProjects(provider.id, home, copy.enabled);
  const withWatcher = hasWatcherControls(provider.id);
  const watcherStatus = useWatcherStatus(provider.id);
  const { start, stop } = useWatcherControls(provider.id);
  const running = watcherStatus.data?.is_running === true;
  const [pendingMode, setPendingMode] = useState<UploadingMode | null>(null);

  const persist = (config: ProviderConfig) =>
    save.mutateAsync({ providerId: provider.id, config }).catch((error: unknown) => {
      // The disk still holds the last good record: show it instead of the unsaved copy.
      toast.error(`Failed to save settings: ${errorText(error)}`);
      // The re-read may equal the cached record, so the copy is reset from it directly.
      void loaded.refetch().then(({ data }) => data && setCopy(fromSaved(data)));
    });

  // A disabled provider has not scanned its projects yet, so starting it reads them first, from the
  // home of the settings it starts with (a change may just have moved it). A watcher is never
  // started with no projects.
  const startWith = async (config: ProviderConfig) => {
    const scanned =
      config.projectSelection === 'ALL'
        ? await queryClient.fetchQuery(projectsQuery(provider.id, effectiveHome(provider, config.homeDirectory))).catch(() => [])
        : [];
    const list = config.projectSelection === 'ALL' ? scanned.map(({ name }) => name) : config.selectedProjects;
    if (list.length > 0) start.mutate(list);
  };
  // A home known to hold no projects has nothing to watch.
  const nothingToWatch = copy.projectSelection === 'ALL' && projects.data !== undefined && projects.data.length === 0;

  // Saving the switch starts or stops the watcher natively, for every provider.
  const toggleEnabled = (enabled: boolean) => {
    const next = { ...copyRef.current, enabled, homeDirectory: copyRef.current.homeDirectory || provider.defaultHomeDirectory };
    if (!enabled && running) stop.mutate();
    setCopy(next);
    void persist(next);
  };

  const applyChange = (change: Partial<ProviderConfig>) => {
    const next = { ...copyRef.current, ...change };
    next.homeDirectory = next.homeDirectory || provider.defaultHomeDirectory;
    setCopy(next);
    if (!next.enabled) return;
    void persist(next);
    if (withWatcher && !running) void startWith(next);
  };

  const change = (update: Partial<ProviderConfig>) => {
    const mode = update.syncMode;
    if (copyRef.current.syncMode === 'Nothing' && (mode === 'Metrics Only' || mode === 'Transcript and Metrics')) {
      setPendingMode(mode);
      return;
    }
    if (update.projectSelection === 'SELECTED' && copyRef.current.projectSelection !== 'SELECTED') void projects.refetch();
    applyChange(update);
  };

  const confirmMode = () => {
    const mode = pendingMode;
    setPendingMode(null);
    if (mode) applyChange({ syncMode: mode });
  };

  const browse = async () => {
    try {
      const chosen = await plugin('dialog|open', { directory: true, multiple: false, defaultPath: home });
      if (typeof chosen === 'string') change({ homeDirectory: chosen });
    } catch (error) {
      console.error('Folder picker failed:', error);
    }
  };

  return {
    copy,
    home,
    present,
    projects,
    withWatcher,
    running,
    watchWarning: watcherStatus.data?.warning,
    start,
    stop,
    busy: loaded.isLoading || save.isPending,
    canStart: copy.enabled && present === true && withWatcher && selectionReady(copy) && !nothingToWatch,
    toggleEnabled,
    change,
    startWatching: () => void startWith(copy),
    browse,
    pendingMode,
    confirmMode,
    cancelMode: () => setPendingMode(null),
  };
}

export type ProviderSettings = ReturnType<typeof useProviderSettings>;
