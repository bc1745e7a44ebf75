// The metric results of transcripts: the provider's processor run over each one's content.
import { errorMessage } from '../lib/errorMessage';
import { readTextLines, readValueReply, sendEarly, type UnreadReply } from '../lib/ipcReply';
import type { SessionContent } from '../lib/native';
import type { MetricResult } from '../metrics/metricProcessor';
import { ProcessorRegistry, type BaseProviderProcessor, type ProcessingContext } from '../metrics/providerProcessors';
import type { ParsedSession } from '../transcript/parsedSession';
import { isBlank } from '../transcript/jsonLines';

/** A transcript as the engine gets it: a command's reply still to be read, or text already in hand. */
export type TranscriptSource = UnreadReply | { text: string };

/** One session to measure, its transcript aside: its provider and what its processors are told. */
export interface SessionContext {
  providerId: string;
  context: ProcessingContext;
}

export interface SessionToMeasure extends SessionContext {
  transcript: TranscriptSource;
}

/**
 * The transcripts of a request's sessions, in their order: each its own (a long transcript is read
 * as it arrives), or all in one reply of `get_session_contents` (a small one costs no call of its own).
 */
export type Transcripts = { each: TranscriptSource[] } | { together: UnreadReply };

/** Sessions measured in one go: a worker's task and reply cost the page's thread alike for a small transcript and a long one. */
export interface MetricsRequest {
  id: number;
  sessions: SessionContext[];
  transcripts: Transcripts;
}

/** One session's results, or its failure's message. */
export type MeasureOutcome = { results: MetricResult[] } | { error: string };

export interface MetricsReply {
  id: number;
  outcomes: MeasureOutcome[];
}

/**
 * The session of a transcript. A reply is read as it arrives and each line parsed once it is whole,
 * so that the text of a long transcript is never kept whole.
 */
async function transcriptSession(processor: BaseProviderProcessor, transcript: TranscriptSource): Promise<ParsedSession> {
  if ('text' in transcript) return processor.parseSession(transcript.text);
  const reading = processor.reading();
  await readTextLines(transcript, (line) => {
    if (!isBlank(line)) reading.add(line);
  });
  return reading.session();
}

export async function computeMetrics({ providerId, transcript, context }: SessionToMeasure): Promise<MetricResult[]> {
  const processor = new ProcessorRegistry().getProcessor(providerId);
  if (!processor) throw new Error(`No processor found for provider: ${providerId}`);
  return processor.measure(await transcriptSession(processor, transcript), context);
}

type Source = TranscriptSource | { error: string };

async function outcomeOf(session: SessionContext, transcript: Source): Promise<MeasureOutcome> {
  if ('error' in transcript) return transcript;
  try {
    return { results: await computeMetrics({ ...session, transcript }) };
  } catch (error) {
    return { error: errorMessage(error) };
  }
}

/** The transcripts of one reply of `get_session_contents`; its failure is every session's. */
async function contentsOf(together: UnreadReply, count: number): Promise<Source[]> {
  try {
    return ((await readValueReply(together)) as SessionContent[]).map((content) => ('content' in content ? { text: content.content } : content));
  } catch (error) {
    return Array<Source>(count).fill({ error: errorMessage(error) });
  }
}

const sentEarly = (transcript: Source | undefined) => (transcript && 'request' in transcript ? sendEarly(transcript) : transcript);

/**
 * The worker's answer to one request: each session's results or failure, in order. The next
 * session's transcript is asked for while one is measured, so that its way over the bridge costs no time.
 */
export async function answerMetricsRequest({ id, sessions, transcripts }: MetricsRequest): Promise<MetricsReply> {
  const sources = 'each' in transcripts ? transcripts.each : await contentsOf(transcripts.together, sessions.length);
  const outcomes: MeasureOutcome[] = [];
  let next = sentEarly(sources[0]);
  for (let at = 0; at < sessions.length; at++) {
    const current = next ?? { error: 'No transcript was read' };
    next = sentEarly(sources[at + 1]);
    outcomes.push(await outcomeOf(sessions[at], current));
  }
  return { id, outcomes };
}
