// Parses a transcript in a worker, so that opening a long session never stalls the page. Where no
// worker can run (tests, or a web view that refuses one), the text is parsed in place.
import { errorMessage } from '../lib/errorMessage';
import { extractSessionTodos, type TodoUpdate } from './todos';
import type { ParsedMessage } from './parsedSession';
import { parseMessages } from './parserRegistry';

// A whole long session in one message takes the page longer than a frame to take in.
const SLICE = 200;

export interface ParseRequest {
  provider: string;
  text: string;
}

export type ParseReply = { messages: ParsedMessage[] } | { done: true; todos: TodoUpdate[] } | { error: string };

/** A transcript's messages, and its todo snapshots: finding them reads every line as well. */
export interface ParsedTranscript {
  messages: ParsedMessage[];
  todos: TodoUpdate[];
}

function parseTranscript(provider: string, text: string): ParsedTranscript {
  return { messages: parseMessages(provider, text), todos: extractSessionTodos(text) };
}

/** The worker's replies to one request: the messages a slice at a time and the end, or the failure. */
export function parseReplies({ provider, text }: ParseRequest): ParseReply[] {
  let messages: ParsedMessage[];
  let todos: TodoUpdate[];
  try {
    ({ messages, todos } = parseTranscript(provider, text));
  } catch (error) {
    return [{ error: errorMessage(error) }];
  }
  const replies: ParseReply[] = [];
  for (let start = 0; start < messages.length; start += SLICE) replies.push({ messages: messages.slice(start, start + SLICE) });
  replies.push({ done: true, todos });
  return replies;
}

export function parseInBackground(provider: string, text: string): Promise<ParsedTranscript> {
  if (typeof Worker === 'undefined') return Promise.resolve().then(() => parseTranscript(provider, text));
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' });
    const messages: ParsedMessage[] = [];
    const settle = (finish: () => void) => {
      worker.terminate();
      finish();
    };
    worker.onmessage = ({ data }: MessageEvent<ParseReply>) => {
      if ('messages' in data) messages.push(...data.messages);
      else if ('done' in data) settle(() => resolve({ messages, todos: data.todos }));
      else settle(() => reject(new Error(data.error)));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      console.warn('Parse worker failed, parsing in place:', event.message);
      settle(() => Promise.resolve().then(() => parseTranscript(provider, text)).then(resolve, reject));
    };
    worker.postMessage({ provider, text } satisfies ParseRequest);
  });
}
