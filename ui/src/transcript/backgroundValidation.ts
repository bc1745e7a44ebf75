// Validates a transcript in a worker, so that checking a long one never stalls the page: either the
// parse worker copies the text it reads over, part by part, so that both run at once, or, to check
// the file again, the validation worker reads the command's reply itself. Where no worker can run
// (tests, or a web view that refuses one), the same is done in place. Either way the validator and
// its schema library load only when a transcript is checked.
import { errorMessage } from '../lib/errorMessage';
import { readTextReply, type UnreadReply } from '../lib/ipcReply';
import type { TranscriptValidationReport } from './validator';

/** A validation's report, or why it could not be made. */
export type ValidationOutcome = { report: TranscriptValidationReport } | { error: string };

/** A part of a text copied over for validation, then the end of it. */
export type TextPart = { part: string } | { end: true };

/** Where a text is copied to be validated: a port to the validation worker, or a collector in place. */
export interface TextSink {
  postMessage(message: TextPart): void;
}

export type ValidationRequest = { port: MessagePort } | { read: UnreadReply };

async function validationOf(text: Promise<string>): Promise<ValidationOutcome> {
  try {
    const [{ validateTranscriptText }, whole] = await Promise.all([import('./validator'), text]);
    return { report: validateTranscriptText(whole) };
  } catch (error) {
    return { error: errorMessage(error) };
  }
}

/** Collects a text's parts and validates it once the last is in. */
export function validatingSink(onOutcome: (outcome: ValidationOutcome) => void): TextSink {
  const parts: string[] = [];
  return {
    postMessage: (message) => {
      if ('part' in message) parts.push(message.part);
      else void validationOf(Promise.resolve(parts.join(''))).then(onOutcome);
    },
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

/**
 * A validation worker for a text that another worker copies to `sink` (a port, sent along with
 * `transfer`; in place where no worker can run); `stop` ends it.
 */
export function validationInBackground(onOutcome: (outcome: ValidationOutcome) => void): { sink: TextSink; transfer: Transferable[]; stop: () => void } {
  if (typeof Worker === 'undefined') return { sink: validatingSink(onOutcome), transfer: [], stop: () => undefined };
  const worker = validationWorker(onOutcome, (reason) => onOutcome({ error: `Validation failed: ${reason}` }));
  const channel = new MessageChannel();
  worker.postMessage({ port: channel.port2 } satisfies ValidationRequest, [channel.port2]);
  return { sink: channel.port1, transfer: [channel.port1], stop: () => worker.terminate() };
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
