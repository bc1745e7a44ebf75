// Reads transcripts and runs the metric processors in a few long-lived workers, so that the
// engine's work after a scan never competes with the page, and long transcripts are read and
// measured side by side. Where no worker can run (tests, or a web view that refuses one), the
// processors run in place.
import type { MetricResult } from '../metrics/metricProcessor';
import type { ProcessingContext } from '../metrics/providerProcessors';
import type { MeasureOutcome, MetricsReply, MetricsRequest, SessionContext, TranscriptSource, Transcripts } from './metricsComputation';

interface Pending {
  request: MetricsRequest;
  worker: Worker;
  resolve: (outcomes: MeasureOutcome[]) => void;
  reject: (error: Error) => void;
}

/** As many transcripts measured at once as the engine runs sessions at once; the page keeps a core. */
export const METRICS_WORKERS = Math.max(1, Math.min(4, (globalThis.navigator?.hardwareConcurrency ?? 2) - 2));

const pending = new Map<number, Pending>();
const workers: Worker[] = [];
let workersFailed = false;
let nextId = 1;

async function computeInPlace(request: MetricsRequest): Promise<MeasureOutcome[]> {
  const { answerMetricsRequest } = await import('./metricsComputation');
  return (await answerMetricsRequest(request)).outcomes;
}

function answer(reply: MetricsReply): void {
  const waiting = pending.get(reply.id);
  if (!waiting) return;
  pending.delete(reply.id);
  waiting.resolve(reply.outcomes);
}

/** A worker that cannot start hands every open request to the page, and none is tried again. */
function giveUpWorkers(reason: string): void {
  console.warn('Metrics worker failed, computing in place:', reason);
  for (const worker of workers) worker.terminate();
  workers.length = 0;
  workersFailed = true;
  const open = [...pending.values()];
  pending.clear();
  for (const { request, resolve, reject } of open) computeInPlace(request).then(resolve, reject);
}

function startWorker(): Worker {
  const worker = new Worker(new URL('./metricsWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }: MessageEvent<MetricsReply>) => answer(data);
  worker.onerror = (event) => {
    event.preventDefault();
    giveUpWorkers(event.message);
  };
  worker.onmessageerror = () => giveUpWorkers('a reply could not be read');
  workers.push(worker);
  return worker;
}

/** The worker with the fewest open requests; a new one while there are fewer than allowed. */
function idlestWorker(): Worker {
  const load = new Map(workers.map((worker) => [worker, 0]));
  for (const { worker } of pending.values()) load.set(worker, (load.get(worker) ?? 0) + 1);
  const idle = workers.find((worker) => load.get(worker) === 0);
  if (idle) return idle;
  if (workers.length < METRICS_WORKERS) return startWorker();
  return workers.reduce((best, worker) => ((load.get(worker) ?? 0) < (load.get(best) ?? 0) ? worker : best));
}

/** Each session's results or failure, in order, measured together by one worker; a reply still to be read is read by the worker itself. */
export function measureInBackground(sessions: SessionContext[], transcripts: Transcripts): Promise<MeasureOutcome[]> {
  const request: MetricsRequest = { id: nextId++, sessions, transcripts };
  if (typeof Worker === 'undefined' || workersFailed) return computeInPlace(request);
  return new Promise((resolve, reject) => {
    const worker = idlestWorker();
    pending.set(request.id, { request, worker, resolve, reject });
    worker.postMessage(request);
  });
}

/** The metric results of a transcript; a reply still to be read is read by the worker itself. */
export async function computeInBackground(providerId: string, transcript: TranscriptSource, context: ProcessingContext): Promise<MetricResult[]> {
  const [outcome] = await measureInBackground([{ providerId, context }], { each: [transcript] });
  if ('error' in outcome) throw new Error(outcome.error);
  return outcome.results;
}
