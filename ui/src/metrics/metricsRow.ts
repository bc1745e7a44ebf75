// One session's row of session_metrics, built from the metric results.

import { isRecord } from '../transcript/jsonLines';
import type { MetricResult, Metrics } from './metricProcessor';

export type SqlType = 'TEXT' | 'INTEGER' | 'REAL';

/** Every column of session_metrics, in the order the statement writes them. */
export const METRICS_COLUMNS: readonly (readonly [string, SqlType])[] = [
  ['id', 'TEXT'],
  ['session_id', 'TEXT'],
  ['provider', 'TEXT'],
  ['timestamp', 'INTEGER'],
  ['response_latency_ms', 'REAL'],
  ['task_completion_time_ms', 'REAL'],
  ['performance_total_responses', 'INTEGER'],
  ['read_write_ratio', 'REAL'],
  ['input_clarity_score', 'REAL'],
  ['read_operations', 'INTEGER'],
  ['write_operations', 'INTEGER'],
  ['total_user_messages', 'INTEGER'],
  ['error_count', 'INTEGER'],
  ['error_types', 'TEXT'],
  ['last_error_message', 'TEXT'],
  ['recovery_attempts', 'INTEGER'],
  ['fatal_errors', 'INTEGER'],
  ['interruption_rate', 'REAL'],
  ['session_length_minutes', 'REAL'],
  ['total_interruptions', 'INTEGER'],
  ['engagement_total_responses', 'INTEGER'],
  ['task_success_rate', 'REAL'],
  ['iteration_count', 'INTEGER'],
  ['process_quality_score', 'REAL'],
  ['used_plan_mode', 'INTEGER'],
  ['used_todo_tracking', 'INTEGER'],
  ['over_top_affirmations', 'INTEGER'],
  ['successful_operations', 'INTEGER'],
  ['total_operations', 'INTEGER'],
  ['exit_plan_mode_count', 'INTEGER'],
  ['todo_write_count', 'INTEGER'],
  ['over_top_affirmations_phrases', 'TEXT'],
  ['usage_improvement_tips', 'TEXT'],
  ['error_improvement_tips', 'TEXT'],
  ['engagement_improvement_tips', 'TEXT'],
  ['quality_improvement_tips', 'TEXT'],
  ['performance_improvement_tips', 'TEXT'],
  ['improvement_tips', 'TEXT'],
  ['custom_metrics', 'TEXT'],
  ['git_total_files_changed', 'INTEGER'],
  ['git_lines_added', 'INTEGER'],
  ['git_lines_removed', 'INTEGER'],
  ['git_lines_modified', 'INTEGER'],
  ['git_net_lines_changed', 'INTEGER'],
  ['git_lines_read_per_line_changed', 'REAL'],
  ['git_reads_per_file_changed', 'REAL'],
  ['git_lines_changed_per_minute', 'REAL'],
  ['git_lines_changed_per_tool_use', 'REAL'],
  ['total_lines_read', 'INTEGER'],
  ['git_diff_improvement_tips', 'TEXT'],
  ['total_input_tokens', 'INTEGER'],
  ['total_output_tokens', 'INTEGER'],
  ['total_cache_created', 'INTEGER'],
  ['total_cache_read', 'INTEGER'],
  ['context_length', 'INTEGER'],
  ['context_window_size', 'INTEGER'],
  ['context_utilization_percent', 'REAL'],
  ['compact_event_count', 'INTEGER'],
  ['compact_event_steps', 'TEXT'],
  ['avg_tokens_per_message', 'REAL'],
  ['messages_until_first_compact', 'INTEGER'],
  ['context_improvement_tips', 'TEXT'],
  ['created_at', 'INTEGER'],
];

export type MetricsRow = Record<string, unknown>;

type Columns = Record<string, unknown>;

const metadataOf = (metrics: Metrics) => (isRecord(metrics.metadata) ? metrics.metadata : undefined);

function joined(list: unknown, separator: string): string | undefined {
  return Array.isArray(list) ? list.join(separator) : undefined;
}

/** The family's tips joined with line feeds; absent without a metadata object. */
function tips(metrics: Metrics): string | undefined {
  const metadata = metadataOf(metrics);
  return metadata ? (joined(metadata.improvement_tips, '\n') ?? '') : undefined;
}

function pick(source: Metrics | undefined, keys: string[]): Columns {
  return Object.fromEntries(keys.map((key) => [key, source?.[key]]));
}

const flag = (value: unknown) => (value === true ? 1 : 0);

const FAMILY_COLUMNS: Record<string, (metrics: Metrics) => Columns> = {
  performance: (m) => ({
    ...pick(m, ['response_latency_ms', 'task_completion_time_ms']),
    performance_total_responses: metadataOf(m)?.total_responses,
    performance_improvement_tips: tips(m),
  }),
  usage: (m) => ({
    ...pick(m, ['read_write_ratio', 'input_clarity_score']),
    ...pick(metadataOf(m), ['read_operations', 'write_operations', 'total_user_messages']),
    usage_improvement_tips: tips(m),
  }),
  error: (m) => ({
    ...pick(m, ['error_count', 'last_error_message', 'recovery_attempts', 'fatal_errors']),
    error_types: joined(m.error_types, ','),
    error_improvement_tips: tips(m),
  }),
  engagement: (m) => ({
    ...pick(m, ['interruption_rate', 'session_length_minutes', 'total_interruptions']),
    engagement_total_responses: metadataOf(m)?.total_responses,
    engagement_improvement_tips: tips(m),
  }),
  quality: (m) => {
    const metadata = metadataOf(m);
    return {
      ...pick(m, ['task_success_rate', 'iteration_count', 'process_quality_score', 'over_top_affirmations']),
      used_plan_mode: flag(m.used_plan_mode),
      used_todo_tracking: flag(m.used_todo_tracking),
      ...pick(metadata, ['successful_operations', 'total_operations', 'exit_plan_mode_count', 'todo_write_count']),
      over_top_affirmations_phrases: joined(metadata?.over_top_affirmations_phrases, ','),
      quality_improvement_tips: tips(m),
      improvement_tips: tips(m),
    };
  },
  'git-diff': (m) => ({
    ...pick(m, [
      'git_total_files_changed',
      'git_lines_added',
      'git_lines_removed',
      'git_lines_modified',
      'git_net_lines_changed',
      'git_lines_read_per_line_changed',
      'git_reads_per_file_changed',
      'git_lines_changed_per_minute',
      'git_lines_changed_per_tool_use',
      'total_lines_read',
    ]),
    git_diff_improvement_tips: tips(m),
  }),
  'context-management': (m) =>
    pick(m, [
      'total_input_tokens',
      'total_output_tokens',
      'total_cache_created',
      'total_cache_read',
      'context_length',
      'context_window_size',
      'context_utilization_percent',
      'compact_event_count',
      'compact_event_steps',
      'avg_tokens_per_message',
      'messages_until_first_compact',
      'context_improvement_tips',
    ]),
};

/** Every column in order; a value that no result gave is null. */
export function buildMetricsRow(sessionId: string, providerId: string, results: MetricResult[]): MetricsRow {
  const filled: Columns = { id: crypto.randomUUID(), session_id: sessionId, provider: providerId, timestamp: Date.now() };
  for (const result of results) Object.assign(filled, FAMILY_COLUMNS[result.metricType]?.(result.metrics));
  filled.custom_metrics = null;
  filled.created_at = Date.now();
  return Object.fromEntries(METRICS_COLUMNS.map(([column]) => [column, filled[column] ?? null]));
}
