// How the Metrics tab writes and colours one value.

type Direction = 'lower-is-better' | 'higher-is-better';

export const METRIC_THRESHOLDS: Record<string, { direction: Direction; excellent: number; warning: number }> = {
  'read-write-ratio': { direction: 'lower-is-better', excellent: 2, warning: 5 },
  'input-clarity-score': { direction: 'higher-is-better', excellent: 40, warning: 20 },
  'interruption-rate': { direction: 'lower-is-better', excellent: 20, warning: 40 },
  'total-interruptions': { direction: 'lower-is-better', excellent: 2, warning: 5 },
  affirmations: { direction: 'lower-is-better', excellent: 5, warning: 10 },
  'session-length': { direction: 'lower-is-better', excellent: 30, warning: 60 },
  'response-latency': { direction: 'lower-is-better', excellent: 5000, warning: 15000 },
  'task-completion-time': { direction: 'lower-is-better', excellent: 600000, warning: 1800000 },
  'task-success-rate': { direction: 'higher-is-better', excellent: 80, warning: 60 },
  'process-quality-score': { direction: 'higher-is-better', excellent: 70, warning: 50 },
  'iteration-count': { direction: 'lower-is-better', excellent: 5, warning: 10 },
  'error-count': { direction: 'lower-is-better', excellent: 2, warning: 5 },
  'fatal-errors': { direction: 'lower-is-better', excellent: 0, warning: 1 },
  'recovery-attempts': { direction: 'lower-is-better', excellent: 1, warning: 3 },
  'context-utilization': { direction: 'lower-is-better', excellent: 60, warning: 80 },
  'compaction-events': { direction: 'lower-is-better', excellent: 0, warning: 1 },
  'lines-read-per-changed': { direction: 'lower-is-better', excellent: 10, warning: 30 },
  'reads-per-file': { direction: 'lower-is-better', excellent: 3, warning: 10 },
  'lines-per-minute': { direction: 'higher-is-better', excellent: 5, warning: 2 },
  'lines-per-tool': { direction: 'higher-is-better', excellent: 10, warning: 5 },
};

export type MetricValue = number | string | null | undefined;

const asNumber = (value: MetricValue) => {
  if (value === null || value === undefined || value === '') return null;
  const number = Number(value);
  return Number.isFinite(number) ? number : null;
};

export function metricColorClass(metricId: string | undefined, value: MetricValue): string {
  const threshold = metricId ? METRIC_THRESHOLDS[metricId] : undefined;
  const number = asNumber(value);
  if (!threshold || number === null) return 'text-base-content';
  const { direction, excellent, warning } = threshold;
  const better = (a: number, b: number) => (direction === 'lower-is-better' ? a <= b : a >= b);
  if (better(number, excellent)) return 'text-success';
  return better(number, warning) ? 'text-warning' : 'text-error';
}

export function formatMetricDuration(ms: number): string {
  if (ms < 1000) return `${ms}ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)}s`;
  if (ms < 3600000) return `${(ms / 60000).toFixed(1)}m`;
  return `${(ms / 3600000).toFixed(1)}h`;
}

export type MetricFormat = 'number' | 'percentage' | 'duration';

export function formatMetricValue(value: MetricValue, format: MetricFormat = 'number'): string {
  const number = asNumber(value);
  if (number === null) return value === null || value === undefined || value === '' ? 'N/A' : String(value);
  if (format === 'duration') return formatMetricDuration(number);
  if (format === 'percentage') return `${number.toFixed(1)}%`;
  return number.toLocaleString(undefined, { maximumFractionDigits: 3 });
}
