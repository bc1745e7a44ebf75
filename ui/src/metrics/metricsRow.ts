// One session's row of session_metrics, built from the metric results.

import { isRecord } from '../transcript/jsonLines';
import type { MetricResult, Metrics } from './metricProcessor';
import { METRICS_COLUMNS, type MetricsColumn, type MetricsRow } from '../data/metricsColumns';

type Columns = Partial<MetricsRow>;

const metadataOf = (metrics: Metrics) => (isRecord(metrics.metadata) ? metrics.metadata : undefined);

function joined(list: unknown, separator: string): string | undefined {
  return Array.isArray(list) ? list.join(separator) : undefined;
}

/** The family's tips joined with line feeds; absent without a metadata object. */
function tips(metrics: Metrics): string | undefined {
  const metadata = metadataOf(metrics);
  return metadata ? (joined(metadata.improvement_tips, '\n') ?? '') : undefined;
}

function pick(source: Metrics | undefined, keys: MetricsColumn[]): Columns {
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
  return Object.fromEntries(METRICS_COLUMNS.map(([column]) => [column, filled[column] ?? null])) as MetricsRow;
}
