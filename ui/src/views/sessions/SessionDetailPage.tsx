import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ArrowUp, FileCode, Loader2 } from 'lucide-react';
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useNavigate, useParams } from 'react-router';
import type { AiProgressStep } from '../../ai/aiSessionProcessor';
import type { PhaseAnalysis } from '../../ai/sessionPhaseAnalysisTask';
import { errorMessage } from '../../lib/errorMessage';
import { wholeText } from '../../transcript/rawText';
import { useEventBursts } from '../../lib/bursts';
import { command } from '../../lib/native';
import { useToast } from '../../stores/toastStore';
import { PhaseTimelineView } from '../transcript/PhaseTimelineView';
import type { Rating } from '../transcript/RatingControl';
import { RawTab } from '../transcript/RawTab';
import {
  useSessionContent,
  useSessionMetadata,
  useSessionMetrics,
  useSessionProject,
  useTranscriptValidation,
  type ValidationStatus,
} from '../transcript/sessionContent';
import type { SessionMetadata } from '../../data/sessionRecord';
import { queryKeys } from '../../data/queryKeys';
import { TodosTab } from '../transcript/TodosTab';
import { TranscriptTab, type TranscriptTabHandle } from '../transcript/TranscriptTab';
import { readSettings } from '../transcript/transcriptFilter';
import { fetchGitDiffStats } from './gitDiffStats';
import { LiveBadge } from '../sessionList/SessionCardParts';
import { OUTCOME_MESSAGES, runSessionProcessing, useAiProcessor, useQueueForUpload } from '../sessionList/sessionActions';
import { SessionHeader } from './SessionHeader';
import { useIsSessionActive } from '../../stores/activeSessionStore';
import { keepInStep } from '../../widgets/keepInStep';
import { invalidateLocalSessions, rateSession, useSessionActivityTracking } from '../sessionList/sessionList';
import { ChangesTab } from '../sessionTabs/ChangesTab';
import { ContextFilesTab } from '../sessionTabs/ContextFilesTab';
import { MetricsTab, type AiMetadata } from '../sessionTabs/MetricsTab';
import { ErrorBoundary } from '../../widgets/ErrorBoundary';

export type DetailTab = 'transcript' | 'phase-timeline' | 'metrics' | 'context' | 'todos' | 'changes' | 'raw-jsonl';

const RECENT_MS = 172_800_000;
const SESSION_EVENTS = ['session-synced', 'session-sync-failed', 'session-updated'] as const;
const SCROLL_TOP_AFTER_PX = 300;

/** A session that ended in the last 48 hours without a commit of its own: its changes are in the work tree. */
export function recentlyEndedWithoutCommits(session: Pick<SessionMetadata, 'firstCommitHash' | 'latestCommitHash' | 'sessionEndTime'>, now = Date.now()): boolean {
  if (!session.sessionEndTime || session.firstCommitHash !== session.latestCommitHash) return false;
  const sinceEnd = now - Date.parse(session.sessionEndTime);
  return sinceEnd >= 0 && sinceEnd < RECENT_MS;
}

function parseJson<T>(text: string | null): T | null {
  if (!text) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

/** The context stats' size badge: one decimal over B, KB and MB. */
export function contextSizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes.toFixed(1)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const millis = (iso: string | null) => (iso ? Date.parse(iso) : null);

export function SessionDetailPage() {
  useSessionActivityTracking();
  const { sessionId } = useParams();
  const navigate = useNavigate();
  const metadata = useSessionMetadata(sessionId);
  const session = metadata.data;
  if (metadata.isLoading) return <Loader2 className="mx-auto mt-8 size-6 animate-spin" aria-label="Loading session" />;
  if (!session)
    return (
      <div className="space-y-3">
        <button type="button" className="text-sm text-primary" onClick={() => navigate('/sessions')}>
          ← Back to Sessions
        </button>
        <div className="rounded border border-error bg-error/10 p-4 text-error">{metadata.error ? errorMessage(metadata.error) : 'Session not found'}</div>
      </div>
    );
  return <SessionDetail session={session} />;
}

function SessionDetail({ session }: { session: SessionMetadata }) {
  const { sessionId, provider, filePath, cwd, firstCommitHash, latestCommitHash } = session;
  const navigate = useNavigate();
  const toast = useToast();
  const queryClient = useQueryClient();
  const ai = useAiProcessor();
  const isActive = useIsSessionActive();
  const content = useSessionContent(sessionId, provider, filePath, { validate: true });
  const project = useSessionProject(sessionId);
  const { metrics, loading: metricsLoading } = useSessionMetrics(sessionId);
  const validation = useTranscriptValidation(content, filePath, provider, sessionId);
  const [tab, setTab] = useState<DetailTab>('transcript');
  const [isProcessing, setProcessing] = useState(false);
  const [step, setStep] = useState<AiProgressStep | null>(null);
  const [newChanges, setNewChanges] = useState(false);
  const [tabControls, setTabControls] = useState<HTMLElement | null>(null);
  const recent = recentlyEndedWithoutCommits(session);

  const refreshRecord = useCallback(
    () =>
      Promise.all([
        queryClient.invalidateQueries({ queryKey: queryKeys.sessionMetadata(sessionId) }),
        queryClient.invalidateQueries({ queryKey: queryKeys.sessionContent(sessionId) }),
      ]),
    [queryClient, sessionId],
  );
  const queueForUpload = useQueueForUpload(() => void refreshRecord());

  const gitStats = useQuery({
    queryKey: ['session-git-diff-stats', sessionId, recent],
    enabled: Boolean(cwd && firstCommitHash) && tab !== 'changes',
    queryFn: () => fetchGitDiffStats(cwd ?? '', firstCommitHash ?? '', latestCommitHash, recent),
  });
  const contextStats = useQuery({
    queryKey: ['session-context-stats', sessionId, cwd],
    enabled: Boolean(cwd) && tab !== 'context',
    queryFn: async () => {
      const files = (await command('scan_context_files', { cwd: cwd ?? '' })) as { size?: number }[];
      return { count: files.length, size: files.reduce((sum, file) => sum + (file.size ?? 0), 0) };
    },
  });

  useEventBursts(SESSION_EVENTS, (payloads) => {
    if (!payloads.includes(sessionId)) return;
    setNewChanges(true);
    return Promise.all([refreshRecord(), queryClient.invalidateQueries({ queryKey: ['session-git-diff-stats', sessionId] })]);
  });

  const openTab = (next: DetailTab) => {
    if (next === 'changes') setNewChanges(false);
    setTab(next);
  };

  const process = async () => {
    if (!content.timeline) return;
    setProcessing(true);
    setStep(null);
    try {
      const outcome = await runSessionProcessing({ sessionId, provider, filePath, mode: 'full', ai, onStep: setStep });
      await Promise.all([refreshRecord(), queryClient.invalidateQueries({ queryKey: queryKeys.sessionMetrics(sessionId) }), invalidateLocalSessions(queryClient)]);
      toast.success(OUTCOME_MESSAGES[outcome]);
    } catch (failure) {
      console.error('Failed to process:', failure);
      toast.error(`Failed to process: ${errorMessage(failure)}`);
    } finally {
      setProcessing(false);
      setStep(null);
    }
  };

  const rate = (rating: Rating) =>
    rateSession(queryClient, sessionId, rating).then(
      () => {
        toast.success('Rating saved!');
        void queryClient.invalidateQueries({ queryKey: queryKeys.sessionMetadata(sessionId) });
      },
      (failure: unknown) => toast.error(`Failed to save rating: ${errorMessage(failure)}`),
    );

  const phaseAnalysis = useMemo(() => parseJson<PhaseAnalysis>(session.aiModelPhaseAnalysis), [session.aiModelPhaseAnalysis]);
  const aiMetadata = useMemo(() => parseJson<AiMetadata>(session.aiModelMetadata), [session.aiModelMetadata]);
  const hasTodos = useMemo(
    () => Boolean(metrics?.quality?.usedTodoTracking) || content.todos.length > 0,
    [metrics, content.todos],
  );
  const messageCount = content.messageCount ?? 0;
  const live = Boolean(session.sessionEndTime) && isActive(sessionId, session.sessionEndTime);

  return (
    <section className="space-y-4" data-testid="session-detail">
      <div className="flex items-center gap-3">
        <h1 className="text-2xl font-semibold">Session Detail</h1>
        {live && <LiveBadge pulsing />}
        <button type="button" className="ml-auto rounded border border-base-300 px-3 py-1.5 text-sm" onClick={() => navigate('/sessions')}>
          Back to Sessions
        </button>
      </div>
      <SessionHeader
        session={session}
        project={project.data}
        messageCount={messageCount}
        isProcessing={isProcessing}
        step={step}
        onProcess={() => void process()}
        onRate={(rating) => void rate(rating)}
        onSync={() => void queueForUpload(sessionId)}
        onViewChanges={() => openTab('changes')}
      />
      {/* Wraps on a narrow window rather than widening the page. */}
      <div role="tablist" className="flex flex-wrap items-end gap-1 border-b border-base-300">
        <TabButton id="transcript" current={tab} onOpen={openTab} title="Transcript" />
        {phaseAnalysis && <TabButton id="phase-timeline" current={tab} onOpen={openTab} title="Timeline" />}
        <TabButton id="metrics" current={tab} onOpen={openTab} title="Metrics" />
        {cwd && (
          <TabButton id="context" current={tab} onOpen={openTab} title="Context">
            {tab !== 'context' && contextStats.data && contextStats.data.count > 0 && (
              <span className="rounded bg-base-300 px-1.5 text-xs" data-testid="context-size-badge">
                {contextSizeLabel(contextStats.data.size)}
              </span>
            )}
          </TabButton>
        )}
        {hasTodos && <TabButton id="todos" current={tab} onOpen={openTab} title="Todos" />}
        {cwd && firstCommitHash && (
          <TabButton id="changes" current={tab} onOpen={openTab} title={newChanges ? 'New changes detected' : 'Changes'}>
            {tab !== 'changes' && gitStats.data && (
              <>
                {gitStats.data.additions > 0 && <span className="rounded bg-success px-1.5 text-xs text-success-content">+{gitStats.data.additions}</span>}
                {gitStats.data.deletions > 0 && <span className="rounded bg-error px-1.5 text-xs text-error-content">-{gitStats.data.deletions}</span>}
              </>
            )}
            {tab !== 'changes' && newChanges && <span ref={keepInStep} className="size-2 animate-pulse rounded-full bg-warning" aria-hidden />}
          </TabButton>
        )}
        <span className="ml-auto flex items-center gap-1">
          {/* The active tab's own controls. */}
          <span ref={setTabControls} className="flex items-center" />
          <TabButton id="raw-jsonl" current={tab} onOpen={openTab} title={rawTitle(validation.status)} iconOnly>
            <FileCode className={`size-4 ${VALIDATION_COLOURS[validation.status]}`} aria-hidden />
          </TabButton>
        </span>
      </div>
      <ErrorBoundary what={`The ${TAB_NAMES[tab]} tab`} resetKey={tab}>
        {tab === 'transcript' && <TranscriptContent content={content} controlsIn={tabControls} />}
        {tab === 'phase-timeline' && phaseAnalysis && <PhaseTimelineView analysis={phaseAnalysis} />}
        {tab === 'metrics' && (
          <MetricsTab
            metrics={metrics}
            loading={metricsLoading}
            onProcessSession={session.aiModelSummary || session.aiModelQualityScore !== null ? undefined : () => void process()}
            isProcessing={isProcessing}
            aiSummary={session.aiModelSummary}
            aiQualityScore={session.aiModelQualityScore}
            aiMetadata={aiMetadata}
          />
        )}
        {tab === 'changes' && cwd && firstCommitHash && (
          <ChangesTab
            session={{
              sessionId,
              cwd,
              first_commit_hash: firstCommitHash,
              latest_commit_hash: latestCommitHash,
              session_start_time: millis(session.sessionStartTime),
              session_end_time: millis(session.sessionEndTime),
            }}
            hasPendingChanges={newChanges}
            onRefresh={() => setNewChanges(false)}
          />
        )}
        {tab === 'context' && cwd && <ContextFilesTab session={{ sessionId, cwd }} fileContent={content.raw?.complete ? wholeText(content.raw) : null} />}
        {tab === 'todos' && <TodosTab text={content.raw?.complete ? wholeText(content.raw) : ''} />}
        {tab === 'raw-jsonl' && <RawTab validation={validation} raw={content.raw} loading={content.loading} error={content.error} />}
      </ErrorBoundary>
    </section>
  );
}

const TAB_NAMES: Record<DetailTab, string> = {
  transcript: 'Transcript',
  'phase-timeline': 'Timeline',
  metrics: 'Metrics',
  context: 'Context',
  todos: 'Todos',
  changes: 'Changes',
  'raw-jsonl': 'Raw JSONL',
};
const VALIDATION_COLOURS: Record<ValidationStatus, string> = { unknown: '', loading: '', valid: 'text-success', errors: 'text-error', warnings: 'text-warning' };
const VALIDATION_TITLES: Partial<Record<ValidationStatus, string>> = { valid: ' (Valid)', errors: ' (Validation Errors)', warnings: ' (Validation Warnings)' };
const rawTitle = (status: ValidationStatus) => `Raw JSONL${VALIDATION_TITLES[status] ?? ''}`;

function TabButton({ id, current, onOpen, title, iconOnly = false, children }: { id: DetailTab; current: DetailTab; onOpen: (tab: DetailTab) => void; title: string; iconOnly?: boolean; children?: ReactNode }) {
  const active = id === current;
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      title={title}
      aria-label={iconOnly ? title : undefined}
      data-tab={id}
      onClick={() => onOpen(id)}
      className={`flex items-center gap-1 border-b-2 px-3 py-2 text-sm ${active ? 'border-primary font-semibold text-primary' : 'border-transparent opacity-70 hover:opacity-100'}`}
    >
      {!iconOnly && title}
      {children}
    </button>
  );
}

function TranscriptContent({ content, controlsIn }: { content: ReturnType<typeof useSessionContent>; controlsIn: HTMLElement | null }) {
  const [scrolled, setScrolled] = useState(false);
  useEffect(() => {
    const main = document.querySelector('main');
    const offset = () => Math.max(main?.scrollTop ?? 0, window.scrollY);
    const onScroll = () => setScrolled(offset() > SCROLL_TOP_AFTER_PX);
    main?.addEventListener('scroll', onScroll);
    window.addEventListener('scroll', onScroll);
    return () => {
      main?.removeEventListener('scroll', onScroll);
      window.removeEventListener('scroll', onScroll);
    };
  }, []);
  const transcript = useRef<TranscriptTabHandle>(null);
  const toTop = () => {
    transcript.current?.scrollToTop();
    window.scrollTo({ top: 0, behavior: 'smooth' });
  };
  // The first lines' cards are the first to show only when the list starts with them.
  const ready = content.timeline ?? (readSettings(localStorage).newestFirst ? undefined : content.shownTimeline);
  // A long session's whole timeline takes longer than a frame to draw: as a deferred render, its
  // parts are drawn in separate tasks while the first cards stay in view.
  const timeline = useDeferredValue(ready);
  if (content.error) return <div className="rounded border border-error bg-error/10 p-4 text-error">{`Failed to load session content: ${content.error}`}</div>;
  if (content.loading || !timeline) return <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading transcript" />;
  return (
    <>
      <TranscriptTab ref={transcript} timeline={timeline} controlsIn={controlsIn} />
      {scrolled && (
        <button type="button" title="Scroll to top" aria-label="Scroll to top" onClick={toTop} className="fixed bottom-6 right-6 rounded-full bg-primary p-3 text-primary-content shadow-lg">
          <ArrowUp className="size-5" aria-hidden />
        </button>
      )}
    </>
  );
}
