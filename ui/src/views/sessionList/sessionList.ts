// The one session list query of the window, the hooks that keep it and the record of live sessions
// current, and the rating operation that every list shares. Every value of the query is a bound parameter.

import { useQuery, useQueryClient, type Query, type QueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { errorMessage } from '../../lib/errorMessage';
import { useEventBursts } from '../../lib/bursts';
import { command, type SqlRow, type SqlValue } from '../../lib/native';
import { useActiveSessionTracker } from '../../stores/activeSessionStore';
import type { Rating } from '../transcript/RatingControl';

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
const LIST_COLUMNS = [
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
]
  .map((column) => `s.${column}`)
  .join(', ');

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
    `SELECT ${LIST_COLUMNS}, COALESCE(p.name, s.project_name) as project_name, a.rating as assessment_rating` +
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

export function toSessionItem(row: SqlRow): SessionListItem {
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

// Read a slice at a time: each reply is then small enough to take in between two frames, where the
// whole list of 10,000 sessions held the page for a tenth of a second.
const SLICE_ROWS = 2000;

export async function fetchLocalSessions(options: SessionListOptions): Promise<SessionListItem[]> {
  const now = new Date();
  const sessions: SessionListItem[] = [];
  // A session saved between two slices moves the later rows down by one; it is not counted twice.
  const seen = new Set<string>();
  for (let offset = 0; ; offset += SLICE_ROWS) {
    const rows = await command('execute_sql', sessionListQuery(options, now, { limit: SLICE_ROWS, offset }));
    for (const row of rows) {
      const session = toSessionItem(row);
      if (seen.has(session.sessionId)) continue;
      seen.add(session.sessionId);
      sessions.push(session);
    }
    if (rows.length < SLICE_ROWS) break;
  }
  console.log(`[useLocalSessions] Loaded ${sessions.length} sessions from database`);
  return sessions;
}

async function fetchFirstPage(options: SessionListOptions, size: number): Promise<{ sessions: SessionListItem[]; total: number }> {
  const { sql, params } = sessionListQuery(options, new Date(), { limit: size, counted: true });
  const rows = await command('execute_sql', { sql, params });
  const total = rows[0]?.total_count;
  return { sessions: rows.map(toSessionItem), total: typeof total === 'number' ? total : 0 };
}

/**
 * The sessions of the filters. With `firstPage`, a long list draws that many sessions, and knows
 * its count, from a small statement while the whole list is still being read; `complete` tells
 * when `sessions` holds them all.
 */
export function useLocalSessions(options: SessionListOptions & { firstPage?: number } = {}) {
  const { provider, projectId, dateFilter, firstPage } = options;
  const key = ['local-sessions', provider, projectId, dateFilter];
  const queryClient = useQueryClient();
  // Asked before the whole list, so that the bridge answers it first.
  const page = useQuery({
    queryKey: [...key, 'first-page', firstPage],
    queryFn: () => fetchFirstPage({ provider, projectId, dateFilter }, firstPage ?? 0),
    enabled: firstPage !== undefined && queryClient.getQueryData(key) === undefined,
  });
  const query = useQuery({ queryKey: key, queryFn: () => fetchLocalSessions({ provider, projectId, dateFilter }) });
  const sessions = query.data ?? page.data?.sessions;
  const error = query.error ? errorMessage(query.error) : null;
  return {
    sessions: sessions ?? [],
    total: query.data?.length ?? page.data?.total ?? 0,
    complete: query.data !== undefined,
    loading: sessions === undefined && error === null,
    error,
    refresh: query.refetch,
  };
}

/** Marks every session list stale at once. */
export const invalidateLocalSessions = (queryClient: QueryClient) => queryClient.invalidateQueries({ queryKey: ['local-sessions'] });

const endTime = (session: SessionListItem) => (session.sessionEndTime === null ? null : Date.parse(session.sessionEndTime));

/** The statement's order: the latest end first, sessions without an end last, ties by id. */
function listOrder(a: SessionListItem, b: SessionListItem): number {
  const [endA, endB] = [endTime(a), endTime(b)];
  if (endA !== endB) {
    if (endA === null) return 1;
    if (endB === null) return -1;
    return endB - endA;
  }
  return a.sessionId < b.sessionId ? -1 : a.sessionId > b.sessionId ? 1 : 0;
}

/** The list with the sessions of `sessionIds` as `rows` gives them (a session without a row leaves it), in the list's order. */
export function withRows(list: readonly SessionListItem[], sessionIds: readonly string[], rows: readonly SessionListItem[]): SessionListItem[] {
  const readAgain = new Set(sessionIds);
  return [...list.filter((session) => !readAgain.has(session.sessionId)), ...rows].sort(listOrder);
}

// Above this many sessions at once, the whole list is read again: one statement for them all.
const ROWS_READ_AGAIN = 500;

type ListKey = readonly ['local-sessions', string | undefined, string | undefined, DateFilter | undefined];

/**
 * Brings every session list up to date after these sessions changed. A list on view, read whole
 * and not being read, reads only their rows and takes them in at their place: the live sessions'
 * updates read a 350-session list again each second, 180 KB a time. Any other list is marked stale.
 */
export async function refreshSessions(queryClient: QueryClient, sessionIds: readonly string[]): Promise<void> {
  const ids = [...new Set(sessionIds.filter(Boolean))];
  const patchable = (query: Query) =>
    query.queryKey.length === 4 && query.state.data !== undefined && query.state.fetchStatus === 'idle' && query.getObserversCount() > 0;
  const patched = ids.length > 0 && ids.length <= ROWS_READ_AGAIN ? queryClient.getQueryCache().findAll({ queryKey: ['local-sessions'], predicate: patchable }) : [];
  const failed = new Set<Query>();
  await Promise.all([
    ...patched.map((query) => readRowsInto(queryClient, query, ids).catch(() => failed.add(query))),
    queryClient.invalidateQueries({ queryKey: ['local-sessions'], predicate: (query) => !patched.includes(query) }),
  ]);
  if (failed.size > 0) await queryClient.invalidateQueries({ queryKey: ['local-sessions'], predicate: (query) => failed.has(query) });
}

async function readRowsInto(queryClient: QueryClient, query: Query, sessionIds: string[]): Promise<void> {
  const [, provider, projectId, dateFilter] = query.queryKey as ListKey;
  const readSince = query.state.dataUpdatedAt;
  const rows = await command('execute_sql', sessionListQuery({ provider, projectId, dateFilter }, new Date(), { sessionIds }));
  // The list changed meanwhile (a whole read, or another's rows): it is read whole again.
  if (query.state.dataUpdatedAt !== readSince) throw new Error('The list changed while its rows were read');
  queryClient.setQueryData<SessionListItem[]>(query.queryKey, (list) => list && withRows(list, sessionIds, rows.map(toSessionItem)));
}

const CLEANUP_MS = 30_000;

/** Marks sessions live on their events while the view is mounted, and sweeps out the stale ones. */
export function useSessionActivityTracking(): void {
  useEffect(() => {
    const timer = window.setInterval(useActiveSessionTracker.getState().cleanupInactiveSessions, CLEANUP_MS);
    return () => window.clearInterval(timer);
  }, []);
  useEventBursts(['session-updated'], (sessionIds) => useActiveSessionTracker.getState().markSessionsActive(sessionIds.filter(Boolean)));
}

const LIST_EVENTS = ['session-synced', 'session-sync-failed', 'session-updated'] as const;

/** Brings the session lists up to date once for each burst of session events while the view is mounted. */
export function useSessionListEvents(): void {
  const queryClient = useQueryClient();
  useEventBursts(LIST_EVENTS, (sessionIds) => refreshSessions(queryClient, sessionIds));
}

export async function rateSession(queryClient: QueryClient, sessionId: string, rating: Rating): Promise<void> {
  try {
    await command('quick_rate_session', { sessionId, rating });
  } catch (error) {
    console.error('Error saving rating:', error);
    throw error;
  }
  await Promise.all([invalidateLocalSessions(queryClient), queryClient.invalidateQueries({ queryKey: ['session-metadata'] })]);
}
