// The metric results of one transcript: the provider's processor run over its content.
import { errorMessage } from '../lib/errorMessage';
import type { MetricResult } from '../metrics/metricProcessor';
import { ProcessorRegistry, type ProcessingContext } from '../metrics/providerProcessors';

export interface MetricsRequest {
  id: number;
  providerId: string;
  content: string;
  context: ProcessingContext;
}

export type MetricsReply = { id: number; results: MetricResult[] } | { id: number; error: string };

export function computeMetrics({ providerId, content, context }: Omit<MetricsRequest, 'id'>): MetricResult[] {
  const processor = new ProcessorRegistry().getProcessor(providerId);
  if (!processor) throw new Error(`No processor found for provider: ${providerId}`);
  return processor.processMetrics(content, context);
}

/** The worker's answer to one request: its results, or the failure's message. */
export function answerMetricsRequest(request: MetricsRequest): MetricsReply {
  try {
    return { id: request.id, results: computeMetrics(request) };
  } catch (error) {
    return { id: request.id, error: errorMessage(error) };
  }
}
