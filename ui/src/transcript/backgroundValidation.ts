// Validates a transcript in a worker that reads the command's reply itself, so that checking a long
// transcript again never stalls the page nor passes its text through it. Where no worker can run
// (tests, or a web view that refuses one), it is read and validated in place. Either way the
// validator and its schema library load only when a transcript is checked.
import { readTextReply, type UnreadReply } from '../lib/ipcReply';
import type { TranscriptValidationReport } from './validator';

/** A validation's report, or why it could not be made. */
export type ValidationOutcome = { report: TranscriptValidationReport } | { error: string };

/** Reads the text of `reply` and validates it. */
export async function validateReply(reply: UnreadReply): Promise<TranscriptValidationReport> {
  const parts: string[] = [];
  const [{ validateTranscriptText }] = await Promise.all([import('./validator'), readTextReply(reply, (part) => parts.push(part))]);
  return validateTranscriptText(parts.join(''));
}

export function validateInBackground(reply: UnreadReply): Promise<TranscriptValidationReport> {
  if (typeof Worker === 'undefined') return validateReply(reply);
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./validationWorker.ts', import.meta.url), { type: 'module' });
    const settle = (report: Promise<TranscriptValidationReport>) => {
      worker.terminate();
      report.then(resolve, reject);
    };
    const inPlace = (reason: string) => {
      console.warn('Validation worker failed, validating in place:', reason);
      settle(validateReply(reply));
    };
    worker.onmessage = ({ data }: MessageEvent<ValidationOutcome>) => settle('report' in data ? Promise.resolve(data.report) : Promise.reject(new Error(data.error)));
    worker.onerror = (event) => {
      event.preventDefault();
      inPlace(event.message);
    };
    worker.onmessageerror = () => inPlace('its report could not be read');
    worker.postMessage(reply);
  });
}
