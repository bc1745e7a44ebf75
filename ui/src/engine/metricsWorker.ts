// Computes metric results off the page's main thread: parsing a long transcript takes many frames.
import { answerMetricsRequest, type MetricsRequest } from './metricsComputation';

self.onmessage = ({ data }: MessageEvent<MetricsRequest>) => self.postMessage(answerMetricsRequest(data));
