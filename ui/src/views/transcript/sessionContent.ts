// Cached reads of one session: its transcript with parsed messages and timeline, its record,
// project and newest metrics row, and the transcript's validation status. SQL values are always bound as parameters.

import { useQuery } from '@tanstack/react-query';
import { useCallback, useState } from 'react';
import { command, commandUnread, type SqlRow } from '../../lib/native';
import { parseInBackground, type ParsedTranscript } from '../../transcript/backgroundParse';
import type { ParsedMessage } from '../../transcript/parsedSession';
import { validateInBackground, type ValidationOutcome } from '../../transcript/backgroundValidation';
import type { RawText } from '../../transcript/rawText';
import type { TranscriptValidationReport } from '../../transcript/validator';
import { displayProcessorRegistry, messageCount, type DisplayMessage, type Timeline } from '../../transcript/displayProcessors';
import type { TodoUpdate } from '../../transcript/todos';

export interface SessionContent {
  messages: (Omit<ParsedMessage, 'timestamp'> & { timestamp: string })[];
  timeline: Timeline;
  raw: RawText;
  todos: TodoUpdate[];
  /** The read's validation, when one was asked for and it is in. */
  validation?: ValidationOutcome;
}

/** A first read before its transcript is parsed whole: its text as it comes, the timeline of its first lines, its validation. */
export interface ReadingContent {
  raw: RawText;
  preview?: Timeline;
  /** The timeline's message count as the parse tells it, before the messages are in. */
  messageCount?: number;
  validation?: ValidationOutcome;
}

const isWhole = (content: SessionContent | ReadingContent | undefined): content is SessionContent => content !== undefined && 'messages' in content;

export async function fetchSessionContent(
  sessionId: string,
  provider: string,
  filePath: string,
  { validate = false, onReading }: { validate?: boolean; onReading?: (content: ReadingContent | SessionContent) => void } = {},
): Promise<SessionContent> {
  const processor = displayProcessorRegistry.getProcessor(provider);
  const reply = await commandUnread('get_session_content', { provider, filePath, sessionId });
  let reading: ReadingContent | undefined;
  const read = (part: Partial<ReadingContent>) => {
    const raw = part.raw ?? reading?.raw;
    if (!raw) return;
    reading = { ...reading, ...part, raw };
    onReading?.(reading);
  };
  // Each slice is made ready for display as it comes: all at once, a long session's messages took the page a long task.
  const stamped: SessionContent['messages'] = [];
  const normalized: DisplayMessage[] = [];
  const take = (messages: ParsedMessage[]) => {
    for (const message of messages) {
      stamped.push({ ...message, timestamp: message.timestamp.toISOString() });
      normalized.push(processor.normalizeMessage(message));
    }
  };
  let whole: SessionContent | undefined;
  const content = (parsed: ParsedTranscript) =>
    (whole ??= {
      messages: stamped,
      timeline: processor.timelineOf(normalized),
      raw: parsed.raw,
      todos: parsed.todos,
    });
  const parsed = await parseInBackground(provider, reply, {
    validate,
    onText: (raw) => read({ raw }),
    onPreview: (messages) => read({ preview: processor.process(messages) }),
    onMessageCount: (messageCount) => read({ messageCount }),
    onMessages: take,
    onValidation: (validation) => read({ validation }),
    onParsed: (transcript) => onReading?.(content(transcript)),
  });
  if (parsed.validation && 'error' in parsed.validation) console.error('Validation failed:', parsed.validation.error);
  return { ...content(parsed), ...(parsed.validation ? { validation: parsed.validation } : {}) };
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : error ? String(error) : null);

/** One session's transcript; with `validate`, its validation too, made where it is read. */
export function useSessionContent(sessionId?: string, provider?: string, filePath?: string, { validate = false } = {}) {
  const query = useQuery<SessionContent | ReadingContent>({
    queryKey: ['session-content', sessionId, provider, filePath, { validate }],
    enabled: Boolean(sessionId && provider && filePath),
    queryFn: ({ client, queryKey }) => {
      if (!sessionId || !provider || !filePath) throw new Error('Missing required parameters');
      // Only a first read shows its parts: a read again keeps the whole transcript and its report in view until the new ones are in.
      const firstRead = !isWhole(client.getQueryData(queryKey));
      return fetchSessionContent(sessionId, provider, filePath, { validate, onReading: firstRead ? (content) => client.setQueryData(queryKey, content) : undefined });
    },
  });
  const whole = isWhole(query.data) ? query.data : undefined;
  return {
    messages: whole?.messages ?? [],
    timeline: whole?.timeline,
    /** The timeline to draw: the whole one, or while a first read is parsed, that of its first lines. */
    shownTimeline: whole?.timeline ?? (query.data as ReadingContent | undefined)?.preview,
    /** The header's count: of the whole timeline, or while it is read, as the parse told it. */
    messageCount: whole ? messageCount(whole.timeline) : (query.data as ReadingContent | undefined)?.messageCount,
    raw: query.data?.raw,
    todos: whole?.todos ?? [],
    validation: query.data?.validation,
    /** Whether a validation of the transcript is still to come: a first read's, or a read again's. */
    validating: validate && query.isFetching && (whole !== undefined || query.data?.validation === undefined),
    loading: query.isLoading,
    error: errorText(query.error),
  };
}

export interface SessionMetadata {
  id: string;
  provider: string;
  sessionId: string;
  projectName: string | null;
  projectId: string | null;
  fileName: string | null;
  filePath: string;
  fileSize: number | null;
  fileHash: string | null;
  sessionStartTime: string | null;
  sessionEndTime: string | null;
  durationMs: number | null;
  processingStatus: string | null;
  coreMetricsStatus: string | null;
  createdAt: string;
  cwd?: string;
  gitBranch: string | null;
  firstCommitHash: string | null;
  latestCommitHash: string | null;
  syncedToServer: boolean;
  syncedAt: string | null;
  uploadedAt: string | null;
  serverSessionId: string | null;
  syncFailedReason: string | null;
  aiModelSummary: string | null;
  aiModelQualityScore: number | null;
  aiModelMetadata: string | null;
  aiModelPhaseAnalysis: string | null;
  assessmentRating: string | null;
}

const text = (value: unknown) => (value === null || value === undefined ? null : String(value));
const number = (value: unknown) => (value === null || value === undefined ? null : Number(value));
/** Epoch milliseconds as RFC 3339 UTC text. */
const time = (value: unknown) => (value === null || value === undefined || value === '' ? null : new Date(Number(value)).toISOString());
const timeOrNow = (value: unknown) => time(value) ?? new Date().toISOString();

export function toSessionMetadata(row: SqlRow): SessionMetadata {
  return {
    id: String(row.id),
    provider: String(row.provider),
    sessionId: String(row.session_id),
    projectName: text(row.project_name),
    projectId: text(row.project_id),
    fileName: text(row.file_name),
    filePath: String(row.file_path),
    fileSize: number(row.file_size),
    fileHash: text(row.file_hash),
    sessionStartTime: time(row.session_start_time),
    sessionEndTime: time(row.session_end_time),
    durationMs: number(row.duration_ms),
    processingStatus: text(row.processing_status),
    coreMetricsStatus: text(row.core_metrics_status),
    createdAt: timeOrNow(row.created_at),
    ...(row.cwd === null || row.cwd === undefined ? {} : { cwd: String(row.cwd) }),
    gitBranch: text(row.git_branch),
    firstCommitHash: text(row.first_commit_hash),
    latestCommitHash: text(row.latest_commit_hash),
    syncedToServer: Number(row.synced_to_server) === 1,
    syncedAt: time(row.synced_at),
    uploadedAt: time(row.uploaded_at),
    serverSessionId: text(row.server_session_id),
    syncFailedReason: text(row.sync_failed_reason),
    aiModelSummary: text(row.ai_model_summary),
    aiModelQualityScore: number(row.ai_model_quality_score),
    aiModelMetadata: text(row.ai_model_metadata),
    aiModelPhaseAnalysis: text(row.ai_model_phase_analysis),
    assessmentRating: text(row.assessment_rating),
  };
}

/** The session's record; null when there is no such row (a missing row is an answer, not a failure to retry). */
export async function fetchSessionMetadata(sessionId: string): Promise<SessionMetadata | null> {
  const rows = await command('execute_sql', {
    sql:
      'SELECT s.*, a.rating AS assessment_rating FROM agent_sessions s ' +
      'LEFT JOIN session_assessments a ON a.session_id = s.session_id WHERE s.session_id = ? LIMIT 1',
    params: [sessionId],
  });
  return rows.length === 0 ? null : toSessionMetadata(rows[0]);
}

const requireId = (sessionId?: string) => {
  if (!sessionId) throw new Error('Session ID is required');
  return sessionId;
};

export function useSessionMetadata(sessionId?: string) {
  return useQuery({
    queryKey: ['session-metadata', sessionId],
    enabled: Boolean(sessionId),
    queryFn: () => fetchSessionMetadata(requireId(sessionId)),
  });
}

export interface SessionProjectInfo {
  id: string;
  name: string;
  githubRepo: string | null;
  cwd: string | null;
  type: string | null;
  createdAt: string;
  updatedAt: string;
}

export async function fetchSessionProject(sessionId: string): Promise<SessionProjectInfo | null> {
  const rows = await command('execute_sql', {
    sql: 'SELECT p.* FROM projects p WHERE p.id = (SELECT s.project_id FROM agent_sessions s WHERE s.session_id = ?) LIMIT 1',
    params: [sessionId],
  });
  if (rows.length === 0) return null;
  const row = rows[0];
  return {
    id: String(row.id),
    name: String(row.name),
    githubRepo: text(row.github_repo),
    cwd: text(row.cwd),
    type: text(row.type),
    createdAt: timeOrNow(row.created_at),
    updatedAt: timeOrNow(row.updated_at),
  };
}

export function useSessionProject(sessionId?: string) {
  return useQuery({
    queryKey: ['session-project', sessionId],
    enabled: Boolean(sessionId),
    queryFn: () => fetchSessionProject(requireId(sessionId)),
  });
}

export interface SessionMetricsView {
  createdAt: string;
  usage?: { readWriteRatio: string | null; inputClarityScore: string | null; improvementTips: string[] };
  error?: {
    errorCount: number;
    fatalErrors: number;
    recoveryAttempts: number;
    errorTypes: string[];
    lastErrorMessage?: string;
    improvementTips: string[];
  };
  engagement?: { interruptionRate: string | null; sessionLengthMinutes: string | null; totalInterruptions: number | null; improvementTips: string[] };
  quality?: {
    taskSuccessRate: string | null;
    processQualityScore: string | null;
    iterationCount: number;
    exitPlanModeCount: number;
    todoWriteCount: number;
    overTopAffirmations: number;
    usedPlanMode: boolean;
    usedTodoTracking: boolean;
    overTopAffirmationsPhrases: string[];
    improvementTips: string[];
  };
  performance?: { responseLatencyMs: string | null; taskCompletionTimeMs: string | null; improvementTips: string[] };
  gitDiff?: {
    totalFiles: number | null;
    linesAdded: number | null;
    linesRemoved: number | null;
    linesModified: number | null;
    netLines: number | null;
    linesReadPerChanged: string | null;
    readsPerFile: string | null;
    linesPerMinute: string | null;
    linesPerTool: string | null;
    improvementTips: string[];
  };
  context?: {
    totalInputTokens: number | null;
    totalOutputTokens: number | null;
    totalCacheCreated: number | null;
    totalCacheRead: number | null;
    contextLength: number | null;
    contextWindowSize: number | null;
    contextUtilizationPercent: number | null;
    compactEventCount: number | null;
    avgTokensPerMessage: number | null;
    messagesUntilFirstCompact: number | null;
    compactEventSteps: number[];
    improvementTips: string[];
  };
}

const isSet = (value: unknown) => value !== null && value !== undefined;
const tips = (value: unknown) => (isSet(value) ? String(value).split('\n').filter((tip) => tip !== '') : []);
const list = (value: unknown) => (isSet(value) && value !== '' ? String(value).split(',') : []);
const count = (value: unknown) => (isSet(value) ? Number(value) : 0);
const jsonList = <T,>(value: unknown): T[] => (isSet(value) ? (JSON.parse(String(value)) as T[]) : []);

export function toSessionMetricsView(row: SqlRow): SessionMetricsView {
  const view: SessionMetricsView = { createdAt: timeOrNow(row.created_at) };
  if (isSet(row.read_write_ratio) || isSet(row.input_clarity_score)) {
    view.usage = { readWriteRatio: text(row.read_write_ratio), inputClarityScore: text(row.input_clarity_score), improvementTips: tips(row.usage_improvement_tips) };
  }
  if (isSet(row.error_count)) {
    view.error = {
      errorCount: Number(row.error_count),
      fatalErrors: count(row.fatal_errors),
      recoveryAttempts: count(row.recovery_attempts),
      errorTypes: list(row.error_types),
      ...(isSet(row.last_error_message) && row.last_error_message !== '' ? { lastErrorMessage: String(row.last_error_message) } : {}),
      improvementTips: tips(row.error_improvement_tips),
    };
  }
  if (isSet(row.interruption_rate) || isSet(row.session_length_minutes)) {
    view.engagement = {
      interruptionRate: text(row.interruption_rate),
      sessionLengthMinutes: text(row.session_length_minutes),
      totalInterruptions: number(row.total_interruptions),
      improvementTips: tips(row.engagement_improvement_tips),
    };
  }
  if (isSet(row.task_success_rate)) {
    view.quality = {
      taskSuccessRate: text(row.task_success_rate),
      processQualityScore: text(row.process_quality_score),
      iterationCount: count(row.iteration_count),
      exitPlanModeCount: count(row.exit_plan_mode_count),
      todoWriteCount: count(row.todo_write_count),
      overTopAffirmations: count(row.over_top_affirmations),
      usedPlanMode: Number(row.used_plan_mode) === 1,
      usedTodoTracking: Number(row.used_todo_tracking) === 1,
      overTopAffirmationsPhrases: list(row.over_top_affirmations_phrases),
      improvementTips: tips(row.quality_improvement_tips),
    };
  }
  if (isSet(row.response_latency_ms) || isSet(row.task_completion_time_ms)) {
    view.performance = {
      responseLatencyMs: text(row.response_latency_ms),
      taskCompletionTimeMs: text(row.task_completion_time_ms),
      improvementTips: tips(row.performance_improvement_tips),
    };
  }
  if (isSet(row.git_total_files_changed)) {
    view.gitDiff = {
      totalFiles: number(row.git_total_files_changed),
      linesAdded: number(row.git_lines_added),
      linesRemoved: number(row.git_lines_removed),
      linesModified: number(row.git_lines_modified),
      netLines: number(row.git_net_lines_changed),
      linesReadPerChanged: text(row.git_lines_read_per_line_changed),
      readsPerFile: text(row.git_reads_per_file_changed),
      linesPerMinute: text(row.git_lines_changed_per_minute),
      linesPerTool: text(row.git_lines_changed_per_tool_use),
      improvementTips: tips(row.git_diff_improvement_tips),
    };
  }
  if (isSet(row.total_input_tokens)) {
    view.context = {
      totalInputTokens: number(row.total_input_tokens),
      totalOutputTokens: number(row.total_output_tokens),
      totalCacheCreated: number(row.total_cache_created),
      totalCacheRead: number(row.total_cache_read),
      contextLength: number(row.context_length),
      contextWindowSize: number(row.context_window_size),
      contextUtilizationPercent: number(row.context_utilization_percent),
      compactEventCount: number(row.compact_event_count),
      avgTokensPerMessage: number(row.avg_tokens_per_message),
      messagesUntilFirstCompact: number(row.messages_until_first_compact),
      compactEventSteps: jsonList<number>(row.compact_event_steps),
      improvementTips: jsonList<string>(row.context_improvement_tips),
    };
  }
  return view;
}

export async function fetchSessionMetrics(sessionId: string): Promise<SessionMetricsView | null> {
  const rows = await command('execute_sql', {
    sql: 'SELECT * FROM session_metrics WHERE session_id = ? ORDER BY created_at DESC LIMIT 1',
    params: [sessionId],
  });
  return rows.length === 0 ? null : toSessionMetricsView(rows[0]);
}

export function useSessionMetrics(sessionId?: string) {
  const query = useQuery({
    queryKey: ['session-metrics', sessionId],
    enabled: Boolean(sessionId),
    queryFn: () => fetchSessionMetrics(requireId(sessionId)),
  });
  return { metrics: query.data ?? null, loading: query.isLoading, error: errorText(query.error) };
}

export interface ProcessingStep {
  name: string;
  description: string;
  percentage: number;
}

/** The step a processing run is at, for its progress display. */
export function useProcessingProgress() {
  const [currentStep, setCurrentStep] = useState<ProcessingStep | null>(null);
  const updateProgress = useCallback((step: ProcessingStep | null) => setCurrentStep(step), []);
  const reset = useCallback(() => setCurrentStep(null), []);
  return { progress: { currentStep, isProcessing: currentStep !== null }, updateProgress, reset };
}

export type ValidationStatus = 'unknown' | 'loading' | 'valid' | 'warnings' | 'errors';

export function reportStatus(report: TranscriptValidationReport | undefined): ValidationStatus {
  if (!report) return 'unknown';
  if (!report.valid) return 'errors';
  return (report.sessionResult?.warnings.length ?? 0) > 0 ? 'warnings' : 'valid';
}

/** A read transcript's validation as `useSessionContent` gives it. */
export interface ReadValidation {
  validation?: ValidationOutcome;
  validating: boolean;
}

interface Revalidation {
  /** Tells the newest run from older ones that end later. */
  run: object;
  /** The read's validation it stands over. */
  over?: ValidationOutcome;
  outcome?: ValidationOutcome;
  running: boolean;
}

/**
 * The validation of the transcript the page read, made where it was read; "Re-validate" reads the
 * file afresh, so a file that grew since is checked whole. A re-validation stands until the page
 * validates a read of its own again; only the newest one sets its report.
 */
export function useTranscriptValidation(read: ReadValidation, filePath?: string, provider?: string, sessionId?: string) {
  const [again, setAgain] = useState<Revalidation>();
  const own = again && again.over === read.validation ? again : undefined;
  const outcome = own ? own.outcome : read.validation;
  const report = outcome && 'report' in outcome ? outcome.report : undefined;

  const validate = useCallback(async () => {
    if (!filePath || !provider || !sessionId) return;
    const run = {};
    const over = read.validation;
    setAgain({ run, over, outcome: report && { report }, running: true });
    let checked: ValidationOutcome;
    try {
      checked = { report: await validateInBackground(await commandUnread('get_session_content', { provider, filePath, sessionId })) };
    } catch (failure) {
      console.error('Validation failed:', failure);
      checked = { error: errorText(failure) ?? 'Unknown error' };
    }
    setAgain((current) => (current?.run === run ? { run, over, outcome: checked, running: false } : current));
  }, [filePath, provider, sessionId, read.validation, report]);

  const running = read.validating || Boolean(own?.running);
  const error = outcome && 'error' in outcome ? outcome.error : null;
  return { status: running ? ('loading' as const) : reportStatus(report), result: report, validate, isValidating: running, error };
}

export type TranscriptValidation = ReturnType<typeof useTranscriptValidation>;
