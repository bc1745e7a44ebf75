// The half of the transport that needs no window: sending a command over the loopback bridge and
// reading a reply envelope. Workers use it too, so that a reply of megabytes is decoded and parsed
// off the page's thread.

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
      `This page was opened without its access token. Open the address exactly as Sessalink printed it when it started, with its #token=…:\nSessalink is running at ${globalThis.location.origin}/#token=…`,
    );
    this.name = 'BridgeTokenError';
  }
}

/** One command for the loopback bridge, ready to be sent from the page or a worker. */
export interface BridgeRequest {
  token: string;
  body: string;
}

type Envelope = { ok: true; value?: unknown } | { ok: false; error?: unknown };

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error) ?? String(error);
}

/** The value of a reply envelope, given as an object or as its JSON text; throws its error. */
export function unwrap(reply: unknown): unknown {
  const envelope = (typeof reply === 'string' ? JSON.parse(reply) : reply) as Envelope | null;
  if (envelope === null || typeof envelope !== 'object' || typeof envelope.ok !== 'boolean') {
    throw new IpcError(`Malformed reply: ${errorText(reply)}`);
  }
  if (envelope.ok) return envelope.value ?? null;
  throw new IpcError(errorText(envelope.error ?? 'Unknown error'));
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

/** Sends the command to the bridge; resolves to its value. */
export async function sendToBridge({ token, body }: BridgeRequest): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch('/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body,
    });
  } catch (error) {
    throw new IpcError(errorText(error));
  }
  if (response.status === 401) throw new BridgeTokenError();
  const text = await readBody(response);
  let reply: unknown;
  try {
    reply = JSON.parse(text);
  } catch {
    throw new IpcError(text.trim() || `HTTP ${response.status}`);
  }
  return unwrap(reply);
}

/**
 * A command's reply before it is read: the desktop window's envelope as it came, or the request a
 * worker sends to the bridge itself.
 */
export type UnreadReply = { reply: unknown } | { request: BridgeRequest };

export function readReply(unread: UnreadReply): Promise<unknown> {
  if ('request' in unread) return sendToBridge(unread.request);
  return Promise.resolve().then(() => unwrap(unread.reply));
}
