// Parses a transcript in a worker, so that opening a long session never stalls the page. Where no
// worker can run (tests, or a web view that refuses one), the text is parsed in place.
import { errorMessage } from '../lib/errorMessage';
import type { ParsedMessage } from './parsedSession';
import { parseMessages } from './parserRegistry';

// A whole long session in one message takes the page longer than a frame to take in.
const SLICE = 200;

export interface ParseRequest {
  provider: string;
  text: string;
}

export type ParseReply = { messages: ParsedMessage[] } | { done: true } | { error: string };

/** The worker's replies to one request: the messages a slice at a time and the end, or the failure. */
export function parseReplies({ provider, text }: ParseRequest): ParseReply[] {
  let messages: ParsedMessage[];
  try {
    messages = parseMessages(provider, text);
  } catch (error) {
    return [{ error: errorMessage(error) }];
  }
  const replies: ParseReply[] = [];
  for (let start = 0; start < messages.length; start += SLICE) replies.push({ messages: messages.slice(start, start + SLICE) });
  replies.push({ done: true });
  return replies;
}

export function parseInBackground(provider: string, text: string): Promise<ParsedMessage[]> {
  if (typeof Worker === 'undefined') return Promise.resolve().then(() => parseMessages(provider, text));
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' });
    const messages: ParsedMessage[] = [];
    const settle = (finish: () => void) => {
      worker.terminate();
      finish();
    };
    worker.onmessage = ({ data }: MessageEvent<ParseReply>) => {
      if ('messages' in data) messages.push(...data.messages);
      else if ('done' in data) settle(() => resolve(messages));
      else settle(() => reject(new Error(data.error)));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      console.warn('Parse worker failed, parsing in place:', event.message);
      settle(() => Promise.resolve().then(() => parseMessages(provider, text)).then(resolve, reject));
    };
    worker.postMessage({ provider, text } satisfies ParseRequest);
  });
}
