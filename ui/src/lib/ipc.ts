// The page's only road to the native side. Two transports, one protocol:
//
// Desktop (WebKit window on app://localhost/):
//   invoke: window.webkit.messageHandlers.sessalink.postMessage({ cmd, args }) returns a promise
//           of the reply envelope { ok: true, value } or { ok: false, error } as JSON text; a
//           rejected postMessage rejects with its message.
//   unread: POST app://localhost/ipc, as to the bridge below (no token): a worker's own request.
//   events: the shell calls window.__sessalinkEmit(event, payloadJson) with the payload as JSON text.
//
// Both shells hand over JSON text, and the page parses it here (a worker, for a transcript), so that
// objects keep their members in the order the native side wrote them.
//
// Browser (loopback bridge on http://127.0.0.1:<port>/, opened at #token=<token>):
//   invoke: POST /ipc, body { cmd, args }, header "Authorization: Bearer <token>", reply as above;
//           with "Accept: text/plain", a text value comes as the text itself (text/plain), a
//           failure still as the envelope (application/json).
//   events: EventSource('/events?token=<token>'), each message's data is { event, payload }.

import { errorText, IpcError, sendToBridge, unwrap, type BridgeRequest, type UnreadReply } from './ipcReply';

export { BridgeTokenError, IpcError } from './ipcReply';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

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
const reconnectHandlers = new Set<() => void>();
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

async function postToWindow(handler: MessageHandler, cmd: string, args: object): Promise<unknown> {
  try {
    return await handler.postMessage({ cmd, args });
  } catch (error) {
    throw new IpcError(errorText(error));
  }
}

const bridgeRequest = (cmd: string, args: object, background = false, plainText = false): BridgeRequest => ({
  token: bridgeToken(),
  body: JSON.stringify({ cmd, args }),
  ...(background ? { background } : {}),
  ...(plainText ? { plainText } : {}),
});

/** Calls a native command; resolves to its JSON result (null when it has none). `background` work yields to the page's own reads. */
export function invoke<T = unknown>(cmd: string, args: object = {}, background = false): Promise<T> {
  const handler = desktopHandler();
  const reply = handler ? postToWindow(handler, cmd, args).then(unwrap) : sendToBridge(bridgeRequest(cmd, args, background));
  return reply as Promise<T>;
}

/** How a reply left unread is to be asked for. */
export interface UnreadOptions {
  background?: boolean;
  /** The bridge sends a text value as the text itself; only for a reader that needs no envelope (see `readTextReply`). */
  plainText?: boolean;
}

/**
 * Calls a native command and leaves its reply unread, for a worker to read with `readTextReply`: the
 * worker sends the request itself, so that a reply of megabytes is never decoded or parsed on the
 * page's thread.
 */
export async function invokeUnread(cmd: string, args: object = {}, { background = false, plainText = false }: UnreadOptions = {}): Promise<UnreadReply> {
  return { request: bridgeRequest(cmd, args, background, plainText) };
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
  let opened = false;
  // The stream reconnects by itself after a drop; what was emitted meanwhile never arrives.
  eventSource.onopen = () => {
    if (opened) for (const handler of [...reconnectHandlers]) handler();
    opened = true;
  };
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

/** Calls `handler` each time the event stream opens again after a drop, until the returned function is called. */
export function onReconnect(handler: () => void): Unlisten {
  const entry = () => handler();
  reconnectHandlers.add(entry);
  return () => reconnectHandlers.delete(entry);
}
