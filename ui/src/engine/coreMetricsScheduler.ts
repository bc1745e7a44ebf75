// Recomputes a session's core metrics once its updates have been quiet for a while.

import { batched } from '../lib/bursts';
import { background, type SqlRow } from '../lib/native';
import { delayOrDefault } from '../stores/configStore';
import { GIT_FIELDS, chunked, computeSessionMetrics, logProcessingFailure, storeMetricsRows } from './metricEngine';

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

/**
 * Runs the tasks given to it, at most `limit` at a time; of the tasks waiting, the heaviest starts
 * first, and tasks of equal weight in the order given. A burst of sessions after a scan would
 * otherwise take every connection to the native side and hold the page's own reads behind it; and
 * the longest transcripts, begun first, do not end alone after all the others.
 */
export function atMost(limit: number): <T>(task: () => Promise<T>, weight?: number) => Promise<T> {
  const waiting: { start: () => void; weight: number }[] = [];
  let running = 0;
  const startNext = () => {
    if (running >= limit || waiting.length === 0) return;
    const heaviest = waiting.reduce((best, entry, at) => (entry.weight > waiting[best].weight ? at : best), 0);
    const [{ start }] = waiting.splice(heaviest, 1);
    running += 1;
    start();
  };
  return (task, weight = 0) =>
    new Promise((resolve, reject) => {
      waiting.push({
        weight,
        start: () =>
          task()
            .then(resolve, reject)
            .finally(() => {
              running -= 1;
              startNext();
            }),
      });
      startNext();
    });
}

export const STALE_QUERY_KEYS = (sessionId: string) => [['local-sessions'], ['session-metrics', sessionId], ['session-metadata', sessionId]];

/** What the new metrics of these sessions make stale: the session lists once, and each session's own views. */
export const staleQueryKeys = (sessionIds: string[]) => [['local-sessions'], ...sessionIds.flatMap((sessionId) => STALE_QUERY_KEYS(sessionId).slice(1))];

// The largest number of sessions one statement asks for, well below SQLite's parameter limit.
const SESSIONS_PER_READ = 500;
// Every call to the bridge costs the page's thread some milliseconds however small it is: the
// metrics rows of the sessions measured within this pause are written together.
const WRITE_GAP_MS = 500;

/** The rows of these sessions, in their order (undefined for an unknown one), read in a few statements. */
async function sessionRows(sessionIds: string[]): Promise<(SqlRow | undefined)[]> {
  const byId = new Map<string, SqlRow>();
  for (const chunk of chunked(sessionIds, SESSIONS_PER_READ)) {
    const rows = await background.command('execute_sql', {
      sql: `SELECT provider, file_path, file_size, session_id, core_metrics_status, ${GIT_FIELDS} FROM agent_sessions WHERE session_id IN (${chunk.map(() => '?').join(', ')})`,
      params: chunk,
    });
    for (const row of rows) byId.set(String(row.session_id), row);
  }
  return sessionIds.map((sessionId) => byId.get(sessionId));
}

type InTurn = ReturnType<typeof atMost>;

/**
 * Gives the function that reads a session's transcript and recomputes its metrics, giving false when
 * the session is unknown. The reads of the sessions' rows and the writes of their metrics rows are
 * made together for the sessions that arrive meanwhile; only the measuring waits its turn, heaviest
 * transcript first, so that the workers never wait on the database.
 */
export function sessionRecompute(inTurn: InTurn = (task) => task()): (sessionId: string) => Promise<boolean> {
  const rowOf = batched(sessionRows);
  const store = batched(storeMetricsRows, WRITE_GAP_MS);
  return async (sessionId) => {
    const row = await rowOf(sessionId);
    if (!row) {
      console.error(`Session ${sessionId} not found in database`);
      return false;
    }
    const providerId = String(row.provider);
    const id = String(row.session_id);
    try {
      const measure = async () => {
        const transcript = await background.commandUnread('get_session_content', { provider: providerId, filePath: String(row.file_path), sessionId: id });
        // One read of the row serves the git diff too: every call to the bridge costs the page's thread.
        return computeSessionMetrics(id, providerId, transcript, 'local', row);
      };
      const results = await inTurn(measure, Number(row.file_size) || 0);
      await store({ sessionId: id, providerId, results });
    } catch (error) {
      logProcessingFailure(id, error);
      throw error;
    }
    return true;
  };
}

/** Reads the session's transcript and recomputes its metrics; gives false when the session is unknown. */
export const recomputeSession = (sessionId: string) => sessionRecompute()(sessionId);
