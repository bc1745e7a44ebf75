import { useLayoutEffect, useRef, useState } from 'react';

// never[] parameters: every function is one, whatever it takes.
type Handlers = Record<string, (...args: never[]) => unknown>;

/**
 * The same functions on every render, each calling its handler as of the last committed render: a
 * list's cards keep equal props, so the cards already drawn are skipped when the list grows.
 */
export function useStableHandlers<T extends Handlers>(handlers: T): T {
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  const [stable] = useState(() => {
    const calls: Record<string, (...args: unknown[]) => unknown> = {};
    for (const name of Object.keys(handlers)) calls[name] = (...args) => (latest.current[name] as (...args: unknown[]) => unknown)(...args);
    return calls as unknown as T;
  });
  return stable;
}
