import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { line, text, transcript } from '../test/canonicalLines';
import { fakeIpcFetch } from '../test/fakeBridge';
import { answerQueries } from '../test/fakeQueries';
import { queryNamed, type QueryName } from '../data/registry';
import { failed, ok } from '../test/render';
import { MetricsDebouncer, inBatches, recomputeSession, sessionRecompute, staleAfterMetrics } from './coreMetricsScheduler';
import { chunked, processSession } from './metricEngine';
import { METRICS_COLUMNS } from '../data/metricsColumns';
import { queryKeys } from '../data/queryKeys';

const CONTENT = transcript([
  line({ uuid: 'u1', type: 'user', at: 0, content: [text('Add a test')] }),
  line({ uuid: 'a1', type: 'assistant', at: 5, content: [text('Done')] }),
]);

type Call = { name?: QueryName; sql: string; params: unknown[] };

const recorded = (args: Record<string, unknown>): Call => ({ name: queryNamed(String(args.sql)), ...(args as Call) });

/** A metrics row's values by column, without its own id and time stamps. */
const valuesOf = (params: unknown[]) => {
  const { id: _id, timestamp: _timestamp, created_at: _createdAt, ...values } = Object.fromEntries(METRICS_COLUMNS.map(([column], at) => [column, params[at]]));
  return values;
};

function fakeDatabase(session: Record<string, unknown> | null, gitDiff: () => ReturnType<typeof ok> | ReturnType<typeof failed> = () => ok([])) {
  const statements: Call[] = [];
  const gitCalls: Record<string, unknown>[] = [];
  const found = () => ok(session ? [session] : []);
  const answer = answerQueries({ sessionGitFields: found, sessionsToMeasure: found });
  const fetchMock = fakeIpcFetch({
    execute_sql: (args) => {
      statements.push(recorded(args));
      return answer(args);
    },
    get_session_git_diff: (args) => {
      gitCalls.push(args);
      return gitDiff();
    },
    get_session_content: () => ok(CONTENT),
  });
  return { statements, gitCalls, fetchMock };
}

let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('processSession', () => {
  it('writes all columns in one replace, then marks the session completed and not synced', async () => {
    const { statements } = fakeDatabase({ cwd: '', first_commit_hash: null });
    const results = await processSession('s1', 'codex', { text: CONTENT });
    const [, insert, update] = statements;
    expect(insert.sql).toMatch(/^INSERT OR REPLACE INTO session_metrics \(id, session_id, provider, timestamp, /);
    expect(insert.params).toHaveLength(63);
    expect(insert.params.slice(1, 3)).toEqual(['s1', 'codex']);
    expect(update.sql).toBe(
      "UPDATE agent_sessions SET core_metrics_status = 'completed', core_metrics_processed_at = ?, synced_to_server = 0 WHERE session_id = ?",
    );
    expect(update.params[1]).toBe('s1');
    expect(results.map((result) => result.metricType)).toContain('performance');
  });

  it.each([
    ['latest commit recorded', { latest_commit_hash: 'bbb', session_end_time: 2000 }, { latestCommitHash: 'bbb', isActive: false, sessionEndTime: 2000 }],
    ['latest commit missing: passed as stored', { latest_commit_hash: null, session_end_time: 0 }, { latestCommitHash: null, isActive: true, sessionEndTime: null }],
  ])('git diff arguments: %s', async (_name, fields, expected) => {
    const { gitCalls } = fakeDatabase({ cwd: '/repo', first_commit_hash: 'aaa', session_start_time: 1000, ...fields });
    await processSession('s1', 'claude-code', { text: CONTENT });
    expect(gitCalls).toEqual([{ cwd: '/repo', firstCommitHash: 'aaa', sessionStartTime: 1000, ...expected }]);
  });

  it('a failing git diff is a warning and the metrics are still written', async () => {
    const { statements } = fakeDatabase({ cwd: '/repo', first_commit_hash: 'aaa' }, () => failed('not a git repository'));
    await processSession('s1', 'claude-code', { text: CONTENT });
    expect(warn).toHaveBeenCalledWith('Failed to fetch git diff for metrics processing:', expect.anything());
    expect(statements.filter((call) => call.name === 'insertMetricsRows')).toHaveLength(1);
  });

  it.each([
    ['claude', CONTENT, 'No processor found for provider: claude'],
    ['codex', '  ', 'Content is empty'],
  ])('%s with rejected input writes nothing', async (provider, content, message) => {
    const { statements } = fakeDatabase({ cwd: '' });
    await expect(processSession('s1', provider, { text: content })).rejects.toThrow(message);
    expect(statements.some((call) => call.name !== 'sessionGitFields')).toBe(false);
    expect(error).toHaveBeenCalledWith('Failed to process session s1:', message);
  });
});

describe('recomputeSession', () => {
  it('reads the transcript from the bridge and writes its metrics row', async () => {
    const { statements } = fakeDatabase({ provider: 'codex', file_path: '/s.jsonl', session_id: 's1', cwd: '', first_commit_hash: null });
    expect(await recomputeSession('s1')).toBe(true);
    // One read of the session's row serves the transcript and the git diff.
    expect(statements.map((call) => call.name)).toEqual(['sessionsToMeasure', 'insertMetricsRows', 'markMetricsCompleted']);
    await processSession('s1', 'codex', { text: CONTENT });
    const [fromBridge, fromText] = statements.filter((call) => call.name === 'insertMetricsRows').map(({ params }) => valuesOf(params));
    expect(fromBridge.session_id).toBe('s1');
    expect(fromBridge.total_user_messages).toBeGreaterThan(0);
    expect(fromBridge).toEqual(fromText);
  });

  it('an unknown session is logged and nothing is written', async () => {
    const { statements } = fakeDatabase(null);
    expect(await recomputeSession('ghost')).toBe(false);
    expect(error).toHaveBeenCalledWith('Session ghost not found in database');
    expect(statements).toHaveLength(1);
  });
});

it.each([
  [queryKeys.sessionList('claude-code', undefined, { option: 'all' }), false],
  [queryKeys.sessionMetrics('s2'), true],
  [queryKeys.sessionMetadata('s1'), true],
  [queryKeys.sessionMetrics('s3'), false],
  [['session-rating', 's1'], false],
  [['projects'], false],
])('new metrics of s1 and s2 make %j stale: %s', (queryKey, stale) => {
  expect(staleAfterMetrics(['s1', 's2'])(queryKey)).toBe(stale);
});

describe('MetricsDebouncer', () => {
  function debouncer(run: (id: string) => Promise<void> = async () => {}) {
    vi.useFakeTimers();
    const runs: string[] = [];
    const subject = new MetricsDebouncer(10_000, async (id) => {
      runs.push(`${id}@${Date.now()}`);
      await run(id);
    });
    return { subject, runs };
  }

  it.each([
    [undefined, 10_000],
    [0, 10_000],
    [3, 3_000],
  ])('quiet period for setting %s is %i ms', (seconds, ms) => {
    expect(MetricsDebouncer.quietPeriodMs(seconds)).toBe(ms);
  });

  it('three updates 2 s apart give one run 10 s after the last; other sessions have their own timer', async () => {
    const { subject, runs } = debouncer();
    vi.setSystemTime(0);
    subject.update('a');
    await vi.advanceTimersByTimeAsync(2000);
    subject.update('a');
    subject.update('b');
    await vi.advanceTimersByTimeAsync(2000);
    subject.update('a');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(runs).toEqual(['b@12000', 'a@14000']);
  });

  it('an update during a slow run gives exactly one more run after it', async () => {
    let finish!: () => void;
    const slow = () => new Promise<void>((done) => (finish = done));
    const { subject, runs } = debouncer(slow);
    vi.setSystemTime(0);
    subject.update('a');
    await vi.advanceTimersByTimeAsync(10_000);
    subject.update('a');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs).toEqual(['a@10000']);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toEqual(['a@10000', 'a@40000']);
    finish();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(runs).toHaveLength(2);
  });

  it('a failing run is logged and the next update still runs; stop cancels pending timers', async () => {
    const { subject, runs } = debouncer(async () => {
      throw new Error('boom');
    });
    subject.update('a');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(error).toHaveBeenCalledWith('Failed to process session a:', expect.any(Error));
    subject.update('a');
    subject.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(runs).toHaveLength(1);
  });
});

describe('inBatches', () => {
  const settled = <T>(value: T, fail: boolean): PromiseSettledResult<T> => (fail ? { status: 'rejected', reason: new Error(String(value)) } : { status: 'fulfilled', value });

  it.each([
    [1, ['a start', 'a end', 'b start', 'b end', 'c start', 'c end']],
    [2, ['a start', 'b start', 'a end', 'b end', 'c start', 'c end']],
  ])('%i at a time: each batch starts when a slot is free, failed or not, in the order given', async (limit, expected) => {
    const log: string[] = [];
    const measure = inBatches<string, string>({ limit }, async ([name]) => {
      log.push(`${name} start`);
      await Promise.resolve();
      log.push(`${name} end`);
      return [settled(name, name === 'b')];
    });
    expect(await Promise.allSettled([measure('a'), measure('b'), measure('c')])).toEqual([
      { status: 'fulfilled', value: 'a' },
      { status: 'rejected', reason: new Error('b') },
      { status: 'fulfilled', value: 'c' },
    ]);
    expect(log).toEqual(expected);
  });

  it('of the waiting items the heaviest starts first, equals in the order given; light ones go together up to the weight and size', async () => {
    const batches: string[][] = [];
    const measure = inBatches<string, string>({ limit: 1, batchWeight: 10, batchSize: 3 }, async (names) => {
      batches.push(names);
      return names.map((name) => settled(name, false));
    });
    const given: [string, number][] = [['first', 1], ['light', 2], ['heavy', 30], ['light again', 2], ['middle', 8], ['tiny', 1], ['tiny too', 1], ['last', 1]];
    expect(await Promise.all(given.map(([name, weight]) => measure(name, weight)))).toEqual(given.map(([name]) => name));
    expect(batches).toEqual([['heavy'], ['middle', 'light'], ['light again', 'first', 'tiny'], ['tiny too', 'last']]);
  });

  it('an item whose signal aborts while it waits is left out with the reason; the others run', async () => {
    const batches: string[][] = [];
    let release = () => {};
    const measure = inBatches<string, string>({ limit: 1 }, async (names) => {
      batches.push(names);
      if (names[0] === 'first') await new Promise<void>((resolve) => (release = resolve));
      return names.map((name) => settled(name, false));
    });
    const controller = new AbortController();
    const runs = Promise.allSettled([measure('first', 3), measure('left', 2, controller.signal), measure('kept', 1)]);
    await vi.waitFor(() => expect(batches).toEqual([['first']]));
    controller.abort();
    release();
    expect(await runs).toEqual([
      { status: 'fulfilled', value: 'first' },
      { status: 'rejected', reason: controller.signal.reason },
      { status: 'fulfilled', value: 'kept' },
    ]);
    expect(batches).toEqual([['first'], ['kept']]);
  });

  it("a batch's own failure fails each of its items", async () => {
    const measure = inBatches<string, string>({ limit: 1, batchWeight: 10, batchSize: 10 }, () => Promise.reject(new Error('worker gone')));
    const runs = await Promise.allSettled([measure('a', 1), measure('b', 1)]);
    expect(runs).toEqual([
      { status: 'rejected', reason: new Error('worker gone') },
      { status: 'rejected', reason: new Error('worker gone') },
    ]);
  });
});

describe('sessionRecompute', () => {
  it('reads the rows of the sessions that arrive together in one statement and writes their metrics rows in one', async () => {
    const rows = ['s1', 's2', 's3'].map((id) => ({ provider: 'codex', file_path: `/${id}.jsonl`, session_id: id, cwd: '', first_commit_hash: null }));
    const statements: Call[] = [];
    const answer = answerQueries({ sessionsToMeasure: (ids) => ok(rows.filter((row) => ids.includes(row.session_id))) });
    fakeIpcFetch({
      execute_sql: (args) => {
        statements.push(recorded(args));
        return answer(args);
      },
      get_session_content: () => ok(CONTENT),
    });
    const recompute = sessionRecompute();
    expect(await Promise.all(['s1', 's2', 'ghost', 's3'].map((id) => recompute(id)))).toEqual([true, true, false, true]);
    expect(statements.map((call) => [call.name, call.params.length])).toEqual([
      ['sessionsToMeasure', 1],
      ['sessionsToMeasure', 3],
      ['insertMetricsRows', 63],
      ['markMetricsCompleted', 2],
      ['insertMetricsRows', 126],
      ['markMetricsCompleted', 3],
    ]);
    const [, , first, , second] = statements;
    const values = [...chunked(first.params, 63), ...chunked(second.params, 63)].map(valuesOf);
    expect(values.map((row) => row.session_id)).toEqual(['s1', 's2', 's3']);
    expect(values[2]).toEqual({ ...values[0], session_id: 's3' });
    expect(statements[5].params.slice(1)).toEqual(['s2', 's3']);
  });

  it('measures small sessions that wait together with one read of their transcripts, each row as when measured alone', async () => {
    const ids = ['s0', 's1', 's2', 's3'];
    const rows = ids.map((id) => ({ provider: 'codex', file_path: `/${id}.jsonl`, file_size: 10, session_id: id, cwd: '', first_commit_hash: null }));
    const inserts: unknown[][] = [];
    const reads: string[][] = [];
    fakeIpcFetch({
      execute_sql: answerQueries({
        insertMetricsRows: (params) => (inserts.push(params), ok([])),
        sessionsToMeasure: (ids) => ok(rows.filter((row) => ids.includes(row.session_id))),
      }),
      get_session_content: (args) => (reads.push([String(args.sessionId)]), ok(CONTENT)),
      get_session_contents: (args) => {
        reads.push(args.sessionIds as string[]);
        return ok((args.filePaths as string[]).map((path) => (path === '/s2.jsonl' ? { error: 'gone' } : { content: CONTENT })));
      },
    });
    // The first session's row is read alone, the others' together while it is.
    const recompute = sessionRecompute({ limit: 1, batchWeight: 100, batchSize: 10 });
    expect(await Promise.allSettled(ids.map((id) => recompute(id)))).toEqual([
      { status: 'fulfilled', value: true },
      { status: 'fulfilled', value: true },
      { status: 'rejected', reason: new Error('gone') },
      { status: 'fulfilled', value: true },
    ]);
    expect(reads).toEqual([['s0'], ['s1', 's2', 's3']]);
    const written = inserts.flatMap((params) => chunked(params, 63).map(valuesOf));
    expect(written.map((row) => row.session_id)).toEqual(['s0', 's1', 's3']);
    expect(written[1]).toEqual({ ...written[0], session_id: 's1' });
  });
});
