import { useQuery, useQueryClient } from '@tanstack/react-query';
import { CheckCircle2, ChevronDown, ChevronRight, FileText, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Navigate, useLocation, useNavigate, useParams, useSearchParams } from 'react-router';
import { command, plugin, type ProviderConfig, type ProviderId, type ProjectInfo, type RescanProgress, type SyncMode } from '../../lib/native';
import { useToast } from '../../stores/toastStore';
import { useAuth } from '../../stores/auth';
import { ConfirmDialog } from '../../widgets/ConfirmDialog';
import { ProviderLogPanel } from '../logPanels/ProviderLogPanel';
import {
  effectiveHome,
  hasWatcherControls,
  platformOf,
  projectsQuery,
  PROVIDERS,
  useDirectoryExists,
  useProjects,
  useProviderConfig,
  useSaveProviderConfig,
  useWatcherControls,
  useWatcherStatus,
  type ProviderDefinition,
} from '../../providers/catalogue';
import { ProviderIcon } from '../../widgets/ProviderIcon';
import { errorText, timeAgo, useRescanProgress } from './rescan';
import { RenderedMarkdown } from '../transcript/MessageViews';

export function ProviderPage() {
  const { providerId } = useParams();
  const [search, setSearch] = useSearchParams();
  const provider = PROVIDERS.find(({ id }) => id === providerId);
  if (!provider) return <Navigate to="/overview" replace />;
  if (search.get('showLogs') === 'true') {
    return (
      <div className="h-full min-h-[70vh]">
        <ProviderLogPanel provider={provider.id} title={`${provider.name} Logs`} providerName={provider.name} fullHeight showBackButton onBack={() => setSearch({})} />
      </div>
    );
  }
  return <ProviderSettingsCard key={provider.id} provider={provider} onShowLogs={() => setSearch({ showLogs: 'true' })} />;
}

/** The hidden-folder key of the platform's folder chooser. */
export function folderPickerTip(platform = platformOf(navigator.platform)): string {
  const key = platform === 'linux' ? 'Ctrl+H' : 'Cmd+Shift+.';
  return `Tip: Press ${key} in the folder picker to show hidden folders like .claude`;
}

const CONFIRMS: Record<'Metrics Only' | 'Transcript and Metrics', { title: string; message: string }> = {
  'Metrics Only': {
    title: 'Enable Privacy-Aware Sync?',
    message:
      'This will upload only session metadata and metrics to the server. Your transcripts will remain completely private on your local machine. Historical and future metrics will be synced.',
  },
  'Transcript and Metrics': {
    title: 'Enable Full Synchronization?',
    message:
      'This will upload all historical and future transcripts and metrics to the server (they can be subsequently deleted there if you need to). Are you sure you want to enable this feature?',
  },
};

const clearMessage = (name: string) =>
  [
    `⚠️ This will permanently delete ALL sessions and metrics for ${name} from your local database.`,
    '',
    'This action cannot be undone and will delete:',
    '• All session data and transcripts',
    '• All calculated metrics',
    '• All AI-generated summaries and assessments',
    '',
    'After clearing, a rescan will automatically start to find sessions in the provider directory.',
    '',
    'Are you sure you want to continue?',
  ].join('\n');

const SYNC_CHOICES: { value: SyncMode; label: string }[] = [
  { value: 'Nothing', label: 'Nothing' },
  { value: 'Metrics Only', label: 'Metrics Only' },
  { value: 'Transcript and Metrics', label: 'Transcript & Metrics' },
];

const CLEAR_TO_SCAN_MS = 500;
const HIGHLIGHT_SCROLL_MS = 100;
const HIGHLIGHT_MS = 3000;

const initialCopy = (provider: ProviderDefinition): ProviderConfig => ({
  enabled: false,
  homeDirectory: provider.defaultHomeDirectory,
  projectSelection: 'ALL',
  selectedProjects: [],
  lastScanned: null,
  syncMode: 'Nothing',
});

export const projectKey = (providerId: string, project: ProjectInfo) => (providerId === 'gemini-code' ? project.path : project.name);

function useSetupInstructions(provider: ProviderDefinition) {
  return useQuery({
    queryKey: ['setup-instructions', provider.id],
    queryFn: async () => {
      try {
        return await command('load_setup_instructions_command', { fileName: provider.setupInstructionsFile });
      } catch (error) {
        console.error(`Failed to load setup instructions for ${provider.id}:`, error);
        return '';
      }
    },
    staleTime: 3_600_000,
    gcTime: 86_400_000,
  });
}

/** Highlights the Synchronization block when the address ends in "#sync-mode". */
function useSyncModeHighlight(): boolean {
  const location = useLocation();
  const navigate = useNavigate();
  const [highlight, setHighlight] = useState(false);
  useEffect(() => {
    if (location.hash !== '#sync-mode') return;
    setHighlight(true);
    const scroll = window.setTimeout(() => document.getElementById('sync-mode')?.scrollIntoView({ behavior: 'smooth', block: 'center' }), HIGHLIGHT_SCROLL_MS);
    const end = window.setTimeout(() => {
      setHighlight(false);
      navigate(location.pathname + location.search, { replace: true });
    }, HIGHLIGHT_MS);
    return () => {
      window.clearTimeout(scroll);
      window.clearTimeout(end);
    };
  }, [location.hash, location.pathname, location.search, navigate]);
  return highlight;
}

function ProviderSettingsCard({ provider, onShowLogs }: { provider: ProviderDefinition; onShowLogs: () => void }) {
  const toast = useToast();
  const queryClient = useQueryClient();
  const { user } = useAuth();
  const loaded = useProviderConfig(provider.id);
  const save = useSaveProviderConfig();
  const [copy, setCopy] = useState<ProviderConfig>(() => initialCopy(provider));
  const takeSaved = (saved: ProviderConfig) => setCopy({ ...saved, homeDirectory: saved.homeDirectory || provider.defaultHomeDirectory });
  useEffect(() => {
    if (loaded.data) takeSaved(loaded.data);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded.data]);

  const home = effectiveHome(provider, copy.homeDirectory);
  const exists = useDirectoryExists(home);
  const present = exists.isError ? undefined : exists.data;
  const projects = useProjects(provider.id, home, copy.enabled);
  const withWatcher = hasWatcherControls(provider.id);
  const watcherStatus = useWatcherStatus(provider.id as ProviderId);
  const { start, stop } = useWatcherControls(provider.id);
  const running = watcherStatus.data?.is_running === true;
  const busy = loaded.isLoading || save.isPending;
  const [pendingMode, setPendingMode] = useState<'Metrics Only' | 'Transcript and Metrics' | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [scanning, setScanning] = useState(false);
  const progress = useRescanProgress(provider.id, () => setScanning(false));
  const highlight = useSyncModeHighlight();
  const instructions = useSetupInstructions(provider);
  const copyRef = useRef(copy);
  copyRef.current = copy;

  const selectionReady = (config: ProviderConfig) => config.projectSelection === 'ALL' || config.selectedProjects.length > 0;
  const canStart = copy.enabled && present === true && withWatcher && selectionReady(copy);

  const persist = (config: ProviderConfig) =>
    save.mutateAsync({ providerId: provider.id, config }).catch((error: unknown) => {
      // The disk still holds the last good record: show it instead of the unsaved copy.
      toast.error(`Failed to save settings: ${errorText(error)}`);
      // The re-read may equal the cached record, so the copy is reset from it directly.
      void loaded.refetch().then(({ data }) => data && takeSaved(data));
    });

  // A disabled provider has not scanned its projects yet, so switching it on reads them first.
  const startWith = async (config: ProviderConfig) => {
    const scanned =
      config.projectSelection === 'ALL'
        ? await queryClient.fetchQuery(projectsQuery(provider.id, home)).catch(() => [])
        : [];
    const list = config.projectSelection === 'ALL' ? scanned.map(({ name }) => name) : config.selectedProjects;
    if (list.length > 0) start.mutate(list);
  };

  const toggleEnabled = (enabled: boolean) => {
    const next = { ...copyRef.current, enabled, homeDirectory: copyRef.current.homeDirectory || provider.defaultHomeDirectory };
    if (!enabled && running) stop.mutate();
    setCopy(next);
    void persist(next);
    if (enabled && withWatcher && !running && selectionReady(next)) void startIfPresent(next);
  };

  // The switch can be clicked before the folder check has answered.
  const startIfPresent = async (config: ProviderConfig) => {
    const found = present ?? (await exists.refetch()).data;
    if (found === true) await startWith(config);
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

  const browse = async () => {
    try {
      const chosen = await plugin('dialog|open', { directory: true, multiple: false, defaultPath: home });
      if (typeof chosen === 'string') change({ homeDirectory: chosen });
    } catch (error) {
      console.error('Folder picker failed:', error);
    }
  };

  const rescan = async () => {
    try {
      await command('scan_historical_sessions', { providerId: provider.id });
    } catch (error) {
      toast.error(`Failed to start rescan: ${errorText(error)}`);
      setScanning(false);
    }
  };

  const clearAndRescan = async () => {
    setConfirmClear(false);
    setScanning(true);
    try {
      await command('clear_provider_sessions', { providerId: provider.id });
    } catch (error) {
      toast.error(`Failed to clear sessions: ${errorText(error)}`);
      setScanning(false);
      return;
    }
    window.setTimeout(() => void rescan(), CLEAR_TO_SCAN_MS);
  };

  const choicesDisabled = busy || !copy.enabled || present === false;
  const watchHint = !copy.enabled
    ? 'Enable the provider to start file watching'
    : present === false
      ? 'Cannot start watcher - directory does not exist'
      : copy.projectSelection === 'SELECTED' && copy.selectedProjects.length === 0
        ? 'Select at least one project to watch'
        : 'Configure your projects above to start watching';

  return (
    <section className="space-y-4">
      <div className="space-y-6 rounded-lg bg-base-100 p-6 shadow">
        <div className="flex items-center gap-4">
          <span className="rounded-lg bg-base-200 p-2">
            <ProviderIcon providerId={provider.id} size={24} />
          </span>
          <div className="min-w-0 flex-1">
            <h1 className="text-xl font-semibold">{provider.name}</h1>
            <p className="text-sm opacity-70">{provider.description}</p>
          </div>
          <button type="button" data-tour="provider-logs-button" onClick={onShowLogs} className="flex items-center gap-1 rounded px-3 py-1.5 text-sm hover:bg-base-200">
            <FileText className="size-4" aria-hidden />
            Logs
          </button>
          <label className="flex items-center gap-2 text-sm" data-tour="enable-toggle">
            Enabled
            <input
              type="checkbox"
              role="switch"
              aria-label="Enabled"
              checked={copy.enabled}
              disabled={busy}
              onChange={(event) => toggleEnabled(event.target.checked)}
              className="switch"
            />
          </label>
        </div>

        {instructions.data ? <SetupInstructionsPanel content={instructions.data} isProviderInstalled={present !== false} providerName={provider.name} /> : null}

        {present === false && (
          <div role="alert" className="rounded-lg border border-warning/50 bg-warning/10 p-4">
            <h2 className="font-semibold">Provider Not Installed</h2>
            <p className="text-sm">
              The directory {home} does not exist. Install {provider.name} or set a custom directory below to enable this provider.
            </p>
          </div>
        )}

        <div data-tour="home-directory">
          <label htmlFor="home-directory" className="mb-1 block font-medium">
            Home Directory
          </label>
          <div className="flex gap-2">
            <input
              id="home-directory"
              type="text"
              value={copy.homeDirectory}
              placeholder={provider.defaultHomeDirectory}
              disabled={busy}
              onChange={(event) => change({ homeDirectory: event.target.value })}
              className="flex-1 rounded border border-base-300 bg-base-100 px-3 py-2 text-sm"
            />
            <button type="button" disabled={busy} onClick={() => void browse()} className="rounded bg-base-200 px-3 py-2 text-sm hover:bg-base-300 disabled:opacity-50">
              Browse...
            </button>
          </div>
          <p className="mt-1 text-xs opacity-60">{folderPickerTip()}</p>
        </div>

        {withWatcher && (
          <div data-tour="file-watching" className={copy.enabled ? '' : 'opacity-50'}>
            <h2 className="mb-2 font-medium">File Watching</h2>
            <div className="flex items-center gap-3">
              <span className={`size-2.5 rounded-full ${running ? 'bg-success' : 'bg-base-300'}`} aria-hidden />
              <span className="text-sm" data-testid="watch-state">
                {running ? 'Watching files' : 'Not watching'}
              </span>
              {running ? (
                <button type="button" disabled={start.isPending || stop.isPending || !copy.enabled} onClick={() => stop.mutate()} className="rounded bg-base-200 px-3 py-1.5 text-sm hover:bg-base-300 disabled:opacity-50">
                  {stop.isPending ? 'Pausing...' : 'Pause Watching'}
                </button>
              ) : (
                <button
                  type="button"
                  disabled={start.isPending || stop.isPending || !canStart}
                  onClick={() => void startWith(copy)}
                  className="rounded bg-primary px-3 py-1.5 text-sm text-primary-content disabled:opacity-50"
                >
                  {start.isPending ? 'Resuming...' : 'Resume Watching'}
                </button>
              )}
            </div>
            {!canStart && !running && <p className="mt-1 text-xs opacity-60">{watchHint}</p>}
          </div>
        )}

        {user && (
          <div id="sync-mode" data-tour="sync-mode" className={`rounded-lg transition-shadow ${highlight ? 'p-2 ring-4 ring-warning' : ''}`}>
            <h2 className="mb-2 font-medium">Synchronization</h2>
            <div className="flex flex-wrap gap-4" role="radiogroup" aria-label="Synchronization">
              {SYNC_CHOICES.map(({ value, label }) => (
                <label key={value} className="flex items-center gap-2 text-sm">
                  <input type="radio" name="sync-mode" checked={copy.syncMode === value} disabled={choicesDisabled} onChange={() => change({ syncMode: value })} />
                  {label}
                </label>
              ))}
            </div>
            {copy.syncMode === 'Nothing' && <p className="mt-1 text-xs opacity-70">⚠ Sessions will only be stored locally</p>}
            {copy.syncMode === 'Metrics Only' && <p className="mt-1 text-xs opacity-70">🔒 Privacy mode: Transcripts stay local, only metrics synced</p>}
          </div>
        )}

        <div>
          <h2 className="mb-2 font-medium">Projects</h2>
          <div className="flex gap-4" role="radiogroup" aria-label="Projects">
            {(
              [
                ['ALL', 'All projects'],
                ['SELECTED', 'Selected only'],
              ] as const
            ).map(([value, label]) => (
              <label key={value} className="flex items-center gap-2 text-sm">
                <input type="radio" name="project-selection" checked={copy.projectSelection === value} disabled={choicesDisabled} onChange={() => change({ projectSelection: value })} />
                {label}
              </label>
            ))}
          </div>
          {copy.projectSelection === 'SELECTED' && (
            <div className="mt-3 max-h-64 overflow-y-auto rounded border border-base-300 p-3">
              <h3 className="mb-2 flex items-center gap-2 text-sm font-medium">
                Available Projects {projects.isFetching && <Loader2 className="size-4 animate-spin" aria-hidden />}
              </h3>
              {(projects.data ?? []).length === 0 ? (
                <p className="text-sm opacity-60">{projects.isFetching ? 'Scanning projects...' : 'No projects found'}</p>
              ) : (
                <ul className="grid grid-cols-2 gap-2">
                  {(projects.data ?? []).map((project) => {
                    const key = projectKey(provider.id, project);
                    const checked = copy.selectedProjects.includes(key);
                    return (
                      <li key={key}>
                        <label className="flex items-start gap-2 text-sm">
                          <input
                            type="checkbox"
                            checked={checked}
                            onChange={() =>
                              change({ selectedProjects: checked ? copy.selectedProjects.filter((selected) => selected !== key) : [...copy.selectedProjects, key] })
                            }
                          />
                          <span className="min-w-0">
                            <span className="block truncate">{project.name}</span>
                            <span className="block text-xs opacity-60">{timeAgo(project.lastModified)}</span>
                          </span>
                        </label>
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          )}
        </div>

        {copy.lastScanned && <p className="text-sm opacity-70">Last scanned: {timeAgo(copy.lastScanned)}</p>}

        <div>
          <h2 className="mb-2 font-medium">Data Management</h2>
          {progress && <RescanProgressPanel {...progress} />}
          <div className="mt-2 flex flex-wrap gap-6">
            <div>
              <button
                type="button"
                disabled={scanning || !copy.enabled || present === false}
                onClick={() => {
                  setScanning(true);
                  void rescan();
                }}
                className="rounded bg-primary px-3 py-1.5 text-sm text-primary-content disabled:opacity-50"
              >
                {scanning ? 'Scanning...' : 'Rescan'}
              </button>
              <p className="mt-1 text-xs opacity-60">Scan directory for new sessions</p>
            </div>
            <div>
              <button type="button" disabled={scanning || !copy.enabled} onClick={() => setConfirmClear(true)} className="rounded bg-error px-3 py-1.5 text-sm text-error-content disabled:opacity-50">
                Clear &amp; Rescan
              </button>
              <p className="mt-1 text-xs opacity-60">Delete all sessions, then rescan</p>
            </div>
          </div>
        </div>
      </div>
      {busy && <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading" />}

      <ConfirmDialog
        isOpen={pendingMode !== null}
        title={pendingMode ? CONFIRMS[pendingMode].title : ''}
        message={pendingMode ? CONFIRMS[pendingMode].message : ''}
        confirmText="Enable"
        variant="warning"
        onConfirm={() => {
          const mode = pendingMode;
          setPendingMode(null);
          if (mode) applyChange({ syncMode: mode });
        }}
        onCancel={() => setPendingMode(null)}
      />
      <ConfirmDialog
        isOpen={confirmClear}
        title={`Clear All ${provider.name} Sessions?`}
        message={clearMessage(provider.name)}
        confirmText="Clear & Rescan"
        variant="error"
        onConfirm={() => void clearAndRescan()}
        onCancel={() => setConfirmClear(false)}
      />
    </section>
  );
}

export function RescanProgressPanel({ phase, current, total, message, skipped }: Pick<RescanProgress, 'phase' | 'current' | 'total' | 'message' | 'skipped'>) {
  const complete = phase === 'complete';
  const percent = total > 0 ? Math.round((current / total) * 100) : 0;
  return (
    <div className="rounded-lg border border-base-300 bg-base-200 p-3 text-sm" data-testid="rescan-progress">
      <div className="flex items-center gap-2 font-medium">
        {complete ? <CheckCircle2 className="size-4 text-success" aria-hidden /> : <Loader2 className="size-4 animate-spin" aria-hidden />}
        {complete ? 'Scan Complete' : phase === 'scanning' ? 'Scanning Directory...' : 'Processing Sessions...'}
      </div>
      {phase !== 'scanning' && total > 0 && (
        <div className="mt-2">
          <div className="flex justify-between text-xs">
            <span>
              {current} / {total} sessions
            </span>
            <span>{percent}%</span>
          </div>
          <div className="mt-1 h-2 rounded bg-base-300">
            <div className="h-2 rounded bg-primary" style={{ width: `${percent}%` }} />
          </div>
        </div>
      )}
      {message && <p className="mt-1 text-xs opacity-70">{message}</p>}
      {skipped && <p className="mt-1 text-xs text-warning">{skipped}</p>}
    </div>
  );
}

function SetupInstructionsPanel({ content, isProviderInstalled, providerName }: { content: string; isProviderInstalled: boolean; providerName: string }) {
  const [open, setOpen] = useState(!isProviderInstalled);
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <div className="rounded-lg border border-base-300">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="flex w-full items-center gap-2 px-4 py-2 text-left font-medium">
        <Chevron className="size-4" aria-hidden />
        {providerName} Setup Instructions
      </button>
      {open && (
        <div className="border-t border-base-300 px-4 py-3">
          <RenderedMarkdown text={content} className="setup-markdown text-sm" />
        </div>
      )}
    </div>
  );
}
