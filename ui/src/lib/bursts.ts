// A thousand row changes arrive as a thousand events; the page's reaction to them (a query, a
// render) is made once for what arrived together, not once an event.
import { useEffect, useRef } from 'react';
import { onEvent, type EventName, type Events } from './native';

/** The pause between two reactions to a burst: the page reacts at most once in it. */
export const BURST_GAP_MS = 1000;

/**
 * Gathers items and hands them on in batches: the first at once, each later one when the reaction
 * to the one before has ended and the gap has passed, with everything that came meanwhile (each
 * item once). A reaction never overlaps the one before, so that a slow query is not aborted by the next.
 */
export class Bursts<T> {
  private gathered = new Set<T>();
  private reacting = false;
  private stopped = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly react: (items: T[]) => unknown,
    private readonly gapMs = BURST_GAP_MS,
  ) {}

  add(item: T): void {
    if (this.stopped) return;
    this.gathered.add(item);
    if (!this.reacting) void this.reactToGathered();
  }

  /** Drops what was gathered; nothing is handed on any more. */
  stop(): void {
    this.stopped = true;
    this.gathered.clear();
    clearTimeout(this.timer);
  }

  private async reactToGathered(): Promise<void> {
    this.reacting = true;
    while (this.gathered.size > 0 && !this.stopped) {
      const items = [...this.gathered];
      this.gathered.clear();
      try {
        await this.react(items);
      } catch (error) {
        console.error('Reaction to a burst of changes failed:', error);
      }
      await new Promise((resolve) => (this.timer = setTimeout(resolve, this.gapMs)));
    }
    this.reacting = false;
  }
}

/** Reacts to the payloads of `events` in bursts while the component is mounted; the newest `react` is called. */
export function useEventBursts<E extends EventName>(events: readonly E[], react: (payloads: Events[E][]) => unknown): void {
  const latest = useRef(react);
  useEffect(() => {
    latest.current = react;
  });
  const names = events.join(' ');
  useEffect(() => {
    const bursts = new Bursts<Events[E]>((payloads) => latest.current(payloads));
    const subscriptions = names.split(' ').map((name) => onEvent(name as E, (payload) => bursts.add(payload)));
    return () => {
      bursts.stop();
      subscriptions.forEach((subscription) => void subscription.then((unlisten) => unlisten()));
    };
  }, [names]);
}

interface Asked<T, R> {
  item: T;
  resolve: (result: R) => void;
  reject: (error: unknown) => void;
}

/**
 * One call for many callers: the first item is answered at once, and the items asked for while a
 * call runs, and for `gapMs` after it, are answered together by the next. `answer` gives one result
 * per item, in their order; its failure fails every item of its batch.
 */
export function batched<T, R>(answer: (items: T[]) => Promise<R[]>, gapMs = 0): (item: T) => Promise<R> {
  let asked: Asked<T, R>[] = [];
  let answering = false;
  const answerAsked = async () => {
    answering = true;
    while (asked.length > 0) {
      const batch = asked;
      asked = [];
      try {
        const results = await answer(batch.map(({ item }) => item));
        batch.forEach(({ resolve }, at) => resolve(results[at]));
      } catch (error) {
        batch.forEach(({ reject }) => reject(error));
      }
      if (gapMs > 0) await new Promise((resolve) => setTimeout(resolve, gapMs));
    }
    answering = false;
  };
  return (item) =>
    new Promise<R>((resolve, reject) => {
      asked.push({ item, resolve, reject });
      if (!answering) void answerAsked();
    });
}
