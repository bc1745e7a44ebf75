import { vi } from 'vitest';

type Reply = { ok: true; value?: unknown } | { ok: false; error: string };
type Answer = (args: Record<string, unknown>) => Reply | Promise<Reply>;

/** Stands in for the loopback bridge's POST /ipc: answers each command by name. */
export function fakeIpcFetch(answers: Record<string, Answer>) {
  const fetchMock = vi.fn(async (_url: string, init: RequestInit) => {
    const { cmd, args } = JSON.parse(String(init.body)) as { cmd: string; args: Record<string, unknown> };
    const answer = answers[cmd];
    const reply: Reply = answer ? await answer(args) : { ok: false, error: `Unknown command: ${cmd}` };
    // As the bridge does: a text value as the text itself to a request for plain text.
    if (reply.ok && typeof reply.value === 'string' && new Headers(init.headers).get('Accept') === 'text/plain') {
      return new Response(reply.value, { status: 200, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
    }
    return new Response(JSON.stringify(reply), { status: 200, headers: { 'Content-Type': 'application/json; charset=utf-8' } });
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

/**
 * A reply still to be read, as a worker gets it: the request of a command that `fakeIpcFetch` answers
 * with `reply` itself when given `echoReply`.
 */
export function unreadReply(reply: Reply, plainText = false) {
  return { request: { token: 't', body: JSON.stringify({ cmd: 'echo_reply', args: reply }), ...(plainText ? { plainText } : {}) } };
}

export const echoReply = { echo_reply: (args: Record<string, unknown>) => args as Reply };

/** Stands in for the bridge's /events stream. */
export class FakeEventSource {
  static instances: FakeEventSource[] = [];
  onmessage: ((message: MessageEvent<string>) => void) | null = null;
  onopen: ((event: Event) => void) | null = null;
  closed = false;

  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
  }

  push(event: string, payload: unknown) {
    this.onmessage?.(new MessageEvent('message', { data: JSON.stringify({ event, payload }) }));
  }

  close() {
    this.closed = true;
  }

  /** The stream answered, at first or again after a drop. */
  answer() {
    this.onopen?.(new Event('open'));
  }

  static install() {
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
  }

  static open(): FakeEventSource[] {
    return FakeEventSource.instances.filter((source) => !source.closed);
  }
}
