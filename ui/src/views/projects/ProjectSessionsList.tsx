import { useQueryClient } from '@tanstack/react-query';
import { AlertTriangle, CheckCircle, Loader2, UploadCloud } from 'lucide-react';
import { useMemo, useState, type MouseEvent } from 'react';
import { useNavigate } from 'react-router';
import { command } from '../../lib/native';
import { errorMessage } from '../../lib/errorMessage';
import { useToast } from '../../onboarding/toastStore';
import { useActiveSessionTracker } from '../sessions/sessionList';
import { ProviderIcon } from '../providers/ProviderIcon';
import { badgeClass, buttonClass } from '../sessions/tabs/tabParts';
import { formatDuration } from '../transcript/todos';
import { RatingControl, type Rating } from '../transcript/RatingControl';
import { QUEUE_FOR_UPLOAD_SQL, useProjectSessions, type ProjectSession } from './projectSessions';

export const SHOWN_SESSIONS = 50;
const FAILURE_TOAST_MS = 10_000;

function SessionRow({ session, active }: { session: ProjectSession; active: boolean }) {
  const navigate = useNavigate();
  const toast = useToast();
  const queryClient = useQueryClient();
  const stale = () => void queryClient.invalidateQueries({ queryKey: ['local-sessions'] });
  const rate = async (rating: Rating) => {
    try {
      await command('quick_rate_session', { sessionId: session.sessionId, rating });
      toast.success('Rating saved');
      stale();
    } catch (error) {
      toast.error(`Failed to save rating: ${errorMessage(error)}`);
    }
  };
  const sync = async (event: MouseEvent) => {
    event.stopPropagation();
    toast.info('Syncing session...');
    try {
      await command('execute_sql', { sql: QUEUE_FOR_UPLOAD_SQL, params: [session.sessionId] });
      toast.success('Session queued for upload');
      stale();
    } catch (error) {
      toast.error(`Failed to sync: ${errorMessage(error)}`);
    }
  };
  const showFailure = (event: MouseEvent) => {
    event.stopPropagation();
    if (session.syncFailedReason) toast.error(session.syncFailedReason, FAILURE_TOAST_MS);
  };
  return (
    <div
      role="link"
      tabIndex={0}
      className={`flex cursor-pointer items-center gap-3 rounded-lg border bg-base-100 p-3 hover:bg-base-200 ${active ? 'border-success' : 'border-base-300'}`}
      onClick={() => navigate(`/sessions/${encodeURIComponent(session.sessionId)}`)}
      onKeyDown={(event) => event.key === 'Enter' && navigate(`/sessions/${encodeURIComponent(session.sessionId)}`)}
      data-testid="project-session"
    >
      <ProviderIcon providerId={session.provider} size={24} />
      <div className="min-w-0 flex-1">
        <p className="truncate font-mono text-sm">{session.sessionId}</p>
        <p className="text-xs opacity-70">
          {session.startTime !== null ? new Date(session.startTime).toLocaleString() : 'Unknown start'}
          {session.durationMs !== null && ` • ${formatDuration(session.durationMs)}`}
        </p>
      </div>
      {active && <span className={`${badgeClass} bg-success text-success-content`}>Live</span>}
      <span onClick={(event) => event.stopPropagation()}>
        <RatingControl rating={session.rating} onRate={(rating) => void rate(rating)} compact />
      </span>
      {session.synced ? (
        <span className={`${badgeClass} text-success`} title="Synced">
          <CheckCircle size={14} />
        </span>
      ) : session.syncFailedReason ? (
        <button type="button" className={`${buttonClass} text-error`} title="Sync Failed" onClick={showFailure}>
          <AlertTriangle size={14} />
          Sync Failed
        </button>
      ) : null}
      {!session.synced && (
        <button type="button" className={buttonClass} title="Queue for upload" onClick={(event) => void sync(event)}>
          <UploadCloud size={14} />
        </button>
      )}
    </div>
  );
}

/** The project's sessions, most recent first, at most fifty of them. */
export function ProjectSessionsList({ projectId }: { projectId: string }) {
  const query = useProjectSessions(projectId);
  const tracked = useActiveSessionTracker((state) => state.activeSessions);
  const [activeOnly, setActiveOnly] = useState(false);
  const sessions = useMemo(() => query.data ?? [], [query.data]);
  const pool = activeOnly ? sessions.filter((session) => session.sessionId in tracked) : sessions;
  const shown = pool.slice(0, SHOWN_SESSIONS);
  const trackedCount = Object.keys(tracked).length;

  if (query.isLoading) return <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading" />;
  if (sessions.length === 0) return <p className="p-8 text-center opacity-70">No sessions found for this project</p>;
  return (
    <div className="flex flex-col gap-3" data-testid="project-sessions">
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <label className="inline-flex items-center gap-2">
          <input type="checkbox" role="switch" checked={activeOnly} onChange={(event) => setActiveOnly(event.target.checked)} />
          Active Only
          {activeOnly && trackedCount > 0 && <span className={`${badgeClass} bg-success text-success-content`}>{trackedCount}</span>}
        </label>
        <span className="ml-auto opacity-70" data-testid="project-sessions-shown">
          {`Showing ${shown.length} of ${pool.length} ${pool.length === 1 ? 'session' : 'sessions'}${pool.length > SHOWN_SESSIONS ? ' (most recent)' : ''}`}
        </span>
      </div>
      {shown.length === 0 ? (
        <p className="p-6 text-center opacity-70">{activeOnly ? 'No active sessions found' : 'No sessions found'}</p>
      ) : (
        shown.map((session) => <SessionRow key={session.sessionId} session={session} active={session.sessionId in tracked} />)
      )}
    </div>
  );
}
