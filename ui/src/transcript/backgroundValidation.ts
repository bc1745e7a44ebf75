// Runs the validator in a worker so that checking a long transcript never stalls the page. Where no
// worker can run (tests, or a web view that refuses one), the text is validated in place. Either
// way the validator and its schema library load only when a transcript is checked.
import type { TranscriptValidationReport } from './validator';

async function validateInPlace(text: string): Promise<TranscriptValidationReport> {
  const { validateTranscriptText } = await import('./validator');
  return validateTranscriptText(text);
}

export function validateInBackground(text: string): Promise<TranscriptValidationReport> {
  if (typeof Worker === 'undefined') return validateInPlace(text);
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./validationWorker.ts', import.meta.url), { type: 'module' });
    const settle = (report: Promise<TranscriptValidationReport>) => {
      worker.terminate();
      report.then(resolve, reject);
    };
    const inPlace = (reason: string) => {
      console.warn('Validation worker failed, validating in place:', reason);
      settle(validateInPlace(text));
    };
    worker.onmessage = (event: MessageEvent<TranscriptValidationReport>) => settle(Promise.resolve(event.data));
    worker.onerror = (event) => {
      event.preventDefault();
      inPlace(event.message);
    };
    worker.onmessageerror = () => inPlace('its report could not be read');
    worker.postMessage(text);
  });
}
