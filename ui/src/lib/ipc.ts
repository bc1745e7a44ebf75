// The page's only road to the native side. Two transports, one protocol:
//
// Desktop (WebKit window on app://localhost/):
//   invoke: window.webkit.messageHandlers.sessalink.postMessage({ cmd, args }) returns a promise
//           of the reply envelope { ok: true, value } or { ok: false, error } as JSON text; a
//           rejected postMessage rejects with its message.
//   events: the shell calls window.__sessalinkEmit(event, payloadJson) with the payload as JSON text.
//
// Both shells hand over JSON text, and the page parses it here, so that objects keep their members
// in the order the native side wrote them.
//
// Browser (loopback bridge on http://127.0.0.1:<port>/, opened at #token=<token>):
//   invoke: POST /ipc, body { cmd, args }, header "Authorization: Bearer <token>", reply as above.
//   events: EventSource('/events?token=<token>'), each message's data is { event, payload }.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/** A command's failure; its text is the command's error text. */
export class IpcError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'IpcError';
  }

  override toString(): string {
    return this.message;
  }
}

/**
 * The bridge refused the page's token: the address was opened without its `#token=…`, or with the
 * token of an earlier run.
 */
export class BridgeTokenError extends IpcError {
  constructor() {
    super(
      `This page was opened without its access token. Open the address exactly as Sessalink printed it when it started, with its #token=…:\nSessalink is running at ${window.location.origin}/#token=…`,
    );
    this.name = 'BridgeTokenError';
  }
}

type Envelope = { ok: true; value?: unknown } | { ok: false; error?: unknown };

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __sessalinkEmit?: (event: string, payloadJson: string) => void;
  }
}

const TOKEN_KEY = 'sessalink.token';

const handlers = new Map<string, Set<EventHandler>>();
let eventSource: EventSource | null = null;

function desktopHandler(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.sessalink;
}

/** Which shell shows the page: the desktop window, or a browser on the loopback bridge. */
export function runningShell(): 'window' | 'browser' {
  return desktopHandler() ? 'window' : 'browser';
}

/**
 * Moves a `#token=…` fragment of the address into session storage and removes it from the
 * address bar, so that the token survives reloads but never shows in a later location.
 */
export function adoptTokenFromUrl(): void {
  const match = /^#token=([^&]+)/.exec(window.location.hash);
  if (!match) return;
  window.sessionStorage.setItem(TOKEN_KEY, decodeURIComponent(match[1]));
  const { pathname, search } = window.location;
  window.history.replaceState(window.history.state, '', pathname + search);
}

function bridgeToken(): string {
  return window.sessionStorage.getItem(TOKEN_KEY) ?? '';
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error) ?? String(error);
}

function unwrap(reply: unknown): unknown {
  const envelope = (typeof reply === 'string' ? JSON.parse(reply) : reply) as Envelope | null;
  if (envelope === null || typeof envelope !== 'object' || typeof envelope.ok !== 'boolean') {
    throw new IpcError(`Malformed reply: ${errorText(reply)}`);
  }
  if (envelope.ok) return envelope.value ?? null;
  throw new IpcError(errorText(envelope.error ?? 'Unknown error'));
}

async function invokeDesktop(handler: MessageHandler, cmd: string, args: object): Promise<unknown> {
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (error) {
    throw new IpcError(errorText(error));
  }
  return unwrap(reply);
}

// A reply of megabytes (a transcript) is taken in a piece per task as it arrives and decoded once:
// `text()` took it in as one task of 60-90 ms, a stall in the middle of scrolling.
async function readBody(response: Response): Promise<string> {
  if (!response.body) return response.text();
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  let size = 0;
  for (let piece = await reader.read(); !piece.done; piece = await reader.read()) {
    pieces.push(piece.value);
    size += piece.value.length;
  }
  const whole = new Uint8Array(size);
  let offset = 0;
  for (const piece of pieces) {
    whole.set(piece, offset);
    offset += piece.length;
  }
  return new TextDecoder().decode(whole);
}

async function invokeBrowser(cmd: string, args: object): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch('/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${bridgeToken()}` },
      body: JSON.stringify({ cmd, args }),
    });
  } catch (error) {
    throw new IpcError(errorText(error));
  }
  if (response.status === 401) throw new BridgeTokenError();
  const body = await readBody(response);
  let reply: unknown;
  try {
    reply = JSON.parse(body);
  } catch {
    throw new IpcError(body.trim() || `HTTP ${response.status}`);
  }
  return unwrap(reply);
}

/** Calls a native command; resolves to its JSON result (null when it has none). */
export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const handler = desktopHandler();
  const reply = handler ? invokeDesktop(handler, cmd, args) : invokeBrowser(cmd, args);
  return reply as Promise<T>;
}

function dispatch(event: string, payload: unknown): void {
  for (const handler of [...(handlers.get(event) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`Listener for "${event}" failed:`, error);
    }
  }
}

function openEventSource(): void {
  if (eventSource) return;
  eventSource = new EventSource(`/events?token=${encodeURIComponent(bridgeToken())}`);
  eventSource.onmessage = (message: MessageEvent<string>) => {
    try {
      const { event, payload } = JSON.parse(message.data) as { event: string; payload?: unknown };
      dispatch(event, payload ?? null);
    } catch (error) {
      console.error('Malformed event from the bridge:', error);
    }
  };
}

function closeEventSourceWhenUnused(): void {
  if (handlers.size > 0 || !eventSource) return;
  eventSource.close();
  eventSource = null;
}

// Defined up front so that the desktop shell can deliver events from the first moment.
window.__sessalinkEmit = (event, payloadJson) => {
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJson);
  } catch (error) {
    console.error('Malformed event from the window:', error);
    return;
  }
  dispatch(event, payload);
};

/** Delivers every `event` pushed by the native side to `handler` until the returned function is called. */
export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  // A wrapper keeps two listens of the same function independent.
  const entry: EventHandler = (payload) => handler(payload);
  set.add(entry);
  if (!desktopHandler()) openEventSource();
  return () => {
    const current = handlers.get(event);
    if (!current?.delete(entry)) return;
    if (current.size === 0) handlers.delete(event);
    closeEventSourceWhenUnused();
  };
}
