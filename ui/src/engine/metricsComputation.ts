// The metric results of one transcript: the provider's processor run over its content.
import { errorMessage } from '../lib/errorMessage';
import { readTextReply, type UnreadReply } from '../lib/ipcReply';
import type { MetricResult } from '../metrics/metricProcessor';
import { ProcessorRegistry, type ProcessingContext } from '../metrics/providerProcessors';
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
 * The transcript's non-blank lines. A reply is read as it arrives and split a piece at a time (its
 * pieces end at line feeds), so that the text of a long transcript is never made whole.
 */
async function transcriptLines(transcript: TranscriptSource): Promise<string[]> {
  if ('text' in transcript) return nonBlankLines(transcript.text);
  const lines: string[] = [];
  await readTextReply(transcript, (piece) => {
    for (const line of nonBlankLines(piece)) lines.push(line);
  });
  return lines;
}

export async function computeMetrics({ providerId, transcript, context }: Omit<MetricsRequest, 'id'>): Promise<MetricResult[]> {
  const processor = new ProcessorRegistry().getProcessor(providerId);
  if (!processor) throw new Error(`No processor found for provider: ${providerId}`);
  return processor.processLines(await transcriptLines(transcript), context);
}

/** The worker's answer to one request: its results, or the failure's message. */
export async function answerMetricsRequest(request: MetricsRequest): Promise<MetricsReply> {
  try {
    return { id: request.id, results: await computeMetrics(request) };
  } catch (error) {
    return { id: request.id, error: errorMessage(error) };
  }
}
