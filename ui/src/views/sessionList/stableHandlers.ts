import { useLayoutEffect, useMemo, useRef } from 'react';

type Handlers = Record<string, (...args: any[]) => unknown>;

/**
 * The same functions on every render, each calling its handler as of the last committed render: a
 * list's cards keep equal props, so the cards already drawn are skipped when the list grows.
 */
export function useStableHandlers<T extends Handlers>(handlers: T): T {
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  return useMemo(
    () =>
      Object.fromEntries(
        Object.keys(latest.current).map((name) => [name, (...args: unknown[]) => latest.current[name](...args)]),
      ) as T,
    [],
  );
}
