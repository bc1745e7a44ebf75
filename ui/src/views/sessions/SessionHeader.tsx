import { AlertTriangle, CheckCircle2, CloudUpload, ExternalLink, FolderOpen, GitBranch } from 'lucide-react';
import { useNavigate } from 'react-router';
import { command } from '../../lib/native';
import { repositoryLabel, repositoryWebUrl } from '../../lib/repositoryUrl';
import { useToast } from '../../stores/toastStore';
import type { AiProgressStep } from '../../ai/aiSessionProcessor';
import { openExternally } from '../../providers/catalogue';
import { ProviderIcon } from '../../widgets/ProviderIcon';
import { RatingControl, type Rating } from '../transcript/RatingControl';
import type { SessionMetadata, SessionProjectInfo } from '../../data/sessionRecord';
import { MetricsOnlyBadge } from '../sessionList/SessionCardParts';
import { formatDetailDuration, formatFileSize } from '../sessionList/sessionFormats';

export interface SessionHeaderProps {
  session: SessionMetadata;
  project: SessionProjectInfo | null | undefined;
  messageCount: number;
  isProcessing: boolean;
  step: AiProgressStep | null;
  onProcess: () => void;
  onRate: (rating: Rating) => void;
  onSync: () => void;
  onViewChanges: () => void;
}

const Dot = () => <span className="opacity-40">•</span>;

function processLabel(completed: boolean, isProcessing: boolean, step: AiProgressStep | null) {
  if (step) return `${step.name} (${step.percentage}%)`;
  if (isProcessing) return 'Processing...';
  return completed ? 'AI Processed ✓' : 'Process Session';
}

export function SessionHeader({ session, project, messageCount, isProcessing, step, onProcess, onRate, onSync, onViewChanges }: SessionHeaderProps) {
  const navigate = useNavigate();
  const toast = useToast();
  const completed = Boolean(session.aiModelSummary);
  const title = isProcessing ? 'Processing...' : completed ? 'Metrics already processed' : 'Process session with AI';
  const size = session.fileSize === null ? null : formatFileSize(session.fileSize);
  const { cwd, firstCommitHash, latestCommitHash, gitBranch } = session;
  const repository = project?.githubRepo ?? null;
  const hasFacts = Boolean(cwd || firstCommitHash || gitBranch || repository);
  return (
    <div className="space-y-3 rounded-lg bg-base-100 p-4 shadow" data-testid="session-header">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <ProviderIcon providerId={session.provider} size={20} />
        {session.projectId ? (
          <button type="button" className="text-lg font-semibold text-primary hover:underline" onClick={() => navigate(`/projects/${session.projectId}`)}>
            {session.projectName}
          </button>
        ) : (
          <span className="text-lg font-semibold">{session.projectName}</span>
        )}
        <Dot />
        <span>{session.sessionStartTime ? new Date(session.sessionStartTime).toLocaleString() : 'N/A'}</span>
        <Dot />
        <span>{session.provider}</span>
        <Dot />
        <span>{formatDetailDuration(session.durationMs)}</span>
        <Dot />
        <span>{messageCount} msg</span>
        <Dot />
        {size ? <span>{size}</span> : <MetricsOnlyBadge />}
        <Dot />
        <SyncMark session={session} onSync={onSync} showError={(reason) => toast.error(reason, 10_000)} />
        <span className="ml-auto">
          <button
            type="button"
            title={title}
            disabled={isProcessing}
            onClick={onProcess}
            className={`hidden rounded px-3 py-1.5 text-sm md:inline-flex ${completed ? 'bg-success text-success-content' : 'bg-primary text-primary-content'} disabled:opacity-60`}
          >
            {processLabel(completed, isProcessing, step)}
          </button>
          <button
            type="button"
            title={title}
            disabled={isProcessing}
            onClick={onProcess}
            className="rounded bg-primary px-2 py-1 text-xs text-primary-content disabled:opacity-60 md:hidden"
          >
            {completed ? 'Processed ✓' : 'Process'}
          </button>
        </span>
      </div>
      {hasFacts && (
        <div className="grid grid-cols-1 gap-2 text-sm md:grid-cols-2 xl:grid-cols-4">
          {repository && <RepositoryTile remote={repository} />}
          {(gitBranch || firstCommitHash || cwd) && (
            <div className="rounded border border-base-300 p-2">
              <GitBranch className="mr-1 inline size-4" aria-hidden />
              {gitBranch && (
                <span className="mr-3">
                  Branch: <span className="font-mono">{gitBranch}</span>
                </span>
              )}
              {firstCommitHash ? (
                <span>
                  Commits:{' '}
                  <CommitsButton first={firstCommitHash} latest={latestCommitHash} onClick={onViewChanges} />
                </span>
              ) : (
                cwd && <span className="opacity-70">Git info unavailable (historical session)</span>
              )}
            </div>
          )}
          {cwd && (
            <div className="min-w-0 rounded border border-base-300 p-2">
              Working directory:{' '}
              <button
                type="button"
                title="Click to open in OS"
                className="max-w-full truncate font-mono text-primary hover:underline"
                onClick={() => command('open_folder_in_os', { path: cwd }).catch((error: unknown) => console.error('Failed to open folder:', error))}
              >
                <FolderOpen className="mr-1 inline size-4" aria-hidden />
                {cwd}
              </button>
            </div>
          )}
          <div className="rounded border border-base-300 p-2">
            <RatingControl rating={session.assessmentRating} onRate={onRate} />
          </div>
        </div>
      )}
      {session.aiModelSummary && <div className="rounded bg-base-200 p-3 text-sm">{session.aiModelSummary}</div>}
    </div>
  );
}

function CommitsButton({ first, latest, onClick }: { first: string; latest: string | null; onClick: () => void }) {
  const moved = latest && latest !== first;
  return (
    <button
      type="button"
      className="font-mono text-primary hover:underline"
      title={moved ? `View changes: ${first} → ${latest}` : `View unstaged changes from ${first}`}
      onClick={onClick}
    >
      {first.slice(0, 7)} → {moved ? latest.slice(0, 7) : 'UNSTAGED'}
    </button>
  );
}

/** An ssh remote opens as its https page; an address that is not a web page is only shown. */
function RepositoryTile({ remote }: { remote: string }) {
  const url = repositoryWebUrl(remote);
  return (
    <div className="min-w-0 rounded border border-base-300 p-2">
      Repository:{' '}
      {url ? (
        <a
          href={url}
          className="text-primary hover:underline"
          onClick={(event) => {
            event.preventDefault();
            openExternally(url).catch((error: unknown) => console.error('Failed to open repository:', error));
          }}
        >
          {repositoryLabel(url)}
          <ExternalLink className="ml-1 inline size-3" aria-hidden />
        </a>
      ) : (
        <span className="font-mono" data-testid="repository-text">
          {remote}
        </span>
      )}
    </div>
  );
}

function SyncMark({ session, onSync, showError }: { session: SessionMetadata; onSync: () => void; showError: (reason: string) => void }) {
  if (session.syncFailedReason !== null)
    return (
      <button type="button" title="Sync failed - Click to view error" onClick={() => showError(session.syncFailedReason || 'Unknown error')}>
        <AlertTriangle className="size-4 text-warning" aria-label="Sync failed" />
      </button>
    );
  if (session.syncedToServer) return <CheckCircle2 className="size-4 text-success" aria-label="Synced to server"><title>Synced to server</title></CheckCircle2>;
  return (
    <button type="button" title="Click to sync to server" onClick={onSync}>
      <CloudUpload className="size-4 opacity-60" aria-label="Click to sync to server" />
    </button>
  );
}
