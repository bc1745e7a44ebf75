// The half of the transport that needs no window: sending a command over HTTP (to the loopback
// bridge, or to the desktop window's app://) and reading a reply envelope. Workers use it too, so
// that a reply of megabytes is decoded and parsed off the page's thread.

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

/** One command for POST /ipc (the loopback bridge's, or app:// in the window), ready to be sent from the page or a worker. */
export interface BridgeRequest {
  token: string;
  body: string;
  /** Work the page does in the background asks with low priority: the page's own reads go first. */
  background?: boolean;
  /** A text value is asked for as the text itself (`Accept: text/plain`), with nothing to unescape; failures still come as an envelope. */
  plainText?: boolean;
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

async function post({ token, body, background, plainText }: BridgeRequest): Promise<Response> {
  let response: Response;
  try {
    response = await fetch('/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, ...(plainText ? { Accept: 'text/plain' } : {}) },
      body,
      ...(background ? { priority: 'low' as const } : {}),
    });
  } catch (error) {
    throw new IpcError(errorText(error));
  }
  if (response.status === 401) throw new BridgeTokenError();
  return response;
}

/** The value of a reply's body; a body that is no envelope fails with its own text. */
function unwrapBody(text: string, status: number): unknown {
  let reply: unknown;
  try {
    reply = JSON.parse(text);
  } catch {
    throw new IpcError(text.trim() || `HTTP ${status}`);
  }
  return unwrap(reply);
}

/** Sends the command to the bridge; resolves to its value. */
export async function sendToBridge(request: BridgeRequest): Promise<unknown> {
  return readValueReply({ request });
}

/**
 * A command's reply before it is read: the request a worker sends itself (to the bridge, or to the
 * window's app://), or such a request already sent (see `sendEarly`).
 */
export type UnreadReply = { request: BridgeRequest } | SentRequest;

/** A request on its way, its reply still to be read; made only where it is read (a promise cannot be posted). */
interface SentRequest {
  response: Promise<Response>;
  plainText: boolean;
}

/** The whole value of a reply left unread; rejects with the command's failure. */
export async function readValueReply(unread: UnreadReply): Promise<unknown> {
  const response = await ('request' in unread ? post(unread.request) : unread.response);
  return unwrapBody(await readBody(response), response.status);
}

/**
 * Sends the request of a reply now, so that its answer travels while the caller still works on
 * something else; reading the result reads that same reply, or raises its failure.
 */
export function sendEarly(unread: UnreadReply): UnreadReply {
  if (!('request' in unread)) return unread;
  const response = post(unread.request);
  // Raised when the reply is read.
  response.catch(() => undefined);
  return { response, plainText: unread.request.plainText === true };
}

// How the native side writes a reply whose value is text: such a reply is read as it arrives.
const TEXT_HEAD = '{"ok":true,"value":"';
const TEXT_TAIL = '"}';
// A reply is read in slices of this many bytes, however it arrives: the first lines are handed on before the rest is unescaped, and every string made
// on the way is small. Strings of a megabyte took ten times as long a character to make.
const READ_SLICE = 64 * 1024;

/**
 * Where the last escaped line feed (`\n`) of `chunk` ends; -1 when it has none. `before` is the
 * number of backslashes that end the text before the chunk: an even run before an `n` escapes
 * backslashes, not the line feed.
 */
function lineFeedEnd(chunk: string, before: number): number {
  for (let at = chunk.lastIndexOf('\\n'); at >= 0; at = at === 0 ? -1 : chunk.lastIndexOf('\\n', at - 1)) {
    let slashes = 1;
    while (at - slashes >= 0 && chunk[at - slashes] === '\\') slashes += 1;
    if (slashes === at + 1) slashes += before;
    if (slashes % 2 === 1) return at + 2;
  }
  return chunk.startsWith('n') && before % 2 === 1 ? 1 : -1;
}

function trailingBackslashes(chunk: string, before: number): number {
  let slashes = 0;
  while (slashes < chunk.length && chunk[chunk.length - 1 - slashes] === '\\') slashes += 1;
  return slashes === chunk.length ? before + slashes : slashes;
}

const unescapeText = (escaped: string) => JSON.parse(`"${escaped}"`) as string;

/**
 * Reads an envelope of text a chunk at a time and hands the text on in pieces, each ending after
 * one of its line feeds (the last at its end), without ever holding the whole envelope: a
 * transcript's first lines are drawn while the rest still arrives. An envelope written otherwise
 * (a failure, a value that is no text) is read whole.
 */
class TextEnvelopeReader {
  private head = '';
  private streaming: boolean | undefined;
  private pending: string[] = [];
  private backslashes = 0;

  constructor(private readonly onPiece: (piece: string) => void) {}

  push(chunk: string): void {
    if (this.streaming === undefined) {
      this.head += chunk;
      if (this.head.length < TEXT_HEAD.length) return;
      this.streaming = this.head.startsWith(TEXT_HEAD);
      if (!this.streaming) {
        this.pending.push(this.head);
        return;
      }
      chunk = this.head.slice(TEXT_HEAD.length);
    }
    if (!this.streaming) {
      this.pending.push(chunk);
      return;
    }
    const end = lineFeedEnd(chunk, this.backslashes);
    this.backslashes = trailingBackslashes(chunk, this.backslashes);
    if (end < 0) {
      this.pending.push(chunk);
      return;
    }
    this.pending.push(chunk.slice(0, end));
    this.onPiece(unescapeText(this.pending.join('')));
    this.pending = [chunk.slice(end)];
  }

  finish(status: number): void {
    if (this.streaming === undefined) this.pending.push(this.head);
    const rest = this.pending.join('');
    if (this.streaming) {
      if (!rest.endsWith(TEXT_TAIL)) throw new IpcError(`Malformed reply: ${TEXT_HEAD}…${rest.slice(-20)}`);
      this.onPiece(unescapeText(rest.slice(0, -TEXT_TAIL.length)));
      return;
    }
    this.onValue(unwrapBody(rest, status));
  }

  private onValue(value: unknown): void {
    if (typeof value !== 'string') throw new IpcError(`Malformed reply: expected text, got ${errorText(value)}`);
    this.onPiece(value);
  }
}

/** What a reply arrives as: its body's bytes a chunk at a time, then its status. */
export interface ReplyChunks {
  push(chunk: Uint8Array): void;
  finish(status: number): void;
}

/** Hands `take` a chunk of the body's bytes decoded a slice at a time. */
function eachSlice(chunk: Uint8Array, decoder: TextDecoder, take: (text: string) => void): void {
  for (let at = 0; at < chunk.length; at += READ_SLICE) take(decoder.decode(chunk.subarray(at, at + READ_SLICE), { stream: true }));
}

/** Reads a text reply as its chunks arrive and hands the text on in pieces, each ending after a line feed or at the text's end. */
export class TextReplyReader implements ReplyChunks {
  private readonly decoder = new TextDecoder();
  private readonly envelope: TextEnvelopeReader;

  constructor(onPiece: (piece: string) => void) {
    this.envelope = new TextEnvelopeReader(onPiece);
  }

  push(chunk: Uint8Array): void {
    eachSlice(chunk, this.decoder, (text) => this.envelope.push(text));
  }

  /** Hands on the rest; throws the command's failure, or what is wrong with the reply. */
  finish(status: number): void {
    this.envelope.push(this.decoder.decode());
    this.envelope.finish(status);
  }
}

/**
 * Reads a reply that is the text itself, as the bridge sends it to a request for plain text, a
 * slice at a time; `take` hands on what each slice completes, and the text after the last line feed
 * is handed on at the end.
 */
abstract class PlainTextSlices implements ReplyChunks {
  private readonly decoder = new TextDecoder();
  // The start of a line that runs on past the slices read so far.
  protected pending: string[] = [];

  push(chunk: Uint8Array): void {
    eachSlice(chunk, this.decoder, (text) => this.take(text));
  }

  finish(): void {
    this.take(this.decoder.decode());
    const rest = this.pending.join('');
    this.pending = [];
    if (rest) this.handOn(rest);
  }

  protected abstract take(text: string): void;

  protected abstract handOn(text: string): void;
}

/** Hands the text on in pieces, each ending after a line feed (the last at the text's end). */
export class PlainTextReader extends PlainTextSlices {
  constructor(protected readonly handOn: (piece: string) => void) {
    super();
  }

  // A line longer than a chunk is kept in parts and joined once its line feed comes.
  protected take(text: string): void {
    const end = text.lastIndexOf('\n') + 1;
    if (end === 0) {
      if (text) this.pending.push(text);
      return;
    }
    this.pending.push(text.slice(0, end));
    this.handOn(this.pending.join(''));
    this.pending = end < text.length ? [text.slice(end)] : [];
  }
}

/**
 * Hands on each line of the text, without its line feed, once it is whole: a line is cut from the
 * slice it ends in, where joining the text up to a slice's last line feed and splitting it again
 * took a fifth of reading a long transcript.
 */
export class PlainTextLines extends PlainTextSlices {
  constructor(protected readonly handOn: (line: string) => void) {
    super();
  }

  protected take(text: string): void {
    let from = 0;
    for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', from)) {
      const line = text.slice(from, end);
      if (this.pending.length === 0) this.handOn(line);
      else {
        this.pending.push(line);
        this.handOn(this.pending.join(''));
        this.pending = [];
      }
      from = end + 1;
    }
    if (from < text.length) this.pending.push(text.slice(from));
  }
}

/** Hands on the lines of a piece that ends after a line feed or at the text's end, without their line feeds. */
function linesOf(piece: string, onLine: (line: string) => void): void {
  const lines = piece.split('\n');
  if (lines.at(-1) === '') lines.pop();
  for (const line of lines) onLine(line);
}

const isPlainText = (response: Response) => response.ok && (response.headers.get('Content-Type') ?? '').startsWith('text/plain');

/** Hands each chunk of the reply to every reader `readersFor` gives for what the reply is: the text itself, or an envelope. */
async function readChunks(unread: UnreadReply, readersFor: (plainText: boolean) => ReplyChunks[]): Promise<void> {
  const sent = 'request' in unread ? { response: post(unread.request), plainText: unread.request.plainText === true } : unread;
  const response = await sent.response;
  const readers = readersFor(sent.plainText && isPlainText(response));
  const push = (chunk: Uint8Array) => readers.forEach((reader) => reader.push(chunk));
  if (!response.body) push(new Uint8Array(await response.arrayBuffer()));
  else {
    const body = response.body.getReader();
    for (let chunk = await body.read(); !chunk.done; chunk = await body.read()) push(chunk.value);
  }
  readers.forEach((reader) => reader.finish(response.status));
}

/**
 * Reads the reply of a command whose value is text, handing the text on in pieces as it comes,
 * each ending after a line feed or at the text's end; rejects with the command's failure. `copy`
 * gets the reply's chunks too, after the text of each is taken out of it; it reads envelopes only,
 * so it is given only with a request that does not ask for plain text.
 */
export function readTextReply(unread: UnreadReply, onPiece: (piece: string) => void, copy?: ReplyChunks): Promise<void> {
  return readChunks(unread, (plainText) => [plainText ? new PlainTextReader(onPiece) : new TextReplyReader(onPiece), ...(copy ? [copy] : [])]);
}

/**
 * Reads the reply of a command whose value is text and hands on its lines as they come, without
 * their line feeds (the text after the last one only when there is some); rejects with the
 * command's failure.
 */
export function readTextLines(unread: UnreadReply, onLine: (line: string) => void): Promise<void> {
  return readChunks(unread, (plainText) => [plainText ? new PlainTextLines(onLine) : new TextReplyReader((piece) => linesOf(piece, onLine))]);
}
