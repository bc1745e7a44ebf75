import { beforeEach, expect, it, vi } from 'vitest';
import { bulkToast, runBulk } from './bulkProcessing';

const sessions = ['a', 'b', 'c'].map((sessionId) => ({ sessionId }));

beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => {}));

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

it('two at once: each lane takes the next session when its own ends, and every session is processed once', async () => {
  const log: string[] = [];
  const ends = new Map<string, () => void>();
  const process = ({ sessionId }: { sessionId: string }) =>
    new Promise<void>((done) => {
      log.push(`${sessionId} start`);
      ends.set(sessionId, () => (log.push(`${sessionId} end`), done()));
    });
  const run = runBulk(sessions, { mode: 'core', withAi: false, cancelled: () => false, onProgress: () => {}, process, atOnce: 2 });
  await vi.waitFor(() => expect(log).toEqual(['a start', 'b start']));
  ends.get('b')!();
  await vi.waitFor(() => expect(log).toEqual(['a start', 'b start', 'b end', 'c start']));
  ends.get('a')!();
  ends.get('c')!();
  expect(await run).toEqual({ successes: 3, failures: 0 });
});

it('reports what happened', () => {
  expect(bulkToast('core', { successes: 3, failures: 0 })).toEqual({ type: 'success', message: 'Bulk core metrics complete! 3 sessions processed successfully.' });
  expect(bulkToast('full', { successes: 1, failures: 2 })).toEqual({ type: 'warning', message: 'Bulk full processing complete!\n✓ 1 successful\n✗ 2 failed' });
});
