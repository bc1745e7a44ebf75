// The hooks that keep the window's session lists and the record of live sessions current, and the
// rating operation that every list shares.

import { useQuery, useQueryClient, type Query, type QueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { errorMessage } from '../../lib/errorMessage';
import { useEventBursts } from '../../lib/bursts';
import { command } from '../../lib/native';
import { runQuery } from '../../data/namedQuery';
import { queryKeys, type SessionListKey } from '../../data/queryKeys';
import { sessionList, sessionListFirstPage, type SessionListItem, type SessionListOptions } from '../../data/sessionList';
import { useActiveSessionTracker } from '../../stores/activeSessionStore';
import type { Rating } from '../transcript/RatingControl';

// Read a slice at a time: each reply is then small enough to take in between two frames, where the
// whole list of 10,000 sessions held the page for a tenth of a second.
const SLICE_ROWS = 2000;

export async function fetchLocalSessions(options: SessionListOptions): Promise<SessionListItem[]> {
  const now = new Date();
  const sessions: SessionListItem[] = [];
  // A session saved between two slices moves the later rows down by one; it is not counted twice.
  const seen = new Set<string>();
  for (let offset = 0; ; offset += SLICE_ROWS) {
    const rows = await runQuery(sessionList, { options, now, rows: { limit: SLICE_ROWS, offset } });
    for (const session of rows) {
      if (seen.has(session.sessionId)) continue;
      seen.add(session.sessionId);
      sessions.push(session);
    }
    if (rows.length < SLICE_ROWS) break;
  }
  console.log(`[useLocalSessions] Loaded ${sessions.length} sessions from database`);
  return sessions;
}

const fetchFirstPage = (options: SessionListOptions, size: number) => runQuery(sessionListFirstPage, { options, now: new Date(), size });

/**
 * The sessions of the filters. With `firstPage`, a long list draws that many sessions, and knows
 * its count, from a small statement while the whole list is still being read; `complete` tells
 * when `sessions` holds them all.
 */
export function useLocalSessions(options: SessionListOptions & { firstPage?: number } = {}) {
  const { provider, projectId, dateFilter, firstPage } = options;
  const key = queryKeys.sessionList(provider, projectId, dateFilter);
  const queryClient = useQueryClient();
  // Asked before the whole list, so that the bridge answers it first.
  const page = useQuery({
    queryKey: queryKeys.sessionListFirstPage(provider, projectId, dateFilter, firstPage),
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
export const invalidateLocalSessions = (queryClient: QueryClient) => queryClient.invalidateQueries({ queryKey: queryKeys.sessionLists });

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

/**
 * Brings every session list up to date after these sessions changed. A list on view, read whole
 * and not being read, reads only their rows and takes them in at their place: the live sessions'
 * updates read a 350-session list again each second, 180 KB a time. Any other list is marked stale.
 */
export async function refreshSessions(queryClient: QueryClient, sessionIds: readonly string[]): Promise<void> {
  const ids = [...new Set(sessionIds.filter(Boolean))];
  const patchable = (query: Query) =>
    query.queryKey.length === 4 && query.state.data !== undefined && query.state.fetchStatus === 'idle' && query.getObserversCount() > 0;
  const patched = ids.length > 0 && ids.length <= ROWS_READ_AGAIN ? queryClient.getQueryCache().findAll({ queryKey: queryKeys.sessionLists, predicate: patchable }) : [];
  const failed = new Set<Query>();
  await Promise.all([
    ...patched.map((query) => readRowsInto(queryClient, query, ids).catch(() => failed.add(query))),
    queryClient.invalidateQueries({ queryKey: queryKeys.sessionLists, predicate: (query) => !patched.includes(query) }),
  ]);
  if (failed.size > 0) await queryClient.invalidateQueries({ queryKey: queryKeys.sessionLists, predicate: (query) => failed.has(query) });
}

async function readRowsInto(queryClient: QueryClient, query: Query, sessionIds: string[]): Promise<void> {
  const [, provider, projectId, dateFilter] = query.queryKey as SessionListKey;
  const readSince = query.state.dataUpdatedAt;
  const rows = await runQuery(sessionList, { options: { provider, projectId, dateFilter }, now: new Date(), rows: { sessionIds } });
  // The list changed meanwhile (a whole read, or another's rows): it is read whole again.
  if (query.state.dataUpdatedAt !== readSince) throw new Error('The list changed while its rows were read');
  queryClient.setQueryData<SessionListItem[]>(query.queryKey, (list) => list && withRows(list, sessionIds, rows));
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
  await Promise.all([invalidateLocalSessions(queryClient), queryClient.invalidateQueries({ queryKey: queryKeys.sessionMetadata() })]);
}
