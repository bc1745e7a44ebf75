import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { bulkToast, runAllAtOnce, runBulk } from './bulkProcessing';

const sessions = ['a', 'b', 'c'].map((sessionId) => ({ sessionId }));

beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

it.each([
  ['full', true, [2000, 2000]],
  ['full', false, []],
  ['core', true, []],
] as const)('a %s run with AI %s pauses %j between sessions', async (mode, withAi, pauses) => {
  const wait = vi.fn(async (_ms: number) => {});
  const result = await runBulk(sessions, { mode, withAi, cancelled: () => false, onProgress: () => {}, process: async () => {}, wait });
  expect(wait.mock.calls.map(([ms]) => ms)).toEqual(pauses);
  expect(result).toEqual({ successes: 3, failures: 0 });
});

it('cancelling stops before the next session; failures are counted and the run goes on', async () => {
  let cancelled = false;
  const progress: number[] = [];
  const process = vi.fn(async ({ sessionId }: { sessionId: string }) => {
    if (sessionId === 'a') throw new Error('broken');
    cancelled = true;
  });
  const result = await runBulk(sessions, { mode: 'core', withAi: false, cancelled: () => cancelled, onProgress: (at) => progress.push(at), process });
  expect(process).toHaveBeenCalledTimes(2);
  expect(progress).toEqual([1, 2]);
  expect(result).toEqual({ successes: 1, failures: 1 });
  expect(console.error).toHaveBeenCalledWith('Failed to process session a:', expect.any(Error));
});

it('all at once: every session starts together, the progress counts those finished until a cancel, and the ones it leaves count neither way', async () => {
  const controller = new AbortController();
  const ends = new Map<string, () => void>();
  const process = vi.fn(
    ({ sessionId }: { sessionId: string }, signal: AbortSignal) =>
      new Promise<void>((done, fail) => {
        ends.set(sessionId, () => (sessionId === 'a' ? fail(new Error('broken')) : done()));
        if (sessionId === 'left') signal.addEventListener('abort', () => fail(signal.reason));
      }),
  );
  const progress: number[] = [];
  const items = ['a', 'b', 'left', 'in progress'].map((sessionId) => ({ sessionId }));
  const run = runAllAtOnce(items, { signal: controller.signal, onProgress: (finished) => progress.push(finished), process });
  expect(process.mock.calls.map(([{ sessionId }]) => sessionId)).toEqual(['a', 'b', 'left', 'in progress']);
  ends.get('a')!();
  ends.get('b')!();
  await vi.waitFor(() => expect(progress).toEqual([1, 2]));
  controller.abort();
  ends.get('in progress')!();
  expect(await run).toEqual({ successes: 2, failures: 1 });
  expect(progress).toEqual([1, 2]);
  expect(console.error).toHaveBeenCalledTimes(1);
  expect(console.error).toHaveBeenCalledWith('Failed to process session a:', expect.any(Error));
});

it('reports what happened', () => {
  expect(bulkToast('core', { successes: 3, failures: 0 })).toEqual({ type: 'success', message: 'Bulk core metrics complete! 3 sessions processed successfully.' });
  expect(bulkToast('full', { successes: 1, failures: 2 })).toEqual({ type: 'warning', message: 'Bulk full processing complete!\n✓ 1 successful\n✗ 2 failed' });
});
