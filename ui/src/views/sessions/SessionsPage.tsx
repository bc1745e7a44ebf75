import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Loader2 } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { useEventBursts } from '../../lib/bursts';
import { errorMessage } from '../../lib/errorMessage';
import { command } from '../../lib/native';
import { useActiveSessionTracker, useIsSessionActive } from '../../stores/activeSessionStore';
import { useToast } from '../../stores/toastStore';
import { ReorderedList } from '../../widgets/ReorderedList';
import { ProcessingModeDialog } from '../processing/ProcessingModeDialog';
import type { Rating } from '../transcript/RatingControl';
import { useQueueForUpload } from '../sessionList/sessionActions';
import { SessionCard } from '../sessionList/SessionCard';
import { useStableHandlers } from '../sessionList/stableHandlers';
import { rateSession, useLocalSessions, useSessionActivityTracking, useSessionListEvents } from '../sessionList/sessionList';
import type { SessionListItem } from '../../data/sessionList';
import { ActiveSessionCard } from './ActiveSessionCard';
import { BulkControls, ConfirmProcessingDialog, LoadMore, NoSessions, SessionFilterBar, SessionsHeading, useDrawnCount } from './SessionsPageParts';
import { SyncErrorModal } from './SyncErrorModal';
import { PAGE_SIZE, useSessionFilters } from './useSessionFilters';
import { useSessionProcessing } from './useSessionProcessing';

/**
 * The projects of the filter, read whenever the page opens and again when a session the list has
 * not shown changes: a scan's new sessions bring new projects.
 */
function useSessionFilterProjects(sessions: SessionListItem[]) {
  const queryClient = useQueryClient();
  const projects = useQuery({ queryKey: ['all-projects'], queryFn: () => command('get_all_projects'), staleTime: 0 });
  const listed = useMemo(() => new Set(sessions.map((session) => session.sessionId)), [sessions]);
  useEventBursts(['session-updated'], (updated) => {
    if (updated.some((sessionId) => !listed.has(sessionId))) return queryClient.invalidateQueries({ queryKey: ['all-projects'] });
  });
  return projects;
}

export function SessionsPage() {
  useSessionActivityTracking();
  useSessionListEvents();
  const navigate = useNavigate();
  const toast = useToast();
  const queryClient = useQueryClient();
  const queueForUpload = useQueueForUpload();
  const filters = useSessionFilters();
  const { providerFilter, projectFilter, dateFilter, activeOnly, visibleCount } = filters;

  const { sessions, total, complete, loading, error, refresh } = useLocalSessions({
    provider: providerFilter === 'all' ? undefined : providerFilter,
    projectId: projectFilter === 'all' ? undefined : projectFilter,
    dateFilter,
    firstPage: PAGE_SIZE,
  });
  const projects = useSessionFilterProjects(sessions);
  const isActive = useIsSessionActive();
  // Cards are drawn ten a frame; the whole list is tested only when it or the tracker changes.
  const activeSessions = useMemo(() => sessions.filter((session) => isActive(session.sessionId, session.sessionEndTime)), [sessions, isActive]);
  const showActive = activeOnly && activeSessions.length > 0;
  const shown = showActive ? activeSessions : sessions;
  const drawn = useDrawnCount(Math.min(visibleCount, shown.length));
  const visible = shown.slice(0, drawn);
  // Until the whole list is read, only its first page is drawn, and the count comes with that page.
  const shownTotal = complete || showActive ? shown.length : total;

  const processing = useSessionProcessing(sessions, refresh);
  const { selected, selectionMode, bulk, processingId, dialog } = processing;
  const [syncError, setSyncError] = useState<{ sessionId: string; reason: string } | null>(null);

  const rate = (sessionId: string, rating: Rating) =>
    rateSession(queryClient, sessionId, rating).then(
      () => toast.success('Rating saved!'),
      (failure: unknown) => toast.error(`Failed to save rating: ${errorMessage(failure)}`),
    );

  const showMore = () => filters.setVisibleCount((count) => Math.min(count + PAGE_SIZE, shownTotal));

  const card = useStableHandlers({
    view: (sessionId: string) => navigate(`/sessions/${sessionId}`),
    process: (sessionId: string) => {
      const session = sessions.find((item) => item.sessionId === sessionId);
      if (session) void processing.processOne(session, false);
    },
    rate: (sessionId: string, rating: Rating) => void rate(sessionId, rating),
    toggle: processing.toggle,
    sync: (sessionId: string) => void queueForUpload(sessionId),
    showSyncError: (sessionId: string, reason: string) => setSyncError({ sessionId, reason }),
  });

  if (error) return <div className="m-4 rounded border border-error bg-error/10 p-4 text-error">{error}</div>;

  const cardProps = (session: SessionListItem) => ({
    session,
    isActive: isActive(session.sessionId, session.sessionEndTime),
    isProcessing: processingId === session.sessionId || (bulk !== null && selected.has(session.sessionId)),
    onSyncSession: card.sync,
    onShowSyncError: card.showSyncError,
  });

  return (
    <section className="space-y-4">
      <SessionsHeading
        total={total}
        onRefresh={() => {
          useActiveSessionTracker.getState().clearAllActiveSessions();
          void refresh();
          void projects.refetch();
        }}
      />
      <SessionFilterBar filters={filters} activeCount={activeSessions.length} projects={projects.data ?? []} />

      {/* Bulk runs take the whole list. */}
      {complete && sessions.length > 0 && <BulkControls processing={processing} visible={visible} />}

      {loading ? (
        <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading sessions" />
      ) : shown.length === 0 ? (
        <NoSessions />
      ) : (
        <div className="space-y-2">
          <ReorderedList
            className="space-y-2"
            data-testid="session-list"
            items={visible.map((session) => ({
              key: session.sessionId,
              content: showActive ? (
                <ActiveSessionCard
                  {...cardProps(session)}
                  onViewSession={() => navigate(`/sessions/${session.sessionId}`)}
                  onProcessSession={() => void processing.processOne(session, false)}
                  onRateSession={(rating) => void rate(session.sessionId, rating)}
                />
              ) : (
                <SessionCard
                  {...cardProps(session)}
                  isSelected={selected.has(session.sessionId)}
                  onSelect={selectionMode ? card.toggle : undefined}
                  onViewSession={card.view}
                  onProcessSession={selectionMode ? undefined : card.process}
                  onRateSession={card.rate}
                />
              ),
            }))}
          />
          <LoadMore visible={visible.length} total={shownTotal} waiting={drawn < visibleCount} onMore={showMore} />
        </div>
      )}

      <ProcessingModeDialog isOpen={dialog?.kind === 'mode'} sessionCount={sessions.length} onSelectMode={processing.chooseMode} onCancel={processing.closeDialog} />
      {dialog?.kind === 'confirm' && <ConfirmProcessingDialog processing={processing} candidates={dialog.candidates} />}
      {syncError && (
        <SyncErrorModal
          {...syncError}
          onRetry={() => {
            setSyncError(null);
            void queueForUpload(syncError.sessionId);
          }}
          onClose={() => setSyncError(null)}
        />
      )}
    </section>
  );
}
