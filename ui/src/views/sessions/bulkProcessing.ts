import type { ProcessingMode } from '../processing/ProcessingModeDialog';

export const AI_PAUSE_MS = 2000;

export interface BulkOptions<T> {
  mode: ProcessingMode;
  withAi: boolean;
  cancelled: () => boolean;
  onProgress: (position: number) => void;
  process: (item: T) => Promise<void>;
  /** The pause between AI runs, so that the vendor's rate limits are kept. */
  wait?: (ms: number) => Promise<void>;
}

export interface BulkResult {
  successes: number;
  failures: number;
}

const sleep = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

/**
 * Processes the items one at a time, in order, until cancelled; a failure is counted and the run
 * goes on. The progress is the position of the item last started.
 */
export async function runBulk<T extends { sessionId: string }>(items: T[], options: BulkOptions<T>): Promise<BulkResult> {
  const { mode, withAi, cancelled, onProgress, process, wait = sleep } = options;
  const result = { successes: 0, failures: 0 };
  for (let index = 0; index < items.length && !cancelled(); index++) {
    const item = items[index];
    onProgress(index + 1);
    try {
      await process(item);
      result.successes += 1;
      if (mode === 'full' && withAi && index < items.length - 1) await wait(AI_PAUSE_MS);
    } catch (error) {
      console.error(`Failed to process session ${item.sessionId}:`, error);
      result.failures += 1;
    }
  }
  return result;
}

/**
 * Processes every item at once, for a `process` that queues the work itself (the metrics engine
 * measures the longest transcripts first and small ones together, so that its workers never wait);
 * the progress is the number of items finished, until `signal` aborts. An item not yet begun then
 * ends with the signal's reason and is counted neither way.
 */
export async function runAllAtOnce<T extends { sessionId: string }>(
  items: T[],
  { signal, onProgress, process }: { signal: AbortSignal; onProgress: (finished: number) => void; process: (item: T, signal: AbortSignal) => Promise<void> },
): Promise<BulkResult> {
  const result = { successes: 0, failures: 0 };
  await Promise.all(
    items.map(async (item) => {
      try {
        await process(item, signal);
        result.successes += 1;
      } catch (error) {
        if (signal.aborted && error === signal.reason) return;
        console.error(`Failed to process session ${item.sessionId}:`, error);
        result.failures += 1;
      }
      if (!signal.aborted) onProgress(result.successes + result.failures);
    }),
  );
  return result;
}

export function bulkToast(mode: ProcessingMode, { successes, failures }: BulkResult): { type: 'success' | 'warning'; message: string } {
  const words = mode === 'core' ? 'core metrics' : 'full processing';
  if (failures > 0) return { type: 'warning', message: `Bulk ${words} complete!\n✓ ${successes} successful\n✗ ${failures} failed` };
  return { type: 'success', message: `Bulk ${words} complete! ${successes} sessions processed successfully.` };
}
