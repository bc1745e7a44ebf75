import { CheckCircle2, ChevronDown, ChevronRight, FileText, Loader2 } from 'lucide-react';
import { useState } from 'react';
import type { ProjectInfo, RescanProgress, SyncMode } from '../../lib/native';
import type { ProviderDefinition } from '../../providers/catalogue';
import { hiddenFoldersKey, type Platform } from '../../providers/folderPicker';
import { ProviderIcon } from '../../widgets/ProviderIcon';
import { RenderedMarkdown } from '../transcript/MessageViews';
import { errorText, timeAgo, type useRescanActions } from './rescan';
import type { ProviderSettings } from './useProviderSettings';

/** The hidden-folder key of the platform's folder chooser. */
export function folderPickerTip(platform?: Platform): string {
  return `Tip: Press ${hiddenFoldersKey(platform)} in the folder picker to show hidden folders like .claude`;
}

const SYNC_CHOICES: { value: SyncMode; label: string }[] = [
  { value: 'Nothing', label: 'Nothing' },
  { value: 'Metrics Only', label: 'Metrics Only' },
  { value: 'Transcript and Metrics', label: 'Transcript & Metrics' },
];

const PROJECT_CHOICES = [
  ['ALL', 'All projects'],
  ['SELECTED', 'Selected only'],
] as const;

const projectKey = (provider: ProviderDefinition, project: ProjectInfo) => project[provider.projectKey];

interface SectionProps {
  provider: ProviderDefinition;
  settings: ProviderSettings;
}

export function ProviderHeading({ provider, settings: { copy, busy, toggleEnabled }, onShowLogs }: SectionProps & { onShowLogs: () => void }) {
  return (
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
  );
}

export function NotInstalledAlert({ provider, settings: { home } }: SectionProps) {
  return (
    <div role="alert" className="rounded-lg border border-warning/50 bg-warning/10 p-4">
      <h2 className="font-semibold">Provider Not Installed</h2>
      <p className="text-sm">
        The directory {home} does not exist. Install {provider.name} or set a custom directory below to enable this provider.
      </p>
    </div>
  );
}

export function HomeDirectoryField({ provider, settings: { copy, busy, change, browse } }: SectionProps) {
  return (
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
  );
}

function watchHint({ copy, present }: ProviderSettings): string {
  if (!copy.enabled) return 'Enable the provider to start file watching';
  if (present === false) return 'Cannot start watcher - directory does not exist';
  if (copy.projectSelection === 'SELECTED' && copy.selectedProjects.length === 0) return 'Select at least one project to watch';
  return 'Configure your projects above to start watching';
}

export function FileWatchingSection({ settings }: { settings: ProviderSettings }) {
  const { copy, running, watchWarning, start, stop, canStart, startWatching } = settings;
  return (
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
            onClick={startWatching}
            className="rounded bg-primary px-3 py-1.5 text-sm text-primary-content disabled:opacity-50"
          >
            {start.isPending ? 'Resuming...' : 'Resume Watching'}
          </button>
        )}
      </div>
      {running && watchWarning && (
        <p role="status" className="mt-1 text-xs text-warning">
          {watchWarning}
        </p>
      )}
      {!canStart && !running && <p className="mt-1 text-xs opacity-60">{watchHint(settings)}</p>}
      {start.isError && !running && (
        <p role="alert" className="mt-1 text-xs text-error">
          {errorText(start.error)}
        </p>
      )}
    </div>
  );
}

const choicesDisabled = ({ busy, copy, present }: ProviderSettings) => busy || !copy.enabled || present === false;

export function SyncModeSection({ settings, highlight }: { settings: ProviderSettings; highlight: boolean }) {
  const { copy, change } = settings;
  return (
    <div id="sync-mode" data-tour="sync-mode" className={`rounded-lg transition-shadow ${highlight ? 'p-2 ring-4 ring-warning' : ''}`}>
      <h2 className="mb-2 font-medium">Synchronization</h2>
      <div className="flex flex-wrap gap-4" role="radiogroup" aria-label="Synchronization">
        {SYNC_CHOICES.map(({ value, label }) => (
          <label key={value} className="flex items-center gap-2 text-sm">
            <input type="radio" name="sync-mode" checked={copy.syncMode === value} disabled={choicesDisabled(settings)} onChange={() => change({ syncMode: value })} />
            {label}
          </label>
        ))}
      </div>
      {copy.syncMode === 'Nothing' && <p className="mt-1 text-xs opacity-70">⚠ Sessions will only be stored locally</p>}
      {copy.syncMode === 'Metrics Only' && <p className="mt-1 text-xs opacity-70">🔒 Privacy mode: Transcripts stay local, only metrics synced</p>}
    </div>
  );
}

export function ProjectsSection({ provider, settings }: SectionProps) {
  const { copy, change, projects } = settings;
  return (
    <div>
      <h2 className="mb-2 font-medium">Projects</h2>
      <div className="flex gap-4" role="radiogroup" aria-label="Projects">
        {PROJECT_CHOICES.map(([value, label]) => (
          <label key={value} className="flex items-center gap-2 text-sm">
            <input type="radio" name="project-selection" checked={copy.projectSelection === value} disabled={choicesDisabled(settings)} onChange={() => change({ projectSelection: value })} />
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
                const key = projectKey(provider, project);
                const checked = copy.selectedProjects.includes(key);
                return (
                  <li key={key}>
                    <label className="flex items-start gap-2 text-sm">
                      <input
                        type="checkbox"
                        checked={checked}
                        onChange={() => change({ selectedProjects: checked ? copy.selectedProjects.filter((selected) => selected !== key) : [...copy.selectedProjects, key] })}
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
  );
}

export function DataManagementSection({ settings: { copy, present }, rescan }: { settings: ProviderSettings; rescan: ReturnType<typeof useRescanActions> }) {
  const { scanning, progress } = rescan;
  return (
    <div>
      <h2 className="mb-2 font-medium">Data Management</h2>
      {progress && <RescanProgressPanel {...progress} />}
      <div className="mt-2 flex flex-wrap gap-6">
        <div>
          <button
            type="button"
            disabled={scanning || !copy.enabled || present === false}
            onClick={rescan.startRescan}
            className="rounded bg-primary px-3 py-1.5 text-sm text-primary-content disabled:opacity-50"
          >
            {scanning ? 'Scanning...' : 'Rescan'}
          </button>
          <p className="mt-1 text-xs opacity-60">Scan directory for new sessions</p>
        </div>
        <div>
          <button type="button" disabled={scanning || !copy.enabled} onClick={rescan.askToClear} className="rounded bg-error px-3 py-1.5 text-sm text-error-content disabled:opacity-50">
            Clear &amp; Rescan
          </button>
          <p className="mt-1 text-xs opacity-60">Delete all sessions, then rescan</p>
        </div>
      </div>
    </div>
  );
}

function RescanProgressPanel({ phase, current, total, message, skipped }: Pick<RescanProgress, 'phase' | 'current' | 'total' | 'message' | 'skipped'>) {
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

export function SetupInstructionsPanel({ content, isProviderInstalled, providerName }: { content: string; isProviderInstalled: boolean; providerName: string }) {
  // Until the user toggles it, it follows the directory check, which may answer after the text.
  const [chosen, setOpen] = useState<boolean | null>(null);
  const open = chosen ?? !isProviderInstalled;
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
