import { useQueryClient } from '@tanstack/react-query';
import { Loader2 } from 'lucide-react';
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { errorMessage } from '../../lib/errorMessage';
import { useToast } from '../../stores/toastStore';
import { DateFilterControl } from '../sessionList/DateFilterControl';
import { SessionCard } from '../sessionList/SessionCard';
import { useQueueForUpload, type QueueMessages } from '../sessionList/sessionActions';
import { useActiveSessionTracker } from '../../stores/activeSessionStore';
import { rateSession, useLocalSessions } from '../sessionList/sessionList';
import type { DateFilter } from '../../data/sessionList';
import { useStableHandlers } from '../sessionList/stableHandlers';
import { badgeClass } from '../sessionTabs/tabParts';
import type { Rating } from '../transcript/RatingControl';
import { ReorderedList } from '../../widgets/ReorderedList';

export const SHOWN_SESSIONS = 50;
const FAILURE_TOAST_MS = 10_000;

const SYNC_MESSAGES: QueueMessages = {
  starting: 'Syncing session...',
  queued: 'Session queued for upload',
  failed: (message) => `Failed to sync: ${message}`,
};

/** The project's sessions, most recent first, at most fifty of them. */
export function ProjectSessionsList({ projectId }: { projectId: string }) {
  const navigate = useNavigate();
  const toast = useToast();
  const queryClient = useQueryClient();
  const queueForUpload = useQueueForUpload(undefined, SYNC_MESSAGES);
  // The list's own window; it starts at all time whenever the project opens.
  const [dateFilter, setDateFilter] = useState<DateFilter>({ option: 'all' });
  const { sessions, loading } = useLocalSessions({ projectId, dateFilter });
  // Live as the tracker knows it: this list neither listens to events nor ages the entries.
  const tracked = useActiveSessionTracker((state) => state.activeSessions);
  const [activeOnly, setActiveOnly] = useState(false);
  const pool = activeOnly ? sessions.filter((session) => session.sessionId in tracked) : sessions;
  const shown = pool.slice(0, SHOWN_SESSIONS);
  const trackedCount = Object.keys(tracked).length;

  const card = useStableHandlers({
    view: (sessionId: string) => navigate(`/sessions/${encodeURIComponent(sessionId)}`),
    rate: (sessionId: string, rating: Rating) =>
      void rateSession(queryClient, sessionId, rating).then(
        () => toast.success('Rating saved'),
        (failure: unknown) => toast.error(`Failed to save rating: ${errorMessage(failure)}`),
      ),
    sync: (sessionId: string) => void queueForUpload(sessionId),
    showSyncError: (_sessionId: string, reason: string) => toast.error(reason, FAILURE_TOAST_MS),
  });

  const spinner = <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading" />;
  // Once another window is chosen the controls stay, even while it loads or holds no session, so
  // that the window can be changed back.
  const windowed = dateFilter.option !== 'all';
  if (!windowed && loading) return spinner;
  if (!windowed && sessions.length === 0) return <p className="p-8 text-center opacity-70">No sessions found for this project</p>;
  return (
    <div className="flex flex-col gap-3" data-testid="project-sessions">
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <label className="inline-flex items-center gap-2">
          <input type="checkbox" role="switch" className="switch" checked={activeOnly} onChange={(event) => setActiveOnly(event.target.checked)} />
          Active Only
          {activeOnly && trackedCount > 0 && (
            <span className={`${badgeClass} bg-success text-success-content`} data-testid="tracked-count">
              {trackedCount}
            </span>
          )}
        </label>
        <DateFilterControl value={dateFilter} onChange={setDateFilter} />
        <span className="ml-auto opacity-70" data-testid="project-sessions-shown">
          {`Showing ${shown.length} of ${pool.length} ${pool.length === 1 ? 'session' : 'sessions'}${pool.length > SHOWN_SESSIONS ? ' (most recent)' : ''}`}
        </span>
      </div>
      {loading ? (
        spinner
      ) : shown.length === 0 ? (
        <p className="p-6 text-center opacity-70">{activeOnly ? 'No active sessions found' : 'No sessions found'}</p>
      ) : (
        <ReorderedList
          className="space-y-2"
          items={shown.map((session) => ({
            key: session.sessionId,
            content: (
              <SessionCard
                session={session}
                isActive={session.sessionId in tracked}
                onViewSession={card.view}
                onRateSession={card.rate}
                onSyncSession={card.sync}
                onShowSyncError={card.showSyncError}
              />
            ),
          }))}
        />
      )}
    </div>
  );
}
