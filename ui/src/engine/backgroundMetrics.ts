// Runs the metric processors in one long-lived worker that answers requests in the order they came,
// so that the engine's work after a scan never competes with the page. Where no worker can run
// (tests, or a web view that refuses one), the processors run in place.
import type { MetricResult } from '../metrics/metricProcessor';
import type { ProcessingContext } from '../metrics/providerProcessors';
import type { MetricsReply, MetricsRequest } from './metricsComputation';

interface Pending {
  request: MetricsRequest;
  resolve: (results: MetricResult[]) => void;
  reject: (error: Error) => void;
}

const pending = new Map<number, Pending>();
let worker: Worker | null = null;
let workerFailed = false;
let nextId = 1;

async function computeInPlace(request: MetricsRequest): Promise<MetricResult[]> {
  const { computeMetrics } = await import('./metricsComputation');
  return computeMetrics(request);
}

function answer(reply: MetricsReply): void {
  const waiting = pending.get(reply.id);
  if (!waiting) return;
  pending.delete(reply.id);
  if ('error' in reply) waiting.reject(new Error(reply.error));
  else waiting.resolve(reply.results);
}

/** A worker that cannot start hands its open requests to the page and is not tried again. */
function giveUpWorker(reason: string): void {
  console.warn('Metrics worker failed, computing in place:', reason);
  worker?.terminate();
  worker = null;
  workerFailed = true;
  const open = [...pending.values()];
  pending.clear();
  for (const { request, resolve, reject } of open) computeInPlace(request).then(resolve, reject);
}

function metricsWorker(): Worker {
  if (worker) return worker;
  worker = new Worker(new URL('./metricsWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }: MessageEvent<MetricsReply>) => answer(data);
  worker.onerror = (event) => {
    event.preventDefault();
    giveUpWorker(event.message);
  };
  worker.onmessageerror = () => giveUpWorker('a reply could not be read');
  return worker;
}

export function computeInBackground(providerId: string, content: string, context: ProcessingContext): Promise<MetricResult[]> {
  const request: MetricsRequest = { id: nextId++, providerId, content, context };
  if (typeof Worker === 'undefined' || workerFailed) return computeInPlace(request);
  return new Promise((resolve, reject) => {
    pending.set(request.id, { request, resolve, reject });
    metricsWorker().postMessage(request);
  });
}
