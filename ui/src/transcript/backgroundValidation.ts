// Validates a transcript in a worker, so that checking a long one never stalls the page: either the
// parse worker hands over the reply's bytes as it reads them, so that both run at once, or, to check
// the file again, the validation worker reads the command's reply itself. Where no worker can run
// (tests, or a web view that refuses one), the same is done in place. Either way the validator and
// its schema library load only when a transcript is checked.
import { errorMessage } from '../lib/errorMessage';
import { readTextReply, TextReplyReader, type ReplyChunks, type UnreadReply } from '../lib/ipcReply';
import type { TranscriptValidationReport } from './validator';

/** A validation's report, or why it could not be made. */
export type ValidationOutcome = { report: TranscriptValidationReport } | { error: string };

/** A chunk of a transcript's reply copied over for validation, then its status. */
export type ReplyPart = { chunk: Uint8Array } | { status: number };

export type ValidationRequest = { port: MessagePort } | { read: UnreadReply };

async function validationOf(text: Promise<string>): Promise<ValidationOutcome> {
  try {
    const [{ validateTranscriptText }, whole] = await Promise.all([import('./validator'), text]);
    return { report: validateTranscriptText(whole) };
  } catch (error) {
    return { error: errorMessage(error) };
  }
}

/** Reads a reply's chunks as they come, and validates its text once the last is in. */
export function validatingReader(onOutcome: (outcome: ValidationOutcome) => void): ReplyChunks {
  const parts: string[] = [];
  const reader = new TextReplyReader((part) => parts.push(part));
  return {
    push: (chunk) => reader.push(chunk),
    finish: (status) =>
      void validationOf(
        new Promise((resolve) => {
          reader.finish(status);
          resolve(parts.join(''));
        }),
      ).then(onOutcome),
  };
}

/** Copies a reply's chunks to the validation worker's port; the body's bytes are moved, not copied. */
export function copyToPort(port: MessagePort): ReplyChunks {
  return {
    push: (chunk) => port.postMessage({ chunk } satisfies ReplyPart, [chunk.buffer]),
    finish: (status) => port.postMessage({ status } satisfies ReplyPart),
  };
}

/** Reads the text of `reply` and validates it. */
export function validateReply(reply: UnreadReply): Promise<ValidationOutcome> {
  const parts: string[] = [];
  return validationOf(readTextReply(reply, (part) => parts.push(part)).then(() => parts.join('')));
}

function validationWorker(onOutcome: (outcome: ValidationOutcome) => void, onFailure: (reason: string) => void): Worker {
  const worker = new Worker(new URL('./validationWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }: MessageEvent<ValidationOutcome>) => onOutcome(data);
  worker.onerror = (event) => {
    event.preventDefault();
    onFailure(event.message);
  };
  worker.onmessageerror = () => onFailure('its report could not be read');
  return worker;
}

/** A validation worker for a reply that the parse worker reads and copies to `port`; `stop` ends it. */
export function validationInBackground(onOutcome: (outcome: ValidationOutcome) => void): { port: MessagePort; stop: () => void } {
  const worker = validationWorker(onOutcome, (reason) => onOutcome({ error: `Validation failed: ${reason}` }));
  const channel = new MessageChannel();
  worker.postMessage({ port: channel.port2 } satisfies ValidationRequest, [channel.port2]);
  return { port: channel.port1, stop: () => worker.terminate() };
}

/** Reads the file afresh in the validation worker and validates it. */
export async function validateInBackground(reply: UnreadReply): Promise<TranscriptValidationReport> {
  const outcome =
    typeof Worker === 'undefined'
      ? await validateReply(reply)
      : await new Promise<ValidationOutcome>((resolve) => {
          const settle = (answer: Promise<ValidationOutcome>) => {
            worker.terminate();
            resolve(answer);
          };
          const worker = validationWorker(
            (answer) => settle(Promise.resolve(answer)),
            (reason) => {
              console.warn('Validation worker failed, validating in place:', reason);
              settle(validateReply(reply));
            },
          );
          worker.postMessage({ read: reply } satisfies ValidationRequest);
        });
  if ('error' in outcome) throw new Error(outcome.error);
  return outcome.report;
}
