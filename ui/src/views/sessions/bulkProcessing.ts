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
  /** How many items are processed at once. */
  atOnce?: number;
}

export interface BulkResult {
  successes: number;
  failures: number;
}

const sleep = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

/**
 * Processes the items in order, `atOnce` at a time, until cancelled; a failure is counted and the
 * run goes on. The progress is the position of the item last started.
 */
export async function runBulk<T extends { sessionId: string }>(items: T[], options: BulkOptions<T>): Promise<BulkResult> {
  const { mode, withAi, cancelled, onProgress, process, wait = sleep, atOnce = 1 } = options;
  const result = { successes: 0, failures: 0 };
  let next = 0;
  const lane = async () => {
    while (next < items.length && !cancelled()) {
      const index = next++;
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
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(atOnce, items.length)) }, lane));
  return result;
}

export function bulkToast(mode: ProcessingMode, { successes, failures }: BulkResult): { type: 'success' | 'warning'; message: string } {
  const words = mode === 'core' ? 'core metrics' : 'full processing';
  if (failures > 0) return { type: 'warning', message: `Bulk ${words} complete!\n✓ ${successes} successful\n✗ ${failures} failed` };
  return { type: 'success', message: `Bulk ${words} complete! ${successes} sessions processed successfully.` };
}
