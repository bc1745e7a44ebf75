import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Loader2, RefreshCw } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { errorMessage } from '../../lib/errorMessage';
import { command } from '../../lib/native';
import { useActiveSessionTracker, useIsSessionActive } from '../../stores/activeSessionStore';
import { useToast } from '../../stores/toastStore';
import { ConfirmDialog } from '../../widgets/ConfirmDialog';
import { ProcessingModeDialog, type ProcessingMode } from '../processing/ProcessingModeDialog';
import type { Rating } from '../transcript/RatingControl';
import { ActiveSessionCard } from './ActiveSessionCard';
import { DateFilterControl } from '../sessionList/DateFilterControl';
import { bulkToast, runBulk } from './bulkProcessing';
import { OUTCOME_MESSAGES, runSessionProcessing, useAiProcessor, useQueueForUpload } from '../sessionList/sessionActions';
import { SessionCard } from '../sessionList/SessionCard';
import { useStableHandlers } from '../sessionList/stableHandlers';
import {
  invalidateLocalSessions,
  rateSession,
  useLocalSessions,
  useSessionActivityTracking,
  useSessionListEvents,
  type DateFilter,
  type SessionListItem,
} from '../sessionList/sessionList';
import { SyncErrorModal } from './SyncErrorModal';

export const PAGE_SIZE = 50;
const STORAGE = { date: 'sessions.dateFilter', provider: 'sessions.providerFilter', active: 'sessions.activeFilter' } as const;

const PROVIDER_OPTIONS: [string, string][] = [
  ['all', 'All Providers'],
  ['claude-code', 'Claude Code'],
  ['cursor', 'Cursor CLI'],
  ['github-copilot', 'GitHub Copilot'],
  ['opencode', 'OpenCode'],
  ['codex', 'Codex'],
  ['gemini-code', 'Gemini Code'],
];

function storedDateFilter(): DateFilter {
  try {
    const stored = window.localStorage.getItem(STORAGE.date);
    return stored ? (JSON.parse(stored) as DateFilter) : { option: 'all' };
  } catch {
    return { option: 'all' };
  }
}

const select = 'rounded border border-base-300 bg-base-100 px-2 py-1 text-sm';
const button = 'inline-flex items-center gap-1 rounded px-3 py-1.5 text-sm disabled:opacity-50';

export function SessionsPage() {
  useSessionActivityTracking();
  useSessionListEvents();
  const navigate = useNavigate();
  const toast = useToast();
  const queryClient = useQueryClient();
  const [searchParams, setSearchParams] = useSearchParams();
  const ai = useAiProcessor();
  const queueForUpload = useQueueForUpload();

  const [dateFilter, setDateFilter] = useState<DateFilter>(storedDateFilter);
  const providerParam = searchParams.get('provider');
  const [providerFilter, setProviderFilter] = useState(() => providerParam ?? window.localStorage.getItem(STORAGE.provider) ?? 'all');
  const projectFilter = searchParams.get('project') ?? 'all';
  const [activeOnly, setActiveOnly] = useState(() => window.localStorage.getItem(STORAGE.active) === 'true');
  const [visibleCount, setVisibleCount] = useState(PAGE_SIZE);

  // A sidebar entry opens the page with another provider while it is shown.
  useEffect(() => {
    if (providerParam) setProviderFilter(providerParam);
  }, [providerParam]);
  useEffect(() => window.localStorage.setItem(STORAGE.provider, providerFilter), [providerFilter]);
  useEffect(() => window.localStorage.setItem(STORAGE.date, JSON.stringify(dateFilter)), [dateFilter]);
  useEffect(() => window.localStorage.setItem(STORAGE.active, String(activeOnly)), [activeOnly]);
  useEffect(() => setVisibleCount(PAGE_SIZE), [providerFilter, projectFilter, dateFilter, activeOnly]);

  const { sessions, total, complete, loading, error, refresh } = useLocalSessions({
    provider: providerFilter === 'all' ? undefined : providerFilter,
    projectId: projectFilter === 'all' ? undefined : projectFilter,
    dateFilter,
    firstPage: PAGE_SIZE,
  });
  const projects = useQuery({ queryKey: ['all-projects'], queryFn: () => command('get_all_projects') });
  const isActive = useIsSessionActive();
  // Cards are drawn ten a frame; the whole list is tested only when it or the tracker changes.
  const activeSessions = useMemo(() => sessions.filter((session) => isActive(session.sessionId, session.sessionEndTime)), [sessions, isActive]);
  const showActive = activeOnly && activeSessions.length > 0;
  const shown = showActive ? activeSessions : sessions;
  const drawn = useDrawnCount(Math.min(visibleCount, shown.length));
  const visible = shown.slice(0, drawn);
  // Until the whole list is read, only its first page is drawn, and the count comes with that page.
  const shownTotal = complete || showActive ? shown.length : total;

  const [selectionMode, setSelectionMode] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [mode, setMode] = useState<ProcessingMode>('full');
  const [bulk, setBulk] = useState<{ current: number; total: number } | null>(null);
  const cancelled = useRef(false);
  const [processingId, setProcessingId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<{ kind: 'mode' } | { kind: 'confirm'; candidates: SessionListItem[] } | null>(null);
  const [syncError, setSyncError] = useState<{ sessionId: string; reason: string } | null>(null);

  // Leaving the page ends a bulk run after the session in progress.
  useEffect(() => () => void (cancelled.current = true), []);

  const processOne = async (session: SessionListItem, quiet: boolean, runMode: ProcessingMode = 'full') => {
    setProcessingId(session.sessionId);
    try {
      const outcome = await runSessionProcessing({ ...session, mode: runMode, ai });
      await refresh();
      if (!quiet) toast.success(OUTCOME_MESSAGES[outcome]);
    } catch (failure) {
      console.error('Failed to process session:', failure);
      if (!quiet) toast.error(`Failed to process session: ${errorMessage(failure)}`);
      else throw failure;
    } finally {
      setProcessingId(null);
    }
  };

  const endSelection = () => {
    setSelectionMode(false);
    setSelected(new Set());
  };

  const startBulk = async (runMode: ProcessingMode, list: SessionListItem[]) => {
    cancelled.current = false;
    setBulk({ current: 0, total: list.length });
    const result = await runBulk(list, {
      mode: runMode,
      withAi: ai.hasApiKey(),
      cancelled: () => cancelled.current,
      onProgress: (current) => setBulk({ current, total: list.length }),
      process: (session) => processOne(session, true, runMode),
    });
    setBulk(null);
    endSelection();
    await refresh();
    const { type, message } = bulkToast(runMode, result);
    toast[type](message);
  };

  const cancelBulk = () => {
    cancelled.current = true;
    setBulk(null);
    setProcessingId(null);
    endSelection();
    void invalidateLocalSessions(queryClient);
  };

  const processSelected = () => {
    const chosen = sessions.filter(({ sessionId }) => selected.has(sessionId));
    const candidates = mode === 'full' ? chosen.filter(({ processingStatus }) => processingStatus !== 'completed') : chosen;
    if (candidates.length === 0) {
      toast.info(mode === 'core' ? 'No sessions selected.' : 'No sessions selected or all selected sessions already have AI processing.');
      return;
    }
    setDialog({ kind: 'confirm', candidates });
  };

  const processAll = () => {
    if (sessions.length === 0) return toast.info('No sessions found.');
    setDialog({ kind: 'mode' });
  };

  const chooseMode = (chosenMode: ProcessingMode) => {
    setDialog(null);
    const list = chosenMode === 'core' ? sessions : sessions.filter(({ processingStatus }) => processingStatus !== 'completed');
    if (list.length === 0) return toast.info('All sessions already processed.');
    setMode(chosenMode);
    setSelected(new Set(list.map(({ sessionId }) => sessionId)));
    setSelectionMode(true);
    void startBulk(chosenMode, list);
  };

  const rate = (sessionId: string, rating: Rating) =>
    rateSession(queryClient, sessionId, rating).then(
      () => toast.success('Rating saved!'),
      (failure: unknown) => toast.error(`Failed to save rating: ${errorMessage(failure)}`),
    );

  const toggle = (sessionId: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (!next.delete(sessionId)) next.add(sessionId);
      return next;
    });

  const setAddress = (name: string, value: string) =>
    setSearchParams(
      (params) => {
        if (value === 'all') params.delete(name);
        else params.set(name, value);
        return params;
      },
      { replace: true },
    );

  const showMore = () => setVisibleCount((count) => Math.min(count + PAGE_SIZE, shownTotal));

  const card = useStableHandlers({
    view: (sessionId: string) => navigate(`/sessions/${sessionId}`),
    process: (sessionId: string) => {
      const session = sessions.find((item) => item.sessionId === sessionId);
      if (session) void processOne(session, false);
    },
    rate: (sessionId: string, rating: Rating) => void rate(sessionId, rating),
    toggle,
    sync: (sessionId: string) => void queueForUpload(sessionId),
    showSyncError: (sessionId: string, reason: string) => setSyncError({ sessionId, reason }),
  });

  if (error) return <div className="m-4 rounded border border-error bg-error/10 p-4 text-error">{error}</div>;

  const allVisibleSelected = selected.size > 0 && selected.size === visible.length;
  const cardProps = (session: SessionListItem) => ({
    session,
    isActive: isActive(session.sessionId, session.sessionEndTime),
    isProcessing: processingId === session.sessionId || (bulk !== null && selected.has(session.sessionId)),
    onSyncSession: card.sync,
    onShowSyncError: card.showSyncError,
  });

  return (
    <section className="space-y-4">
      <div className="flex items-center gap-3">
        <div className="flex-1">
          <h1 className="text-2xl font-semibold">Sessions</h1>
          <p className="text-sm opacity-70" data-testid="sessions-count">
            {total} {total === 1 ? 'session' : 'sessions'} found
          </p>
        </div>
        <button
          type="button"
          className={`${button} border border-base-300`}
          onClick={() => {
            useActiveSessionTracker.getState().clearAllActiveSessions();
            void refresh();
          }}
        >
          <RefreshCw className="size-4" aria-hidden /> Refresh
        </button>
      </div>

      <div className="flex flex-wrap items-center gap-3 rounded-lg bg-base-100 p-3 shadow">
        <label className={`flex items-center gap-2 text-sm ${activeSessions.length === 0 ? 'opacity-50' : ''}`}>
          <input type="checkbox" role="switch" className="switch" checked={activeOnly} disabled={activeSessions.length === 0} onChange={(event) => setActiveOnly(event.target.checked)} />
          Active Only
        </label>
        <DateFilterControl value={dateFilter} onChange={setDateFilter} />
        <select
          aria-label="Provider filter"
          className={select}
          value={providerFilter}
          onChange={(event) => {
            setProviderFilter(event.target.value);
            setAddress('provider', event.target.value);
          }}
        >
          {PROVIDER_OPTIONS.map(([id, name]) => (
            <option key={id} value={id}>
              {name}
            </option>
          ))}
        </select>
        <select aria-label="Project filter" className={select} value={projectFilter} onChange={(event) => setAddress('project', event.target.value)}>
          <option value="all">All Projects</option>
          {(projects.data ?? []).map((project) => (
            <option key={project.id} value={project.id}>
              {project.name}
            </option>
          ))}
        </select>
      </div>

      {/* Bulk runs take the whole list. */}
      {complete && sessions.length > 0 && (
        <div className="flex items-center gap-3">
          {selectionMode ? (
            <>
              <label className="flex items-center gap-2 text-sm">
                <input
                  type="checkbox"
                  aria-label="Select All Visible"
                  checked={allVisibleSelected}
                  onChange={() => setSelected(allVisibleSelected ? new Set() : new Set(visible.map(({ sessionId }) => sessionId)))}
                />
                {selected.size > 0 ? `${selected.size} selected` : 'Select All Visible'}
              </label>
              <button type="button" className={`${button} bg-primary text-primary-content`} disabled={selected.size === 0 || bulk !== null} onClick={processSelected}>
                {bulk ? (
                  <>
                    <Loader2 className="size-4 animate-spin" aria-hidden /> Processing ({bulk.current}/{bulk.total})
                  </>
                ) : (
                  `Process Selected (${selected.size})`
                )}
              </button>
              <button type="button" className={`${button} border border-base-300`} onClick={cancelBulk}>
                Cancel
              </button>
            </>
          ) : (
            <>
              <button type="button" className={`${button} border border-base-300`} onClick={() => setSelectionMode(true)}>
                Select
              </button>
              <button type="button" className={`${button} bg-primary text-primary-content`} onClick={processAll}>
                Process All
              </button>
            </>
          )}
        </div>
      )}

      {loading ? (
        <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading sessions" />
      ) : shown.length === 0 ? (
        <div className="rounded-lg bg-base-100 p-8 text-center shadow">
          <p className="font-medium">No sessions found</p>
          <p className="text-sm opacity-70">Sessions will appear here as they're detected by the file watchers</p>
        </div>
      ) : (
        <div className="space-y-2" data-testid="session-list">
          {visible.map((session) =>
            showActive ? (
              <ActiveSessionCard
                key={session.sessionId}
                {...cardProps(session)}
                onViewSession={() => navigate(`/sessions/${session.sessionId}`)}
                onProcessSession={() => void processOne(session, false)}
                onRateSession={(rating) => void rate(session.sessionId, rating)}
              />
            ) : (
              <SessionCard
                key={session.sessionId}
                {...cardProps(session)}
                isSelected={selected.has(session.sessionId)}
                onSelect={selectionMode ? card.toggle : undefined}
                onViewSession={card.view}
                onProcessSession={selectionMode ? undefined : card.process}
                onRateSession={card.rate}
              />
            ),
          )}
          <LoadMore visible={visible.length} total={shownTotal} waiting={drawn < visibleCount} onMore={showMore} />
        </div>
      )}

      <ProcessingModeDialog isOpen={dialog?.kind === 'mode'} sessionCount={sessions.length} onSelectMode={chooseMode} onCancel={() => setDialog(null)} />
      {dialog?.kind === 'confirm' && (
        <ConfirmDialog
          isOpen
          variant="info"
          title={mode === 'core' ? 'Process Sessions (Core Metrics)' : 'Process Sessions (Full Processing)'}
          message={
            mode === 'core'
              ? `Process ${dialog.candidates.length} session(s) with core metrics only? This may take a few minutes.`
              : `Process ${dialog.candidates.length} session(s) with full processing${ai.hasApiKey() ? ' (including AI)' : ''}? This may take a few minutes.`
          }
          confirmText="Process"
          cancelText="Cancel"
          onConfirm={() => {
            setDialog(null);
            void startBulk(mode, dialog.candidates);
          }}
          onCancel={() => {
            setDialog(null);
            setBulk(null);
            setProcessingId(null);
            void invalidateLocalSessions(queryClient);
          }}
        />
      )}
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

const DRAW_STEP = 10;

/**
 * Follows the count of cards to show: the first page at once, every later one ten cards a frame,
 * since drawing 50 cards at once (their styles, layout and paint) stalled the scrolling.
 */
function useDrawnCount(target: number): number {
  const [drawn, setDrawn] = useState(target);
  const now = Math.max(Math.min(drawn, target), Math.min(target, PAGE_SIZE));
  useEffect(() => {
    if (now >= target) {
      if (drawn !== now) setDrawn(now);
      return;
    }
    const frame = requestAnimationFrame(() => setDrawn(Math.min(now + DRAW_STEP, target)));
    return () => cancelAnimationFrame(frame);
  }, [drawn, now, target]);
  return now;
}

/** Shows 50 more once the row below the list comes into view, unless cards are still being drawn or read. */
function LoadMore({ visible, total, waiting, onMore }: { visible: number; total: number; waiting: boolean; onMore: () => void }) {
  const row = useRef<HTMLDivElement>(null);
  const more = useRef(onMore);
  more.current = onMore;
  const remaining = visible < total;
  useEffect(() => {
    const element = row.current;
    if (!element || !remaining || waiting) return;
    const observer = new IntersectionObserver((entries) => entries.some((entry) => entry.isIntersecting) && more.current(), { threshold: 0.1 });
    observer.observe(element);
    return () => observer.disconnect();
  }, [remaining, waiting, visible]);
  if (remaining)
    return (
      <div ref={row} className="flex items-center justify-center gap-2 p-4 text-sm opacity-70" data-testid="load-more">
        <Loader2 className="size-4 animate-spin" aria-hidden /> Loading more... ({visible} of {total})
      </div>
    );
  return total > PAGE_SIZE ? (
    <p className="p-4 text-center text-sm opacity-70" data-testid="all-loaded">
      All {total} sessions loaded
    </p>
  ) : null;
}
