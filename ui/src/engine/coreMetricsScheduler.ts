// Recomputes a session's core metrics once its updates have been quiet for a while.

import { background } from '../lib/native';
import { delayOrDefault } from '../stores/configStore';
import { GIT_FIELDS, processSession } from './metricEngine';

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
 * Runs the tasks given to it, at most `limit` at a time, starting them in the order given. A burst
 * of sessions after a scan would otherwise take every connection to the native side and hold the
 * page's own reads behind it.
 */
export function atMost(limit: number): <T>(task: () => Promise<T>) => Promise<T> {
  const waiting: (() => void)[] = [];
  let running = 0;
  const startNext = () => {
    if (running >= limit) return;
    const start = waiting.shift();
    if (!start) return;
    running += 1;
    start();
  };
  return (task) =>
    new Promise((resolve, reject) => {
      waiting.push(() =>
        task()
          .then(resolve, reject)
          .finally(() => {
            running -= 1;
            startNext();
          }),
      );
      startNext();
    });
}

export const STALE_QUERY_KEYS = (sessionId: string) => [['local-sessions'], ['session-metrics', sessionId], ['session-metadata', sessionId]];

/** What the new metrics of these sessions make stale: the session lists once, and each session's own views. */
export const staleQueryKeys = (sessionIds: string[]) => [['local-sessions'], ...sessionIds.flatMap((sessionId) => STALE_QUERY_KEYS(sessionId).slice(1))];

/** Reads the session's transcript and recomputes its metrics; gives false when the session is unknown. */
export async function recomputeSession(sessionId: string): Promise<boolean> {
  const [row] = await background.command('execute_sql', {
    sql: `SELECT provider, file_path, session_id, core_metrics_status, ${GIT_FIELDS} FROM agent_sessions WHERE session_id = ? LIMIT 1`,
    params: [sessionId],
  });
  if (!row) {
    console.error(`Session ${sessionId} not found in database`);
    return false;
  }
  const provider = String(row.provider);
  const id = String(row.session_id);
  const transcript = await background.commandUnread('get_session_content', { provider, filePath: String(row.file_path), sessionId: id });
  // One read of the row serves the git diff too: every call to the bridge costs the page's thread.
  await processSession(id, provider, transcript, 'local', row);
  return true;
}
