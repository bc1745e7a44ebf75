// Reads and parses a transcript in a worker, so that opening a long session never stalls the page:
// the worker reads the reply of megabytes as it arrives and hands the text over in pieces (the first
// at once), the first lines' messages for a first view, then every message in slices. When asked
// for, it hands the reply on to a validation worker as it reads it, so that the report is made at
// the same time. Where no worker can run (tests, or a web view that refuses one), the same is done in place.
import { errorMessage } from '../lib/errorMessage';
import { readTextReply, type ReplyChunks, type UnreadReply } from '../lib/ipcReply';
import { firstLinesCheck, FIRST_LINES, SessionBuilder, type BaseSessionParser } from './canonicalParser';
import { countDisplayMessages } from './displayProcessors';
import { isBlank, parseJsonLine } from './jsonLines';
import { extractSessionTodos, type TodoUpdate } from './todos';
import type { ParsedMessage } from './parsedSession';
import { parseMessages, sessionParserRegistry } from './parserRegistry';
import { RawTextBuilder, type RawText } from './rawText';
import { validatingReader, validationInBackground, type ValidationOutcome } from './backgroundValidation';

// A whole long session in one message takes the page longer than a frame to take in: its messages
// go over in slices of at most this many, fewer when they are long, about this many characters of
// the transcript to a slice.
const SLICE = 200;
const SLICE_CHARS = 256 * 1024;
// The text goes over in pieces of at most this many characters, each taken in within a few milliseconds.
const PIECE_CHARS = 1 << 20;
// Enough lines for the cards of a first view: they are parsed, and drawn, before all the others.
const PREVIEW_LINES = 100;
// The count of the messages parsed so far is told as the text comes, at most this often; counting
// processes every message so far, so it waits longer when that takes long.
const COUNT_EVERY_MS = 250;
const COUNT_SHARE = 4;

export interface ParseRequest {
  provider: string;
  reply: UnreadReply;
  /** The validation worker's port, when the transcript is validated. */
  validation?: MessagePort;
}

export type ParseReply =
  | { piece: string; last: boolean }
  | { preview: ParsedMessage[] }
  | { messageCount: number }
  | { messages: ParsedMessage[] }
  | { done: true; todos: TodoUpdate[] }
  | { error: string };

/** A transcript's text, its messages, its todo snapshots (finding them reads every line as well) and its validation when asked for. */
export interface ParsedTranscript {
  raw: RawText;
  messages: ParsedMessage[];
  todos: TodoUpdate[];
  validation?: ValidationOutcome;
}

/** What arrives before the whole transcript is in: the text as it comes, the first lines' messages, the validation. */
export interface ParseProgress {
  onText?: (raw: RawText) => void;
  onPreview?: (messages: ParsedMessage[]) => void;
  /** The timeline's message count as the transcript is parsed, then the whole one before the messages come over. */
  onMessageCount?: (count: number) => void;
  /** Each slice of the messages as it comes over, in order. */
  onMessages?: (messages: ParsedMessage[]) => void;
  onValidation?: (validation: ValidationOutcome) => void;
  /** The whole transcript, when its validation is still to come. */
  onParsed?: (parsed: ParsedTranscript) => void;
}

/**
 * Hands the text on in pieces: the first part at once, then parts gathered up to the piece size.
 * The parts end at line feeds; only a line longer than a piece is cut inside.
 */
class PieceSender {
  private gathered: string[] = [];
  private size = 0;
  private sent = false;

  constructor(private readonly send: (reply: ParseReply) => void) {}

  add(part: string): void {
    for (let at = 0; at < part.length; ) {
      const end = Math.min(part.length, at + PIECE_CHARS - this.size);
      const cut = end < part.length && isHighSurrogate(part.charCodeAt(end - 1)) ? end - 1 : end;
      this.gathered.push(part.slice(at, cut));
      this.size += cut - at;
      at = cut;
      if (!this.sent || this.size >= PIECE_CHARS - 1) this.sendGathered(false);
    }
  }

  finish(): void {
    this.sendGathered(true);
  }

  private sendGathered(last: boolean): void {
    this.send({ piece: this.gathered.join(''), last });
    this.gathered = [];
    this.size = 0;
    this.sent = true;
  }
}

// A surrogate pair stays in one piece.
const isHighSurrogate = (code: number) => code >= 0xd800 && code < 0xdc00;

/** Counts the line feeds of the text as it comes, to find the first lines once there are more after them. */
class FirstLines {
  private parts: string[] = [];
  private feeds = 0;
  private found = false;

  /** The text of the first `count` lines once the text has another line after them; then undefined again. */
  add(part: string, count: number): string | undefined {
    if (this.found) return undefined;
    this.parts.push(part);
    for (let feed = part.indexOf('\n'); feed >= 0 && this.feeds <= count; feed = part.indexOf('\n', feed + 1)) this.feeds += 1;
    if (this.feeds <= count) return undefined;
    this.found = true;
    const text = this.parts.join('');
    this.parts = [];
    let end = -1;
    for (let line = 0; line < count; line += 1) end = text.indexOf('\n', end + 1);
    return text.slice(0, end + 1);
  }
}

/**
 * Parses a transcript's lines as its text comes, as the parser reads the whole text: each line once
 * its line feed is in, the first lines checked, so that the messages so far can be counted.
 */
class ArrivingLines {
  private pending: string[] = [];
  private lines = 0;
  private readonly check = firstLinesCheck();
  private readonly builder: SessionBuilder;

  constructor(parser: BaseSessionParser) {
    this.builder = new SessionBuilder(parser);
  }

  add(part: string): void {
    let from = 0;
    for (let end = part.indexOf('\n'); end >= 0; end = part.indexOf('\n', from)) {
      this.pending.push(part.slice(from, end));
      this.line(this.pending.length === 1 ? this.pending[0] : this.pending.join(''));
      this.pending = [];
      from = end + 1;
    }
    if (from < part.length) this.pending.push(part.slice(from));
  }

  /** The messages so far, once the first lines passed their check. */
  messagesSoFar(): ParsedMessage[] | undefined {
    if (this.lines < FIRST_LINES) return undefined;
    try {
      this.check.verdict();
    } catch {
      return undefined;
    }
    return this.builder.session().messages;
  }

  /** All the messages; fails as the parser does on a transcript that is empty or whose first lines are no JSON. */
  finish(): ParsedMessage[] {
    if (this.pending.length > 0) this.line(this.pending.join(''));
    this.pending = [];
    if (this.lines === 0) throw new Error('Content is empty');
    this.check.verdict();
    return this.builder.session().messages;
  }

  private line(text: string): void {
    if (isBlank(text)) return;
    const value = parseJsonLine(text);
    this.check.see(value, text, this.lines++);
    this.builder.add(value);
  }
}

/** Tells the count of the messages so far now and then while they are parsed. */
function runningCount(provider: string, lines: ArrivingLines, send: (reply: ParseReply) => void): () => void {
  let next = 0;
  return () => {
    const started = performance.now();
    if (started < next) return;
    const messages = lines.messagesSoFar();
    if (!messages) return;
    send({ messageCount: countDisplayMessages(provider, messages) });
    const now = performance.now();
    next = now + Math.max(COUNT_EVERY_MS, COUNT_SHARE * (now - started));
  };
}

/** The first lines' messages; none when they fail (the whole transcript's parse says why). */
function previewMessages(provider: string, head: string): ParsedMessage[] {
  try {
    return parseMessages(provider, head);
  } catch {
    return [];
  }
}

/** What the worker answers to a request, each reply sent as soon as it is ready; `copy` gets the reply's chunks too. */
export async function answerParseRequest({ provider, reply }: ParseRequest, send: (reply: ParseReply) => void, copy?: ReplyChunks): Promise<void> {
  const pieces = new PieceSender(send);
  const firstLines = new FirstLines();
  const parser = sessionParserRegistry.getParser(provider);
  const lines = parser && new ArrivingLines(parser);
  const count = lines && runningCount(provider, lines, send);
  const parts: string[] = [];
  try {
    await readTextReply(reply, (part) => {
      parts.push(part);
      pieces.add(part);
      const head = firstLines.add(part, PREVIEW_LINES);
      const preview = head === undefined ? [] : previewMessages(provider, head);
      if (preview.length > 0) send({ preview });
      lines?.add(part);
      count?.();
    }, copy);
  } catch (error) {
    send({ error: errorMessage(error) });
    return;
  }
  pieces.finish();
  const text = parts.join('');
  let messages: ParsedMessage[];
  let todos: TodoUpdate[];
  try {
    // Without a parser, the registry's own failure.
    messages = lines ? lines.finish() : parseMessages(provider, text);
    todos = extractSessionTodos(text);
  } catch (error) {
    send({ error: errorMessage(error) });
    return;
  }
  send({ messageCount: countDisplayMessages(provider, messages) });
  const slice = Math.max(1, Math.min(SLICE, Math.floor((SLICE_CHARS * messages.length) / Math.max(1, text.length))));
  for (let start = 0; start < messages.length; start += slice) send({ messages: messages.slice(start, start + slice) });
  send({ done: true, todos });
}

type Reply = ParseReply | { validation: ValidationOutcome };

/** Takes the replies to one request and its validation in; ends once the transcript is parsed whole and, when asked for, validated. */
function receiver(validate: boolean, progress: ParseProgress, end: (parsed: ParsedTranscript) => void, fail: (error: Error) => void) {
  const raw = new RawTextBuilder();
  const messages: ParsedMessage[] = [];
  let shown = false;
  let parsed: ParsedTranscript | undefined;
  let validation: ValidationOutcome | undefined;
  // What comes after the end or a failure (a report made in place, say) changes nothing.
  let over = false;
  const endWhenWhole = () => {
    if (!parsed) return;
    if (validation || !validate) {
      over = true;
      end({ ...parsed, ...(validation ? { validation } : {}) });
    } else progress.onParsed?.(parsed);
  };
  return (data: Reply) => {
    if (over) return;
    if ('piece' in data) {
      const first = !shown;
      shown = true;
      raw.add(data.piece, data.last);
      // The view takes the first lines, then the whole text: drawing it again for every piece costs more than it shows.
      if (first || data.last) progress.onText?.(raw.text());
    } else if ('preview' in data) progress.onPreview?.(data.preview);
    else if ('messageCount' in data) progress.onMessageCount?.(data.messageCount);
    else if ('messages' in data) {
      messages.push(...data.messages);
      progress.onMessages?.(data.messages);
    }
    else if ('done' in data) {
      parsed = { raw: raw.text(), messages, todos: data.todos };
      endWhenWhole();
    } else if ('validation' in data) {
      validation = data.validation;
      if (parsed) endWhenWhole();
      else progress.onValidation?.(validation);
    } else {
      over = true;
      fail(new Error(data.error));
    }
  };
}

function parseInPlace(provider: string, reply: UnreadReply, validate: boolean, progress: ParseProgress): Promise<ParsedTranscript> {
  return new Promise((resolve, reject) => {
    const receive = receiver(validate, progress, resolve, reject);
    const copy = validate ? validatingReader((outcome) => receive({ validation: outcome })) : undefined;
    answerParseRequest({ provider, reply }, receive, copy).catch(reject);
  });
}

/** Reads and parses the transcript of `reply`, and validates it at the same time when `validate`. */
export function parseInBackground(provider: string, reply: UnreadReply, { validate = false, ...progress }: ParseProgress & { validate?: boolean } = {}): Promise<ParsedTranscript> {
  if (typeof Worker === 'undefined') return parseInPlace(provider, reply, validate, progress);
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' });
    const validation = validate ? validationInBackground((outcome) => receive({ validation: outcome })) : undefined;
    const settle = (finish: () => void) => {
      worker.terminate();
      validation?.stop();
      finish();
    };
    const receive = receiver(
      validate,
      progress,
      (parsed) => settle(() => resolve(parsed)),
      (error) => settle(() => reject(error)),
    );
    worker.onmessage = ({ data }: MessageEvent<ParseReply>) => receive(data);
    worker.onerror = (event) => {
      event.preventDefault();
      console.warn('Parse worker failed, parsing in place:', event.message);
      settle(() => parseInPlace(provider, reply, validate, progress).then(resolve, reject));
    };
    const port = validation?.port;
    worker.postMessage({ provider, reply, validation: port } satisfies ParseRequest, port ? [port] : []);
  });
}
