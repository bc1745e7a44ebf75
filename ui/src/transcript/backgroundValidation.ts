// Runs the validator in a worker so that checking a long transcript never stalls the page. Where no
// worker can run (tests, or a web view that refuses one), the text is validated in place.
import { validateTranscriptText, type TranscriptValidationReport } from './validator';

export function validateInBackground(text: string): Promise<TranscriptValidationReport> {
  if (typeof Worker === 'undefined') return Promise.resolve(validateTranscriptText(text));
  return new Promise((resolve) => {
    const worker = new Worker(new URL('./validationWorker.ts', import.meta.url), { type: 'module' });
    const finish = (report: TranscriptValidationReport) => {
      worker.terminate();
      resolve(report);
    };
    worker.onmessage = (event: MessageEvent<TranscriptValidationReport>) => finish(event.data);
    const inPlace = (reason: string) => {
      console.warn('Validation worker failed, validating in place:', reason);
      finish(validateTranscriptText(text));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      inPlace(event.message);
    };
    worker.onmessageerror = () => inPlace('its report could not be read');
    worker.postMessage(text);
  });
}
