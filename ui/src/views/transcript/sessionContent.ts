// Cached reads of one session: its transcript with parsed messages and timeline, its record,
// and the transcript's validation status. SQL values are always bound as parameters.

import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useState } from 'react';
import { command, type SqlRow } from '../../lib/native';
import { sessionParserRegistry } from '../../transcript/parserRegistry';
import type { ParsedMessage } from '../../transcript/parsedSession';
import { validateTranscriptText, type TranscriptValidationReport } from '../../transcript/validator';
import { displayProcessorRegistry, type Timeline } from './displayProcessors';

export interface SessionContent {
  messages: (Omit<ParsedMessage, 'timestamp'> & { timestamp: string })[];
  timeline: Timeline;
  fileContent: string;
}

export async function fetchSessionContent(sessionId: string, provider: string, filePath: string): Promise<SessionContent> {
  const fileContent = await command('get_session_content', { provider, filePath, sessionId });
  const parser = sessionParserRegistry.getParser(provider);
  if (!parser) throw new Error(`No parser found for provider: ${provider}`);
  const parsed = parser.parseSession(fileContent).messages;
  return {
    messages: parsed.map((message) => ({ ...message, timestamp: message.timestamp.toISOString() })),
    timeline: displayProcessorRegistry.getProcessor(provider).process(parsed),
    fileContent,
  };
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : error ? String(error) : null);

export function useSessionContent(sessionId?: string, provider?: string, filePath?: string) {
  const query = useQuery({
    queryKey: ['session-content', sessionId, provider, filePath],
    enabled: Boolean(sessionId && provider && filePath),
    queryFn: () => {
      if (!sessionId || !provider || !filePath) throw new Error('Missing required parameters');
      return fetchSessionContent(sessionId, provider, filePath);
    },
  });
  return {
    messages: query.data?.messages ?? [],
    timeline: query.data?.timeline,
    fileContent: query.data?.fileContent,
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
  filePath: string;
  fileName: string | null;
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
const num = (value: unknown) => (typeof value === 'number' ? value : null);
const timeText = (value: unknown) => (typeof value === 'number' ? new Date(value).toISOString() : null);

export function toSessionMetadata(row: SqlRow): SessionMetadata {
  return {
    id: String(row.id),
    provider: String(row.provider),
    sessionId: String(row.session_id),
    projectName: text(row.project_name),
    projectId: text(row.project_id),
    filePath: String(row.file_path),
    fileName: text(row.file_name),
    fileSize: num(row.file_size),
    fileHash: text(row.file_hash),
    sessionStartTime: timeText(row.session_start_time),
    sessionEndTime: timeText(row.session_end_time),
    durationMs: num(row.duration_ms),
    processingStatus: text(row.processing_status),
    coreMetricsStatus: text(row.core_metrics_status),
    createdAt: timeText(row.created_at) ?? new Date().toISOString(),
    ...(row.cwd === null || row.cwd === undefined ? {} : { cwd: String(row.cwd) }),
    gitBranch: text(row.git_branch),
    firstCommitHash: text(row.first_commit_hash),
    latestCommitHash: text(row.latest_commit_hash),
    syncedToServer: row.synced_to_server === 1,
    syncedAt: timeText(row.synced_at),
    uploadedAt: timeText(row.uploaded_at),
    serverSessionId: text(row.server_session_id),
    syncFailedReason: text(row.sync_failed_reason),
    aiModelSummary: text(row.ai_model_summary),
    aiModelQualityScore: num(row.ai_model_quality_score),
    aiModelMetadata: text(row.ai_model_metadata),
    aiModelPhaseAnalysis: text(row.ai_model_phase_analysis),
    assessmentRating: text(row.assessment_rating),
  };
}

export async function fetchSessionMetadata(sessionId: string): Promise<SessionMetadata> {
  const rows = await command('execute_sql', {
    sql:
      'SELECT s.*, a.rating AS assessment_rating FROM agent_sessions s ' +
      'LEFT JOIN session_assessments a ON a.session_id = s.session_id WHERE s.session_id = ? LIMIT 1',
    params: [sessionId],
  });
  if (rows.length === 0) throw new Error('Session not found');
  return toSessionMetadata(rows[0]);
}

export function useSessionMetadata(sessionId?: string) {
  return useQuery({ queryKey: ['session-metadata', sessionId], enabled: Boolean(sessionId), queryFn: () => fetchSessionMetadata(requireId(sessionId)) });
}

export type ValidationStatus = 'unknown' | 'loading' | 'valid' | 'warnings' | 'errors';

export function reportStatus(report: TranscriptValidationReport | undefined): ValidationStatus {
  if (!report) return 'unknown';
  if (!report.valid) return 'errors';
  return (report.sessionResult?.warnings.length ?? 0) > 0 ? 'warnings' : 'valid';
}

/** Reads the file afresh on every run, so a file that grew since the tab opened is checked whole. */
export function useTranscriptValidation(filePath?: string, provider?: string, sessionId?: string) {
  const [report, setReport] = useState<TranscriptValidationReport>();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const validate = useCallback(async () => {
    if (!filePath || !provider || !sessionId) return;
    setError(null);
    setRunning(true);
    try {
      const content = await command('get_session_content', { provider, filePath, sessionId });
      setReport(validateTranscriptText(content));
    } catch (failure) {
      console.error('Validation failed:', failure);
      setReport(undefined);
      setError(errorText(failure));
    } finally {
      setRunning(false);
    }
  }, [filePath, provider, sessionId]);

  useEffect(() => {
    void validate();
  }, [validate]);

  return { status: running ? ('loading' as const) : reportStatus(report), result: report, validate, isValidating: running, error };
}

const requireId = (sessionId?: string) => {
  if (!sessionId) throw new Error('Session ID is required');
  return sessionId;
};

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
  const [row] = await command('execute_sql', {
    sql: 'SELECT p.* FROM projects p WHERE p.id = (SELECT project_id FROM agent_sessions WHERE session_id = ?) LIMIT 1',
    params: [sessionId],
  });
  if (!row) return null;
  return {
    id: String(row.id),
    name: String(row.name),
    githubRepo: text(row.github_repo),
    cwd: text(row.cwd),
    type: text(row.type),
    createdAt: timeText(row.created_at) ?? new Date().toISOString(),
    updatedAt: timeText(row.updated_at) ?? new Date().toISOString(),
  };
}

export function useSessionProject(sessionId?: string) {
  return useQuery({ queryKey: ['session-project', sessionId], enabled: Boolean(sessionId), queryFn: () => fetchSessionProject(requireId(sessionId)) });
}

type Stored = string | number | null;

export interface SessionMetricsView {
  createdAt: string;
  usage?: { readWriteRatio: string | null; inputClarityScore: string | null; improvementTips: string[] };
  error?: {
    errorCount: Stored;
    fatalErrors: number;
    recoveryAttempts: number;
    errorTypes: string[];
    lastErrorMessage?: string;
    improvementTips: string[];
  };
  engagement?: { interruptionRate: string | null; sessionLengthMinutes: string | null; totalInterruptions: Stored; improvementTips: string[] };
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
    totalFiles: Stored;
    linesAdded: Stored;
    linesRemoved: Stored;
    linesModified: Stored;
    netLines: Stored;
    linesReadPerChanged: string | null;
    readsPerFile: string | null;
    linesPerMinute: string | null;
    linesPerTool: string | null;
    improvementTips: string[];
  };
  context?: {
    totalInputTokens: Stored;
    totalOutputTokens: Stored;
    totalCacheCreated: Stored;
    totalCacheRead: Stored;
    contextLength: Stored;
    contextWindowSize: Stored;
    contextUtilizationPercent: Stored;
    compactEventCount: Stored;
    avgTokensPerMessage: Stored;
    messagesUntilFirstCompact: Stored;
    compactEventSteps: unknown[];
    improvementTips: unknown[];
  };
}

const stored = (value: unknown): Stored => (typeof value === 'number' || typeof value === 'string' ? value : null);
const decimalText = (value: unknown) => (value === null || value === undefined ? null : String(value));
const count = (value: unknown) => (typeof value === 'number' ? value : 0);
const tips = (value: unknown) => (typeof value === 'string' ? value.split('\n').filter(Boolean) : []);
const commaList = (value: unknown) => (typeof value === 'string' ? value.split(',').filter(Boolean) : []);
const present = (...values: unknown[]) => values.some((value) => value !== null && value !== undefined);

function jsonList(value: unknown): unknown[] {
  if (typeof value !== 'string') return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

export function toSessionMetricsView(row: SqlRow): SessionMetricsView {
  const view: SessionMetricsView = { createdAt: timeText(row.created_at) ?? text(row.created_at) ?? new Date().toISOString() };
  if (present(row.read_write_ratio, row.input_clarity_score))
    view.usage = { readWriteRatio: decimalText(row.read_write_ratio), inputClarityScore: decimalText(row.input_clarity_score), improvementTips: tips(row.usage_improvement_tips) };
  if (present(row.error_count))
    view.error = {
      errorCount: stored(row.error_count),
      fatalErrors: count(row.fatal_errors),
      recoveryAttempts: count(row.recovery_attempts),
      errorTypes: commaList(row.error_types),
      ...(row.last_error_message ? { lastErrorMessage: String(row.last_error_message) } : {}),
      improvementTips: tips(row.error_improvement_tips),
    };
  if (present(row.interruption_rate, row.session_length_minutes))
    view.engagement = {
      interruptionRate: decimalText(row.interruption_rate),
      sessionLengthMinutes: decimalText(row.session_length_minutes),
      totalInterruptions: stored(row.total_interruptions),
      improvementTips: tips(row.engagement_improvement_tips),
    };
  if (present(row.task_success_rate))
    view.quality = {
      taskSuccessRate: decimalText(row.task_success_rate),
      processQualityScore: decimalText(row.process_quality_score),
      iterationCount: count(row.iteration_count),
      exitPlanModeCount: count(row.exit_plan_mode_count),
      todoWriteCount: count(row.todo_write_count),
      overTopAffirmations: count(row.over_top_affirmations),
      usedPlanMode: row.used_plan_mode === 1,
      usedTodoTracking: row.used_todo_tracking === 1,
      overTopAffirmationsPhrases: commaList(row.over_top_affirmations_phrases),
      improvementTips: tips(row.quality_improvement_tips),
    };
  if (present(row.response_latency_ms, row.task_completion_time_ms))
    view.performance = {
      responseLatencyMs: decimalText(row.response_latency_ms),
      taskCompletionTimeMs: decimalText(row.task_completion_time_ms),
      improvementTips: tips(row.performance_improvement_tips),
    };
  if (present(row.git_total_files_changed))
    view.gitDiff = {
      totalFiles: stored(row.git_total_files_changed),
      linesAdded: stored(row.git_lines_added),
      linesRemoved: stored(row.git_lines_removed),
      linesModified: stored(row.git_lines_modified),
      netLines: stored(row.git_net_lines_changed),
      linesReadPerChanged: decimalText(row.git_lines_read_per_line_changed),
      readsPerFile: decimalText(row.git_reads_per_file_changed),
      linesPerMinute: decimalText(row.git_lines_changed_per_minute),
      linesPerTool: decimalText(row.git_lines_changed_per_tool_use),
      improvementTips: tips(row.git_diff_improvement_tips),
    };
  if (present(row.total_input_tokens))
    view.context = {
      totalInputTokens: stored(row.total_input_tokens),
      totalOutputTokens: stored(row.total_output_tokens),
      totalCacheCreated: stored(row.total_cache_created),
      totalCacheRead: stored(row.total_cache_read),
      contextLength: stored(row.context_length),
      contextWindowSize: stored(row.context_window_size),
      contextUtilizationPercent: stored(row.context_utilization_percent),
      compactEventCount: stored(row.compact_event_count),
      avgTokensPerMessage: stored(row.avg_tokens_per_message),
      messagesUntilFirstCompact: stored(row.messages_until_first_compact),
      compactEventSteps: jsonList(row.compact_event_steps),
      improvementTips: jsonList(row.context_improvement_tips),
    };
  return view;
}

export async function fetchSessionMetrics(sessionId: string): Promise<SessionMetricsView | null> {
  const [row] = await command('execute_sql', {
    sql: 'SELECT * FROM session_metrics WHERE session_id = ? ORDER BY created_at DESC LIMIT 1',
    params: [sessionId],
  });
  return row ? toSessionMetricsView(row) : null;
}

export function useSessionMetrics(sessionId?: string) {
  const query = useQuery({ queryKey: ['session-metrics', sessionId], enabled: Boolean(sessionId), queryFn: () => fetchSessionMetrics(requireId(sessionId)) });
  return { metrics: query.data ?? undefined, loading: query.isLoading, error: errorText(query.error) };
}
