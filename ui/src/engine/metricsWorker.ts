// Reads a transcript and computes its metric results off the page's main thread: reading and
// parsing a long transcript takes many frames.
import { answerMetricsRequest, type MetricsRequest } from './metricsComputation';

self.onmessage = ({ data }: MessageEvent<MetricsRequest>) => void answerMetricsRequest(data).then((reply) => self.postMessage(reply));
