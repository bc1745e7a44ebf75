import { QueryClient, QueryObserver } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../../test/fakeBridge';
import { ok, sentCommands } from '../../test/render';
import { useActiveSessionTracker } from '../../stores/activeSessionStore';
import { fetchLocalSessions, refreshSessions, withRows } from './sessionList';
import { dateCondition, sessionListQuery, toSessionItem, type DateFilter, type SessionListItem } from '../../data/sessionList';
import { queryKeys } from '../../data/queryKeys';

// Wednesday 13 March 2024, 15:30 local time.
const NOW = new Date(2024, 2, 13, 15, 30);
const at = (day: number, hour = 0, minute = 0, second = 0, ms = 0) => new Date(2024, 2, day, hour, minute, second, ms).getTime();

/** Whether a session with these times falls in the window, as the statement's condition decides. */
function inWindow(filter: DateFilter, start: number, end: number | null, now = NOW): boolean {
  const condition = dateCondition(filter, now);
  if (!condition) return true;
  const [t0, t1] = condition.params;
  const closed = condition.sql.includes('<=');
  const time = end ?? start;
  if (condition.params.length === 2) return condition.sql.includes('>=') ? time >= t0 : time <= t0;
  return time >= t0 && (closed ? time <= t1 : time < t1);
}

describe('date windows on a Wednesday', () => {
  it.each<[string, DateFilter, number, number | null, boolean]>([
    ['started yesterday, ended today: today', { option: 'today' }, at(12, 23), at(13, 0, 10), true],
    ['started yesterday, ended today: not yesterday', { option: 'yesterday' }, at(12, 23), at(13, 0, 10), false],
    ['ended just before midnight: yesterday', { option: 'yesterday' }, at(12, 9), at(12, 23, 59, 59, 999), true],
    ['running, started 25 hours ago: not last 24 hrs', { option: 'last24hrs' }, NOW.getTime() - 25 * 3_600_000, null, false],
    ['running, started 23 hours ago: last 24 hrs', { option: 'last24hrs' }, NOW.getTime() - 23 * 3_600_000, null, true],
    ['ended Sunday morning: this week', { option: 'this-week' }, at(10, 1), at(10, 2), true],
    ['ended Saturday night: last week', { option: 'last-week' }, at(9, 22), at(9, 23), true],
    ['ended Saturday night: not this week', { option: 'this-week' }, at(9, 22), at(9, 23), false],
    ['ended the Sunday before last week: not last week', { option: 'last-week' }, at(2, 22), at(2, 23), false],
    ['ended last Sunday morning: last week', { option: 'last-week' }, at(3, 0), at(3, 1), true],
    ['a one-day range includes its last millisecond', { option: 'range', range: { from: '2024-03-10', to: '2024-03-10' } }, at(10, 23), at(10, 23, 59, 59, 999), true],
    ['a one-day range ends at the next midnight', { option: 'range', range: { from: '2024-03-10', to: '2024-03-10' } }, at(10, 23), at(11), false],
    ['a one-day range starts at its midnight', { option: 'range', range: { from: '2024-03-10', to: '2024-03-10' } }, at(9, 23), at(10), true],
    // A cleared field is an open bound, whether left out or stored as "" by an earlier version.
    ['a range from a day: long after it', { option: 'range', range: { from: '2024-03-10' } }, at(12), at(13), true],
    ['a range from a day: before it', { option: 'range', range: { from: '2024-03-10', to: '' } }, at(8), at(9, 23), false],
    ['a range to a day: long before it', { option: 'range', range: { from: '', to: '2024-03-10' } }, at(1), at(2), true],
    ['a range to a day: after it', { option: 'range', range: { to: '2024-03-10' } }, at(10, 23), at(11), false],
  ])('%s', (_name, filter, start, end, expected) => expect(inWindow(filter, start, end)).toBe(expected));

  it('on a Sunday, last week is the seven days that ended at this morning’s midnight', () => {
    const sunday = new Date(2024, 2, 17, 10);
    expect(dateCondition({ option: 'last-week' }, sunday)?.params).toEqual([at(10), at(17), at(10), at(17)]);
  });

  it('has no condition for all time, nor for a range without dates', () => {
    expect(dateCondition({ option: 'all' }, NOW)).toBeNull();
    expect(dateCondition({ option: 'range' }, NOW)).toBeNull();
    expect(dateCondition({ option: 'range', range: { from: '', to: '' } }, NOW)).toBeNull();
  });
});

it('binds provider, project and date window in that order', () => {
  const { sql, params } = sessionListQuery({ provider: "codex' OR 1=1", projectId: 'p1', dateFilter: { option: 'today' } }, NOW);
  expect(sql).toBe(
    'SELECT s.session_id, s.provider, s.file_path, s.session_start_time, s.session_end_time, s.file_size, s.duration_ms, ' +
      's.processing_status, s.assessment_status, s.ai_model_summary, s.ai_model_quality_score, s.synced_to_server, ' +
      's.sync_failed_reason, s.cwd, s.git_branch, s.first_commit_hash, s.latest_commit_hash, ' +
      'COALESCE(p.name, s.project_name) as project_name, a.rating as assessment_rating FROM agent_sessions s ' +
      'LEFT JOIN session_assessments a ON s.session_id = a.session_id LEFT JOIN projects p ON s.project_id = p.id ' +
      'WHERE s.provider = ? AND s.project_id = ? AND (s.session_end_time >= ? OR (s.session_end_time IS NULL AND s.session_start_time >= ?)) ' +
      'ORDER BY s.session_end_time DESC NULLS LAST, s.session_id',
  );
  expect(params).toEqual(["codex' OR 1=1", 'p1', at(13), at(13)]);
  expect(sessionListQuery({}).sql).not.toContain('WHERE');

  // The first page: the same statement, counting the whole list, its size bound last.
  const whole = sessionListQuery({ provider: 'codex', dateFilter: { option: 'today' } }, NOW).sql;
  const page = sessionListQuery({ provider: 'codex', dateFilter: { option: 'today' } }, NOW, { limit: 50, counted: true });
  expect(page.sql).toBe(whole.replace(' FROM agent_sessions s', ', COUNT(*) OVER () as total_count FROM agent_sessions s').concat(' LIMIT ?'));
  expect(page.params).toEqual(['codex', at(13), at(13), 50]);

  // A later slice: its size, then where it starts.
  const slice = sessionListQuery({ provider: 'codex', dateFilter: { option: 'today' } }, NOW, { limit: 2000, offset: 4000 });
  expect(slice.sql).toBe(`${whole} LIMIT ? OFFSET ?`);
  expect(slice.params).toEqual(['codex', at(13), at(13), 2000, 4000]);
});

it('reads a long list a slice at a time, and a session that moved into the next slice once', async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  const row = (n: number) => ({ session_id: `s${n}`, provider: 'codex', file_path: '/f' });
  const slices = [Array.from({ length: 2000 }, (_, n) => row(n)), [row(1999), row(2000), row(2001)]];
  const fetchMock = fakeIpcFetch({ execute_sql: () => ok(slices.shift() ?? []) });

  const sessions = await fetchLocalSessions({});

  expect(sessions.map(({ sessionId }) => sessionId)).toEqual(Array.from({ length: 2002 }, (_, n) => `s${n}`));
  expect(sentCommands(fetchMock).map(({ args }) => (args as { params: unknown[] }).params)).toEqual([[2000], [2000, 2000]]);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('maps a row with its defaults', () => {
  expect(
    toSessionItem({ session_id: 's1', provider: 'claude-code', file_path: '/f', project_name: null, session_end_time: 0, duration_ms: 0, ai_model_quality_score: 0, synced_to_server: 1 }),
  ).toEqual({
    sessionId: 's1',
    provider: 'claude-code',
    filePath: '/f',
    projectName: 'Unknown Project',
    sessionStartTime: null,
    sessionEndTime: '1970-01-01T00:00:00.000Z',
    fileSize: 0,
    durationMs: null,
    processingStatus: 'pending',
    assessmentStatus: 'not_started',
    assessmentRating: null,
    aiModelSummary: null,
    aiModelQualityScore: null,
    syncedToServer: true,
    syncFailedReason: null,
    cwd: null,
    gitBranch: null,
    firstCommitHash: null,
    latestCommitHash: null,
  });
});

it('an empty database gives an empty list', async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  const fetchMock = fakeIpcFetch({ execute_sql: () => ok([]) });
  await expect(fetchLocalSessions({})).resolves.toEqual([]);
  expect(sentCommands(fetchMock)[0].cmd).toBe('execute_sql');
  expect(console.log).toHaveBeenCalledWith('[useLocalSessions] Loaded 0 sessions from database');
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('active sessions', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    useActiveSessionTracker.getState().clearAllActiveSessions();
  });
  afterEach(() => vi.useRealTimers());

  it('a session updated 119 s ago is live; at 120 s it is not and the sweep removes it', () => {
    const tracker = useActiveSessionTracker.getState();
    tracker.markSessionsActive(['s']);
    vi.advanceTimersByTime(119_000);
    expect(tracker.isSessionActive('s')).toBe(true);
    tracker.cleanupInactiveSessions();
    expect(useActiveSessionTracker.getState().activeSessions).toHaveProperty('s');
    vi.advanceTimersByTime(1_000);
    expect(tracker.isSessionActive('s')).toBe(false);
    tracker.cleanupInactiveSessions();
    expect(useActiveSessionTracker.getState().activeSessions).toEqual({});
  });

  it.each([
    [-60_000, true],
    [60_000, false],
    [-120_000, false],
  ])('without an event, a session whose end lies %i ms from now is live: %s', (offset, live) => {
    expect(useActiveSessionTracker.getState().isSessionActive('s', new Date(NOW.getTime() + offset).toISOString())).toBe(live);
  });

  it('a sweep that removes nothing leaves the store as it was', () => {
    const before = useActiveSessionTracker.getState().activeSessions;
    useActiveSessionTracker.getState().cleanupInactiveSessions();
    expect(useActiveSessionTracker.getState().activeSessions).toBe(before);
  });
});

describe('reading again only the changed sessions of a list', () => {
  const item = (sessionId: string, end: number | null) => toSessionItem({ session_id: sessionId, provider: 'codex', file_path: '/f', session_end_time: end });
  const ids = (list: readonly SessionListItem[]) => list.map(({ sessionId }) => sessionId);

  it('puts each row at its place in the statement\'s order and drops a session without one', () => {
    const list = [item('a', 3000), item('b', 2000), item('c', 1000), item('n', null)];
    const merged = withRows(list, ['b', 'c', 'd', 'e', 'm'], [item('b', 5000), item('d', 2000), item('e', 2000), item('m', null)]);
    expect(ids(merged)).toEqual(['b', 'a', 'd', 'e', 'm', 'n']);
    expect(merged[1]).toBe(list[0]);
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('a list on view reads the rows of the changed sessions alone; a list off view is marked stale', async () => {
    const client = new QueryClient();
    const shownKey = queryKeys.sessionList('codex', undefined, undefined);
    const hiddenKey = queryKeys.sessionList(undefined, undefined, undefined);
    client.setQueryData(shownKey, [item('a', 3000), item('b', 2000)]);
    client.setQueryData(hiddenKey, [item('a', 3000)]);
    const unsubscribe = new QueryObserver(client, { queryKey: shownKey, queryFn: () => [], staleTime: Infinity }).subscribe(() => {});
    const fetchMock = fakeIpcFetch({ execute_sql: () => ok([{ session_id: 'b', provider: 'codex', file_path: '/f', session_end_time: 4000 }]) });

    await refreshSessions(client, ['b', 'b', 'gone']);

    expect(ids(client.getQueryData<SessionListItem[]>(shownKey) ?? [])).toEqual(['b', 'a']);
    const { sql, params } = sentCommands(fetchMock)[0].args as { sql: string; params: unknown[] };
    expect(sentCommands(fetchMock)).toHaveLength(1);
    expect(sql).toContain('s.provider = ? AND s.session_id IN (?, ?)');
    expect(sql).not.toContain('LIMIT');
    expect(params).toEqual(['codex', 'b', 'gone']);
    expect(client.getQueryState(hiddenKey)?.isInvalidated).toBe(true);
    unsubscribe();
  });

  it('a list whose rows cannot be read is read whole again', async () => {
    const client = new QueryClient();
    const key = queryKeys.sessionList(undefined, undefined, undefined);
    client.setQueryData(key, [item('a', 3000)]);
    const unsubscribe = new QueryObserver(client, { queryKey: key, queryFn: () => [item('a', 3000), item('b', 4000)].reverse(), staleTime: Infinity }).subscribe(() => {});
    fakeIpcFetch({ execute_sql: () => ({ ok: false, error: 'database is locked' }) });

    await refreshSessions(client, ['b']);

    expect(ids(client.getQueryData<SessionListItem[]>(key) ?? [])).toEqual(['b', 'a']);
    unsubscribe();
  });
});
