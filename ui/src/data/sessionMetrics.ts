// The statement that writes session_metrics rows and the newest row of a session as the views show
// it: both name the columns through METRICS_COLUMNS.

import type { SqlValue } from '../lib/native';
import { builtQuery, firstRow, fixedQuery, ignoreRows, type Row, type Statement } from './namedQuery';
import { number, text, timeOrNow } from './cells';
import { METRICS_COLUMNS, type MetricsColumn, type MetricsRow } from './metricsColumns';

const COLUMN_NAMES = METRICS_COLUMNS.map(([column]) => column);
const ROW_PLACEHOLDERS = `(${COLUMN_NAMES.map(() => '?').join(', ')})`;
const INSERT_HEAD = `INSERT OR REPLACE INTO session_metrics (${COLUMN_NAMES.join(', ')}) VALUES `;

/** Writes these rows, each replacing the session's row it had. */
export const insertMetricsRows = builtQuery({
  head: INSERT_HEAD,
  background: true,
  statement: (rows: MetricsRow[]): Statement => ({
    sql: INSERT_HEAD + Array(rows.length).fill(ROW_PLACEHOLDERS).join(', '),
    params: rows.flatMap((row) => COLUMN_NAMES.map((column) => (row[column] ?? null) as SqlValue)),
  }),
  decode: ignoreRows,
});

const MARK_HEAD = "UPDATE agent_sessions SET core_metrics_status = 'completed', core_metrics_processed_at = ?, synced_to_server = 0 WHERE session_id ";

/** Marks the sessions' core metrics completed at `at` and the sessions not synced. */
export const markMetricsCompleted = builtQuery({
  head: MARK_HEAD,
  background: true,
  statement: ({ at, sessionIds }: { at: number; sessionIds: string[] }): Statement => ({
    sql: MARK_HEAD + (sessionIds.length === 1 ? '= ?' : `IN (${sessionIds.map(() => '?').join(', ')})`),
    params: [at, ...sessionIds],
  }),
  decode: ignoreRows,
});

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

export function toSessionMetricsView(row: Row<MetricsColumn>): SessionMetricsView {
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

export const latestSessionMetrics = fixedQuery<[sessionId: string], MetricsColumn, SessionMetricsView | null>(
  'SELECT * FROM session_metrics WHERE session_id = ? ORDER BY created_at DESC LIMIT 1',
  { columns: COLUMN_NAMES, decode: firstRow(toSessionMetricsView) },
);
