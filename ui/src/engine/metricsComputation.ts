// The metric results of one transcript: the provider's processor run over its content.
import { errorMessage } from '../lib/errorMessage';
import { readTextReply, type UnreadReply } from '../lib/ipcReply';
import type { MetricResult } from '../metrics/metricProcessor';
import { ProcessorRegistry, type BaseProviderProcessor, type ProcessingContext } from '../metrics/providerProcessors';
import type { ParsedSession } from '../transcript/parsedSession';
import { nonBlankLines } from '../transcript/jsonLines';

/** A transcript as the engine gets it: a command's reply still to be read, or text already in hand. */
export type TranscriptSource = UnreadReply | { text: string };

export interface MetricsRequest {
  id: number;
  providerId: string;
  transcript: TranscriptSource;
  context: ProcessingContext;
}

export type MetricsReply = { id: number; results: MetricResult[] } | { id: number; error: string };

/**
 * The session of a transcript. A reply is read as it arrives and its lines parsed a piece at a time
 * (its pieces end at line feeds), so that neither the text of a long transcript nor its lines are
 * ever kept whole.
 */
async function transcriptSession(processor: BaseProviderProcessor, transcript: TranscriptSource): Promise<ParsedSession> {
  if ('text' in transcript) return processor.parseSession(transcript.text);
  const reading = processor.reading();
  await readTextReply(transcript, (piece) => {
    for (const line of nonBlankLines(piece)) reading.add(line);
  });
  return reading.session();
}

export async function computeMetrics({ providerId, transcript, context }: Omit<MetricsRequest, 'id'>): Promise<MetricResult[]> {
  const processor = new ProcessorRegistry().getProcessor(providerId);
  if (!processor) throw new Error(`No processor found for provider: ${providerId}`);
  return processor.measure(await transcriptSession(processor, transcript), context);
}

/** The worker's answer to one request: its results, or the failure's message. */
export async function answerMetricsRequest(request: MetricsRequest): Promise<MetricsReply> {
  try {
    return { id: request.id, results: await computeMetrics(request) };
  } catch (error) {
    return { id: request.id, error: errorMessage(error) };
  }
}
