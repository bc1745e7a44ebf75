// Recomputes a session's core metrics once its updates have been quiet for a while.

import { batched } from '../lib/bursts';
import { background } from '../lib/native';
import { runQuery } from '../data/namedQuery';
import { QUERY_SCOPES, queryKeys } from '../data/queryKeys';
import { pendingSessions, sessionsToMeasure, type SessionToMeasure } from '../data/sessionWork';
import { delayOrDefault } from '../stores/configStore';
import type { MetricResult } from '../metrics/metricProcessor';
import { METRICS_WORKERS, measureInBackground } from './backgroundMetrics';
import { chunked, logProcessingFailure, sessionContext, storeMetricsRows } from './metricEngine';
import type { MeasureOutcome, Transcripts } from './metricsComputation';

type Timer = ReturnType<typeof setTimeout>;

/** One quiet-period timer per session; a session's runs never overlap. */
export class MetricsDebouncer {
  private readonly timers = new Map<string, Timer>();
  private readonly inFlight = new Set<string>();
  /** The timer that fired while its session was in flight. */
  private readonly rerun = new Map<string, Timer>();

  constructor(
    private readonly quietMs: number,
    private readonly run: (sessionId: string) => Promise<void>,
  ) {}

  /** The quiet period from the setting in seconds; missing or 0 gives the default. */
  static quietPeriodMs(debounceSeconds: number | null | undefined): number {
    return delayOrDefault(debounceSeconds) * 1000;
  }

  update(sessionId: string): void {
    const pending = this.timers.get(sessionId);
    if (pending !== undefined) clearTimeout(pending);
    const timer = setTimeout(() => this.fire(sessionId, timer), this.quietMs);
    this.timers.set(sessionId, timer);
  }

  /** Cancels every pending timer without running it. */
  stop(): void {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.rerun.clear();
  }

  private fire(sessionId: string, timer: Timer): void {
    // An update that arrived during a run must not be lost: run once more when that run ends.
    if (this.inFlight.has(sessionId)) {
      this.rerun.set(sessionId, timer);
      return;
    }
    void this.start(sessionId, timer);
  }

  private async start(sessionId: string, timer: Timer): Promise<void> {
    this.inFlight.add(sessionId);
    try {
      await this.run(sessionId);
    } catch (error) {
      console.error(`Failed to process session ${sessionId}:`, error);
    } finally {
      this.inFlight.delete(sessionId);
      // A newer update may already have its own timer: keep that one.
      if (this.timers.get(sessionId) === timer) this.timers.delete(sessionId);
      const next = this.rerun.get(sessionId);
      if (next !== undefined) {
        this.rerun.delete(sessionId);
        void this.start(sessionId, next);
      }
    }
  }
}

interface Waiting<T, R> {
  item: T;
  weight: number;
  signal: AbortSignal | undefined;
  resolve: (result: R) => void;
  reject: (error: unknown) => void;
}

/** How a queue takes its items: `batchWeight` 0 runs each alone. */
export interface BatchLimits {
  /** Batches run at once. */
  limit: number;
  /** An item lighter than this goes with the next lighter ones until the batch weighs this much. */
  batchWeight?: number;
  /** The most items of a batch. */
  batchSize?: number;
}

/**
 * Runs the items given to it in batches, at most `limit` batches at a time; of the items waiting,
 * the heaviest starts first, and items of equal weight in the order given. A light item takes the
 * next ones along: each batch costs the page's thread a message and a reply, however little it
 * holds. A burst of sessions after a scan would otherwise take every connection to the native side
 * and hold the page's own reads behind it; and the longest transcripts, begun first, do not end
 * alone after all the others. `run` settles each item of its batch, in order; its own failure fails
 * them all. An item whose signal is aborted before its batch starts is left out and rejected with
 * the signal's reason.
 */
export function inBatches<T, R>(
  { limit, batchWeight = 0, batchSize = 1 }: BatchLimits,
  run: (items: T[]) => Promise<PromiseSettledResult<R>[]>,
): (item: T, weight?: number, signal?: AbortSignal) => Promise<R> {
  const waiting: Waiting<T, R>[] = [];
  let running = 0;
  const dropAborted = () => {
    for (let at = waiting.length - 1; at >= 0; at--) {
      const { signal, reject } = waiting[at];
      if (!signal?.aborted) continue;
      waiting.splice(at, 1);
      reject(signal.reason);
    }
  };
  const takeHeaviest = () => {
    const heaviest = waiting.reduce((best, entry, at) => (entry.weight > waiting[best].weight ? at : best), 0);
    return waiting.splice(heaviest, 1)[0];
  };
  const takeBatch = () => {
    const batch = [takeHeaviest()];
    let weight = batch[0].weight;
    while (waiting.length > 0 && batch.length < batchSize && weight < batchWeight) {
      const next = takeHeaviest();
      batch.push(next);
      weight += next.weight;
    }
    return batch;
  };
  const startNext = () => {
    dropAborted();
    if (running >= limit || waiting.length === 0) return;
    const batch = takeBatch();
    running += 1;
    run(batch.map(({ item }) => item))
      .then(
        (settled) => batch.forEach(({ resolve, reject }, at) => (settled[at].status === 'fulfilled' ? resolve(settled[at].value) : reject(settled[at].reason))),
        (error: unknown) => batch.forEach(({ reject }) => reject(error)),
      )
      .finally(() => {
        running -= 1;
        startNext();
      });
  };
  return (item, weight = 0, signal) =>
    new Promise((resolve, reject) => {
      waiting.push({ item, weight, signal, resolve, reject });
      // Items given in one go wait for each other, so that the heaviest is known before any starts.
      queueMicrotask(startNext);
    });
}

export const STALE_QUERY_KEYS = (sessionId: string) => [queryKeys.sessionLists, queryKeys.sessionMetrics(sessionId), queryKeys.sessionMetadata(sessionId)];

/**
 * Whether the new metrics of these sessions make a query stale: each session's own views (the
 * session lists take the sessions' rows in their own refresh). One pass over the queries serves a
 * thousand sessions.
 */
export function staleAfterMetrics(sessionIds: string[]): (queryKey: readonly unknown[]) => boolean {
  const measured = new Set(sessionIds);
  return ([scope, sessionId]) => (scope === QUERY_SCOPES.sessionMetrics || scope === QUERY_SCOPES.sessionMetadata) && measured.has(sessionId as string);
}

// The largest number of sessions one statement asks for, well below SQLite's parameter limit.
const SESSIONS_PER_READ = 500;
// Every call to the bridge costs the page's thread some milliseconds however small it is: the
// metrics rows of the sessions measured within this pause are written together.
const WRITE_GAP_MS = 500;

/**
 * The sessions with a transcript whose core metrics wait: those that changed while no page
 * listened (closed, or its event stream dropped) had their events missed.
 */
export const pendingSessionIds = () => runQuery(pendingSessions, []);

/** The rows of these sessions, in their order (undefined for an unknown one), read in a few statements. */
async function sessionRows(sessionIds: string[]): Promise<(SessionToMeasure | undefined)[]> {
  const byId = new Map<string, SessionToMeasure>();
  for (const chunk of chunked(sessionIds, SESSIONS_PER_READ)) {
    for (const row of await runQuery(sessionsToMeasure, chunk)) byId.set(row.sessionId, row);
  }
  return sessionIds.map((sessionId) => byId.get(sessionId));
}

/** How the engine measures: a batch per worker, small transcripts many to a batch. */
export const ENGINE_BATCHES: BatchLimits = { limit: METRICS_WORKERS, batchWeight: 4 * 1024 * 1024, batchSize: 64 };

const settledOf = (outcome: MeasureOutcome): PromiseSettledResult<MetricResult[]> =>
  'error' in outcome ? { status: 'rejected', reason: new Error(outcome.error) } : { status: 'fulfilled', value: outcome.results };

/** The transcripts of these rows: a lone one read as it arrives, several in one call. */
async function transcriptsOf(rows: SessionToMeasure[]): Promise<Transcripts> {
  const [row] = rows;
  if (rows.length === 1) {
    return { each: [await background.commandUnread('get_session_content', { provider: row.provider, filePath: row.filePath, sessionId: row.sessionId })] };
  }
  const filePaths = rows.map((each) => each.filePath);
  return { together: await background.commandUnread('get_session_contents', { filePaths, sessionIds: rows.map((each) => each.sessionId) }) };
}

/** The sessions of these rows measured by one worker, which reads their transcripts itself; each settles on its own. */
async function measureRows(rows: SessionToMeasure[]): Promise<PromiseSettledResult<MetricResult[]>[]> {
  // One read of the row serves the git diff too: every call to the bridge costs the page's thread.
  const prepared = await Promise.allSettled(rows.map((row) => sessionContext(row.sessionId, row.provider, 'local', row.git)));
  const ready = rows.filter((_, at) => prepared[at].status === 'fulfilled');
  const contexts = prepared.flatMap((session) => (session.status === 'fulfilled' ? [session.value] : []));
  const outcomes = ready.length > 0 ? await measureInBackground(contexts, await transcriptsOf(ready)) : [];
  let next = 0;
  return prepared.map((session) => (session.status === 'rejected' ? session : settledOf(outcomes[next++])));
}

/**
 * Gives the function that reads a session's transcript and recomputes its metrics, giving false when
 * the session is unknown. The reads of the sessions' rows and the writes of their metrics rows are
 * made together for the sessions that arrive meanwhile; only the measuring waits its turn, heaviest
 * transcript first and small ones together, so that the workers never wait on the database. A
 * session still waiting for its turn when `signal` aborts is not measured: its promise rejects with
 * the signal's reason.
 */
export function sessionRecompute(limits: BatchLimits = { limit: Infinity }): (sessionId: string, signal?: AbortSignal) => Promise<boolean> {
  const rowOf = batched(sessionRows);
  const store = batched(storeMetricsRows, WRITE_GAP_MS);
  const measure = inBatches(limits, measureRows);
  return async (sessionId, signal) => {
    const row = await rowOf(sessionId);
    if (!row) {
      console.error(`Session ${sessionId} not found in database`);
      return false;
    }
    const { provider: providerId, sessionId: id } = row;
    try {
      const results = await measure(row, row.fileSize, signal);
      await store({ sessionId: id, providerId, results });
    } catch (error) {
      if (!signal?.aborted || error !== signal.reason) logProcessingFailure(id, error);
      throw error;
    }
    return true;
  };
}

/** Reads the session's transcript and recomputes its metrics; gives false when the session is unknown. */
export const recomputeSession = (sessionId: string) => sessionRecompute()(sessionId);
