import { afterEach, describe, expect, it, vi } from 'vitest';
import { Bursts, batched } from './bursts';

afterEach(() => vi.useRealTimers());

describe('Bursts', () => {
  it('reacts at once to the first item, then once to everything that came during the reaction and the gap', async () => {
    vi.useFakeTimers();
    const reactions: string[][] = [];
    let finish!: () => void;
    const bursts = new Bursts<string>((items) => {
      reactions.push(items);
      return new Promise<void>((done) => (finish = done));
    }, 1000);
    bursts.add('a');
    expect(reactions).toEqual([['a']]);
    for (const item of ['b', 'c', 'b']) bursts.add(item);
    await vi.advanceTimersByTimeAsync(5000);
    // A slow reaction is never overlapped by the next.
    expect(reactions).toHaveLength(1);
    finish();
    await vi.advanceTimersByTimeAsync(999);
    expect(reactions).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reactions).toEqual([['a'], ['b', 'c']]);
    finish();
    await vi.advanceTimersByTimeAsync(1000);
    bursts.add('d');
    expect(reactions).toEqual([['a'], ['b', 'c'], ['d']]);
  });

  it('a failed reaction is logged and the next burst still gets its own; after stop nothing is handed on', async () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const reactions: number[][] = [];
    const bursts = new Bursts<number>((items) => {
      reactions.push(items);
      if (items.includes(1)) throw new Error('query failed');
    }, 1000);
    bursts.add(1);
    bursts.add(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(error).toHaveBeenCalledWith('Reaction to a burst of changes failed:', expect.any(Error));
    expect(reactions).toEqual([[1], [2]]);
    bursts.add(3);
    bursts.stop();
    await vi.advanceTimersByTimeAsync(5000);
    bursts.add(4);
    expect(reactions).toEqual([[1], [2]]);
  });
});

describe('batched', () => {
  it('answers the first item at once and what was asked meanwhile in one call; a failure fails only its batch', async () => {
    const calls: number[][] = [];
    let finish!: () => void;
    const square = batched(async (items: number[]) => {
      calls.push(items);
      await new Promise<void>((done) => (finish = done));
      if (items.includes(0)) throw new Error('zero');
      return items.map((item) => item * item);
    });
    const first = square(2);
    const later = [square(3), square(0), square(4)];
    expect(calls).toEqual([[2]]);
    finish();
    expect(await first).toBe(4);
    expect(calls).toEqual([[2], [3, 0, 4]]);
    const next = square(5);
    finish();
    expect(await Promise.allSettled(later)).toEqual(Array(3).fill({ status: 'rejected', reason: new Error('zero') }));
    await Promise.resolve();
    finish();
    expect(await next).toBe(25);
    expect(calls).toEqual([[2], [3, 0, 4], [5]]);
  });
});

it('batched with a gap gathers what is asked during the gap after a call into the next', async () => {
  vi.useFakeTimers();
  const calls: string[][] = [];
  const echo = batched(async (items: string[]) => {
    calls.push(items);
    return items;
  }, 500);
  void echo('a');
  await vi.advanceTimersByTimeAsync(100);
  void echo('b');
  await vi.advanceTimersByTimeAsync(300);
  const c = echo('c');
  expect(calls).toEqual([['a']]);
  await vi.advanceTimersByTimeAsync(100);
  expect(await c).toBe('c');
  expect(calls).toEqual([['a'], ['b', 'c']]);
});
