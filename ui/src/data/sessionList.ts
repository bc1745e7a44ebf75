// The session list's statement, whole or a part of it, and its rows as list items. Every value of
// the statement is a bound parameter.

import type { SqlValue } from '../lib/native';
import { builtQuery, eachRow, type Row } from './namedQuery';

export type DateFilterOption = 'all' | 'last24hrs' | 'today' | 'yesterday' | 'this-week' | 'last-week' | 'range';

export interface DateFilter {
  option: DateFilterOption;
  /** Calendar dates as year-month-day, for "range" only; a missing bound leaves that side open. */
  range?: { from?: string; to?: string };
}

export interface SessionListItem {
  sessionId: string;
  provider: string;
  filePath: string;
  projectName: string;
  sessionStartTime: string | null;
  sessionEndTime: string | null;
  fileSize: number;
  durationMs: number | null;
  processingStatus: string;
  assessmentStatus: string;
  assessmentRating: string | null;
  aiModelSummary: string | null;
  aiModelQualityScore: number | null;
  syncedToServer: boolean;
  syncFailedReason: string | null;
  cwd: string | null;
  gitBranch: string | null;
  firstCommitHash: string | null;
  latestCommitHash: string | null;
}

const DAY_MS = 86_400_000;

const midnight = (day: Date) => new Date(day.getFullYear(), day.getMonth(), day.getDate());
const daysAfter = (day: Date, days: number) => new Date(day.getFullYear(), day.getMonth(), day.getDate() + days);

function localDay(text: string, endOfDay: boolean): number {
  const [year, month, day] = text.split('-').map(Number);
  return endOfDay ? new Date(year, month - 1, day, 23, 59, 59, 999).getTime() : new Date(year, month - 1, day).getTime();
}

const OPEN = '(s.session_end_time >= ? OR (s.session_end_time IS NULL AND s.session_start_time >= ?))';
const HALF_OPEN =
  '((s.session_end_time >= ? AND s.session_end_time < ?) OR (s.session_end_time IS NULL AND s.session_start_time >= ? AND s.session_start_time < ?))';
const UNTIL = '(s.session_end_time <= ? OR (s.session_end_time IS NULL AND s.session_start_time <= ?))';
const CLOSED =
  '((s.session_end_time >= ? AND s.session_end_time <= ?) OR (s.session_end_time IS NULL AND s.session_start_time >= ? AND s.session_start_time <= ?))';

function rangeCondition(range: DateFilter['range']): { sql: string; params: number[] } | null {
  // An empty field is an open bound (older versions stored it as "").
  const start = range?.from ? localDay(range.from, false) : null;
  const end = range?.to ? localDay(range.to, true) : null;
  if (start !== null && end !== null) return { sql: CLOSED, params: [start, end, start, end] };
  if (start !== null) return { sql: OPEN, params: [start, start] };
  if (end !== null) return { sql: UNTIL, params: [end, end] };
  return null;
}

/** The date window's condition and parameters; a session counts by its end, by its start only while it has none. */
export function dateCondition(filter: DateFilter | undefined, now = new Date()): { sql: string; params: number[] } | null {
  const today = midnight(now);
  // Weeks start on Sunday.
  const sunday = daysAfter(today, -today.getDay());
  const open = (start: number) => ({ sql: OPEN, params: [start, start] });
  const between = (sql: string, start: number, end: number) => ({ sql, params: [start, end, start, end] });
  switch (filter?.option) {
    case 'last24hrs':
      return open(now.getTime() - DAY_MS);
    case 'today':
      return open(today.getTime());
    case 'yesterday':
      return between(HALF_OPEN, daysAfter(today, -1).getTime(), today.getTime());
    case 'this-week':
      return open(sunday.getTime());
    case 'last-week':
      return between(HALF_OPEN, daysAfter(sunday, -7).getTime(), sunday.getTime());
    case 'range':
      return rangeCondition(filter.range);
    default:
      return null;
  }
}

export interface SessionListOptions {
  provider?: string;
  projectId?: string;
  dateFilter?: DateFilter;
}

// Only what a list item is built from: the large text columns (AI metadata, phase analysis) would
// multiply the reply of a long list.
const SELECTED = [
  'session_id',
  'provider',
  'file_path',
  'session_start_time',
  'session_end_time',
  'file_size',
  'duration_ms',
  'processing_status',
  'assessment_status',
  'ai_model_summary',
  'ai_model_quality_score',
  'synced_to_server',
  'sync_failed_reason',
  'cwd',
  'git_branch',
  'first_commit_hash',
  'latest_commit_hash',
] as const;
const LIST_COLUMNS = SELECTED.map((column) => `s.${column}`).join(', ');

/** The columns of a list row: those selected, the project's name and the session's rating. */
const LIST_ROW_COLUMNS = [...SELECTED, 'project_name', 'assessment_rating'] as const;
type ListColumn = (typeof LIST_ROW_COLUMNS)[number];

const LIST_HEAD = `SELECT ${LIST_COLUMNS}, COALESCE(p.name, s.project_name) as project_name, a.rating as assessment_rating`;

/**
 * Which rows of the list a statement reads: a slice, or only the rows of `sessionIds`; `counted`
 * adds the whole list's size to each row as `total_count`.
 */
export interface ListRows {
  limit?: number;
  offset?: number;
  counted?: boolean;
  sessionIds?: readonly string[];
}

/** The list's statement, whole or only `rows` of it; ties in time keep one order, so slices join up. */
export function sessionListQuery(
  { provider, projectId, dateFilter }: SessionListOptions,
  now = new Date(),
  rows?: ListRows,
): { sql: string; params: SqlValue[] } {
  const conditions: string[] = [];
  const params: SqlValue[] = [];
  if (provider) {
    conditions.push('s.provider = ?');
    params.push(provider);
  }
  if (projectId) {
    conditions.push('s.project_id = ?');
    params.push(projectId);
  }
  const window = dateCondition(dateFilter, now);
  if (window) {
    conditions.push(window.sql);
    params.push(...window.params);
  }
  if (rows?.sessionIds) {
    conditions.push(`s.session_id IN (${rows.sessionIds.map(() => '?').join(', ')})`);
    params.push(...rows.sessionIds);
  }
  if (rows?.limit !== undefined) params.push(rows.limit);
  if (rows?.offset) params.push(rows.offset);
  const sql =
    LIST_HEAD +
    (rows?.counted ? ', COUNT(*) OVER () as total_count' : '') +
    ' FROM agent_sessions s LEFT JOIN session_assessments a ON s.session_id = a.session_id LEFT JOIN projects p ON s.project_id = p.id' +
    (conditions.length > 0 ? ` WHERE ${conditions.join(' AND ')}` : '') +
    ' ORDER BY s.session_end_time DESC NULLS LAST, s.session_id' +
    (rows?.limit !== undefined ? ' LIMIT ?' : '') +
    (rows?.offset ? ' OFFSET ?' : '');
  return { sql, params };
}

const isoTime = (value: unknown) => (typeof value === 'number' ? new Date(value).toISOString() : null);
const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);
const nonZero = (value: unknown) => (typeof value === 'number' && value !== 0 ? value : null);

export function toSessionItem(row: Row<ListColumn>): SessionListItem {
  return {
    sessionId: String(row.session_id),
    provider: String(row.provider),
    filePath: String(row.file_path ?? ''),
    projectName: typeof row.project_name === 'string' && row.project_name ? row.project_name : 'Unknown Project',
    sessionStartTime: isoTime(row.session_start_time),
    sessionEndTime: isoTime(row.session_end_time),
    fileSize: typeof row.file_size === 'number' ? row.file_size : 0,
    durationMs: nonZero(row.duration_ms),
    processingStatus: textOrNull(row.processing_status) ?? 'pending',
    assessmentStatus: textOrNull(row.assessment_status) ?? 'not_started',
    assessmentRating: textOrNull(row.assessment_rating),
    aiModelSummary: textOrNull(row.ai_model_summary),
    aiModelQualityScore: nonZero(row.ai_model_quality_score),
    syncedToServer: row.synced_to_server === 1,
    syncFailedReason: textOrNull(row.sync_failed_reason),
    cwd: textOrNull(row.cwd),
    gitBranch: textOrNull(row.git_branch),
    firstCommitHash: textOrNull(row.first_commit_hash),
    latestCommitHash: textOrNull(row.latest_commit_hash),
  };
}

export interface SessionListArgs {
  options: SessionListOptions;
  now: Date;
  rows?: Omit<ListRows, 'counted'>;
}

/** The list's sessions, whole or only some of its rows. */
export const sessionList = builtQuery({
  head: LIST_HEAD,
  columns: LIST_ROW_COLUMNS,
  statement: ({ options, now, rows }: SessionListArgs) => sessionListQuery(options, now, rows),
  decode: eachRow(toSessionItem),
});

/** The list's first `size` sessions, with the whole list's size. */
export const sessionListFirstPage = builtQuery({
  head: `${LIST_HEAD}, COUNT(*) OVER () as total_count`,
  columns: [...LIST_ROW_COLUMNS, 'total_count'],
  statement: ({ options, now, size }: { options: SessionListOptions; now: Date; size: number }) => sessionListQuery(options, now, { limit: size, counted: true }),
  decode: (rows) => {
    const total = rows[0]?.total_count;
    return { sessions: rows.map(toSessionItem), total: typeof total === 'number' ? total : 0 };
  },
});
