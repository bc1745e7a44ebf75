import { useEffect, useState, type ReactNode } from 'react';

export type FirstAnswer = { kind: 'value'; value: unknown } | { kind: 'error'; error: string };

interface Props {
  /** The first call to the native side; the window waits for its answer, whatever it is. */
  start: () => Promise<unknown>;
  children: (answer: FirstAnswer) => ReactNode;
}

export function StartupGate({ start, children }: Props) {
  const [answer, setAnswer] = useState<FirstAnswer | null>(null);

  useEffect(() => {
    let current = true;
    start().then(
      (value) => current && setAnswer({ kind: 'value', value }),
      (error: unknown) => current && setAnswer({ kind: 'error', error: String(error) }),
    );
    return () => {
      current = false;
    };
  }, [start]);

  if (answer) return <>{children(answer)}</>;
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-4 bg-base-100 text-base-content" role="status">
      <div className="size-10 animate-spin rounded-full border-3 border-base-300 border-t-primary" />
      <p>Connecting...</p>
    </div>
  );
}
