import { useEffect, useState } from 'react';
import { invoke, listen } from '../lib/ipc';
import type { FirstAnswer } from '../shell/StartupGate';

/** The events the native side pushes to the page. */
export const NATIVE_EVENTS = [
  'config-changed',
  'session-updated',
  'session-synced',
  'session-sync-failed',
  'rescan-progress',
] as const;

interface Received {
  id: number;
  event: string;
  payload: unknown;
}

function describe(answer: FirstAnswer): string {
  return answer.kind === 'value' ? JSON.stringify(answer.value, null, 2) : answer.error;
}

function useNativeEvents(): Received[] {
  const [received, setReceived] = useState<Received[]>([]);
  useEffect(() => {
    let nextId = 0;
    const subscriptions = NATIVE_EVENTS.map((event) =>
      listen(event, (payload) => setReceived((list) => [...list, { id: nextId++, event, payload }])),
    );
    return () => {
      for (const subscription of subscriptions) {
        subscription.then((unlisten) => unlisten(), () => {});
      }
    };
  }, []);
  return received;
}

export function PlaceholderView({ first }: { first: FirstAnswer }) {
  const [answer, setAnswer] = useState(first);
  const received = useNativeEvents();

  const callAgain = () =>
    invoke('load_config_command').then(
      (value) => setAnswer({ kind: 'value', value }),
      (error: unknown) => setAnswer({ kind: 'error', error: String(error) }),
    );

  return (
    <section className="space-y-4 rounded-lg bg-base-100 p-6 shadow">
      <h1 className="text-xl font-semibold">Account settings</h1>
      <pre data-testid="config-answer" data-kind={answer.kind} className={`whitespace-pre-wrap rounded bg-base-200 p-3 ${answer.kind === 'error' ? 'text-error' : ''}`}>
        {describe(answer)}
      </pre>
      <button type="button" onClick={callAgain} className="rounded bg-primary px-3 py-1 text-primary-content">
        Read again
      </button>
      <h2 className="text-lg font-semibold">Events</h2>
      {received.length === 0 ? (
        <p className="text-neutral">No events yet.</p>
      ) : (
        <ul data-testid="event-list" className="space-y-1 font-mono text-sm">
          {received.map(({ id, event, payload }) => (
            <li key={id}>
              {event} {JSON.stringify(payload)}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
