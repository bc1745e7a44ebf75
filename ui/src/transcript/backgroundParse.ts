// Reads and parses a transcript in a worker, so that opening a long session never stalls the page:
// the worker takes the reply of megabytes in, decodes and parses it, and hands over the text at
// once, then the first lines' messages for a first view, then every message in slices. Where no
// worker can run (tests, or a web view that refuses one), the reply is read and parsed in place.
import { errorMessage } from '../lib/errorMessage';
import { readReply, type UnreadReply } from '../lib/ipcReply';
import { extractSessionTodos, type TodoUpdate } from './todos';
import type { ParsedMessage } from './parsedSession';
import { parseMessages } from './parserRegistry';

// A whole long session in one message takes the page longer than a frame to take in.
const SLICE = 200;
// Enough lines for the cards of a first view: they are parsed, and drawn, before all the others.
const PREVIEW_LINES = 100;

export interface ParseRequest {
  provider: string;
  reply: UnreadReply;
}

export type ParseReply =
  | { text: string }
  | { preview: ParsedMessage[] }
  | { messages: ParsedMessage[] }
  | { done: true; todos: TodoUpdate[] }
  | { error: string };

/** A transcript's text, its messages, and its todo snapshots: finding them reads every line as well. */
export interface ParsedTranscript {
  text: string;
  messages: ParsedMessage[];
  todos: TodoUpdate[];
}

/** What arrives before the whole transcript is parsed: the text, then the first lines' messages. */
export interface ParseProgress {
  onText?: (text: string) => void;
  onPreview?: (messages: ParsedMessage[]) => void;
}

const readText = async (reply: UnreadReply) => (await readReply(reply)) as string;

function parseTranscript(provider: string, text: string): ParsedTranscript {
  return { text, messages: parseMessages(provider, text), todos: extractSessionTodos(text) };
}

/** The text of the first `count` lines, or undefined when the text has no more lines than that. */
function firstLines(text: string, count: number): string | undefined {
  let end = -1;
  for (let line = 0; line < count; line += 1) {
    end = text.indexOf('\n', end + 1);
    if (end < 0) return undefined;
  }
  return text.indexOf('\n', end + 1) < 0 ? undefined : text.slice(0, end + 1);
}

/** The first lines' messages; none when the transcript is short (it is parsed whole as fast) or they fail. */
function previewMessages(provider: string, text: string): ParsedMessage[] {
  const head = firstLines(text, PREVIEW_LINES);
  if (head === undefined) return [];
  try {
    return parseMessages(provider, head);
  } catch {
    return [];
  }
}

/** The worker's replies to one read text: a preview, every message a slice at a time and the end, or the failure. */
export function* parseReplies(provider: string, text: string): Generator<ParseReply> {
  const preview = previewMessages(provider, text);
  if (preview.length > 0) yield { preview };
  let messages: ParsedMessage[];
  let todos: TodoUpdate[];
  try {
    ({ messages, todos } = parseTranscript(provider, text));
  } catch (error) {
    yield { error: errorMessage(error) };
    return;
  }
  for (let start = 0; start < messages.length; start += SLICE) yield { messages: messages.slice(start, start + SLICE) };
  yield { done: true, todos };
}

/** What the worker answers to a request, each reply sent as soon as it is ready. */
export async function answerParseRequest({ provider, reply }: ParseRequest, send: (reply: ParseReply) => void): Promise<void> {
  let text: string;
  try {
    text = await readText(reply);
  } catch (error) {
    send({ error: errorMessage(error) });
    return;
  }
  send({ text });
  for (const answer of parseReplies(provider, text)) send(answer);
}

async function parseInPlace(provider: string, reply: UnreadReply, progress: ParseProgress): Promise<ParsedTranscript> {
  const text = await readText(reply);
  progress.onText?.(text);
  return parseTranscript(provider, text);
}

export function parseInBackground(provider: string, reply: UnreadReply, progress: ParseProgress = {}): Promise<ParsedTranscript> {
  if (typeof Worker === 'undefined') return parseInPlace(provider, reply, progress);
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' });
    let text = '';
    const messages: ParsedMessage[] = [];
    const settle = (finish: () => void) => {
      worker.terminate();
      finish();
    };
    worker.onmessage = ({ data }: MessageEvent<ParseReply>) => {
      if ('text' in data) {
        text = data.text;
        progress.onText?.(text);
      } else if ('preview' in data) progress.onPreview?.(data.preview);
      else if ('messages' in data) messages.push(...data.messages);
      else if ('done' in data) settle(() => resolve({ text, messages, todos: data.todos }));
      else settle(() => reject(new Error(data.error)));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      console.warn('Parse worker failed, parsing in place:', event.message);
      settle(() => parseInPlace(provider, reply, progress).then(resolve, reject));
    };
    worker.postMessage({ provider, reply } satisfies ParseRequest);
  });
}
