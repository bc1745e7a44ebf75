// Cached reads of one session: its transcript with parsed messages and timeline, its record,
// project and newest metrics row, and the transcript's validation status.

import { useQuery } from '@tanstack/react-query';
import { useCallback, useState } from 'react';
import { commandUnread } from '../../lib/native';
import { runQuery } from '../../data/namedQuery';
import { queryKeys } from '../../data/queryKeys';
import { latestSessionMetrics } from '../../data/sessionMetrics';
import { sessionProject, sessionRecord } from '../../data/sessionRecord';
import { parseInBackground, type ParsedTranscript } from '../../transcript/backgroundParse';
import type { ParsedMessage } from '../../transcript/parsedSession';
import { validateInBackground, type ValidationOutcome } from '../../transcript/backgroundValidation';
import type { RawText } from '../../transcript/rawText';
import type { TranscriptValidationReport } from '../../transcript/validator';
import { displayProcessorRegistry, messageCount, type DisplayMessage, type Timeline } from '../../transcript/displayProcessors';
import type { TodoUpdate } from '../../transcript/todos';

export interface SessionContent {
  messages: (Omit<ParsedMessage, 'timestamp'> & { timestamp: string })[];
  timeline: Timeline;
  raw: RawText;
  todos: TodoUpdate[];
  /** The read's validation, when one was asked for and it is in. */
  validation?: ValidationOutcome;
}

/** A first read before its transcript is parsed whole: its text as it comes, the timeline of its first lines, its validation. */
export interface ReadingContent {
  raw: RawText;
  preview?: Timeline;
  /** The timeline's message count as the parse tells it, before the messages are in. */
  messageCount?: number;
  validation?: ValidationOutcome;
}

const isWhole = (content: SessionContent | ReadingContent | undefined): content is SessionContent => content !== undefined && 'messages' in content;

export async function fetchSessionContent(
  sessionId: string,
  provider: string,
  filePath: string,
  { validate = false, onReading }: { validate?: boolean; onReading?: (content: ReadingContent | SessionContent) => void } = {},
): Promise<SessionContent> {
  const processor = displayProcessorRegistry.getProcessor(provider);
  const reply = await commandUnread('get_session_content', { provider, filePath, sessionId });
  let reading: ReadingContent | undefined;
  const read = (part: Partial<ReadingContent>) => {
    const raw = part.raw ?? reading?.raw;
    if (!raw) return;
    reading = { ...reading, ...part, raw };
    onReading?.(reading);
  };
  // Each slice is made ready for display as it comes: all at once, a long session's messages took the page a long task.
  const stamped: SessionContent['messages'] = [];
  const normalized: DisplayMessage[] = [];
  const take = (messages: ParsedMessage[]) => {
    for (const message of messages) {
      stamped.push({ ...message, timestamp: message.timestamp.toISOString() });
      normalized.push(processor.normalizeMessage(message));
    }
  };
  let whole: SessionContent | undefined;
  const content = (parsed: ParsedTranscript) =>
    (whole ??= {
      messages: stamped,
      timeline: processor.timelineOf(normalized),
      raw: parsed.raw,
      todos: parsed.todos,
    });
  const parsed = await parseInBackground(provider, reply, {
    validate,
    onText: (raw) => read({ raw }),
    onPreview: (messages) => read({ preview: processor.process(messages) }),
    onMessageCount: (messageCount) => read({ messageCount }),
    onMessages: take,
    onValidation: (validation) => read({ validation }),
    onParsed: (transcript) => onReading?.(content(transcript)),
  });
  if (parsed.validation && 'error' in parsed.validation) console.error('Validation failed:', parsed.validation.error);
  return { ...content(parsed), ...(parsed.validation ? { validation: parsed.validation } : {}) };
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : error ? String(error) : null);

/** One session's transcript; with `validate`, its validation too, made where it is read. */
export function useSessionContent(sessionId?: string, provider?: string, filePath?: string, { validate = false } = {}) {
  const query = useQuery<SessionContent | ReadingContent>({
    queryKey: queryKeys.sessionContent(sessionId, provider, filePath, { validate }),
    enabled: Boolean(sessionId && provider && filePath),
    queryFn: ({ client, queryKey }) => {
      if (!sessionId || !provider || !filePath) throw new Error('Missing required parameters');
      // Only a first read shows its parts: a read again keeps the whole transcript and its report in view until the new ones are in.
      const firstRead = !isWhole(client.getQueryData(queryKey));
      return fetchSessionContent(sessionId, provider, filePath, { validate, onReading: firstRead ? (content) => client.setQueryData(queryKey, content) : undefined });
    },
  });
  const whole = isWhole(query.data) ? query.data : undefined;
  return {
    messages: whole?.messages ?? [],
    timeline: whole?.timeline,
    /** The timeline to draw: the whole one, or while a first read is parsed, that of its first lines. */
    shownTimeline: whole?.timeline ?? (query.data as ReadingContent | undefined)?.preview,
    /** The header's count: of the whole timeline, or while it is read, as the parse told it. */
    messageCount: whole ? messageCount(whole.timeline) : (query.data as ReadingContent | undefined)?.messageCount,
    raw: query.data?.raw,
    todos: whole?.todos ?? [],
    validation: query.data?.validation,
    /** Whether a validation of the transcript is still to come: a first read's, or a read again's. */
    validating: validate && query.isFetching && (whole !== undefined || query.data?.validation === undefined),
    loading: query.isLoading,
    error: errorText(query.error),
  };
}

export const fetchSessionMetadata = (sessionId: string) => runQuery(sessionRecord, [sessionId]);

const requireId = (sessionId?: string) => {
  if (!sessionId) throw new Error('Session ID is required');
  return sessionId;
};

export function useSessionMetadata(sessionId?: string) {
  return useQuery({
    queryKey: queryKeys.sessionMetadata(sessionId),
    enabled: Boolean(sessionId),
    queryFn: () => fetchSessionMetadata(requireId(sessionId)),
  });
}

export const fetchSessionProject = (sessionId: string) => runQuery(sessionProject, [sessionId]);

export function useSessionProject(sessionId?: string) {
  return useQuery({
    queryKey: queryKeys.sessionProject(sessionId),
    enabled: Boolean(sessionId),
    queryFn: () => fetchSessionProject(requireId(sessionId)),
  });
}

export const fetchSessionMetrics = (sessionId: string) => runQuery(latestSessionMetrics, [sessionId]);

export function useSessionMetrics(sessionId?: string) {
  const query = useQuery({
    queryKey: queryKeys.sessionMetrics(sessionId),
    enabled: Boolean(sessionId),
    queryFn: () => fetchSessionMetrics(requireId(sessionId)),
  });
  return { metrics: query.data ?? null, loading: query.isLoading, error: errorText(query.error) };
}

export interface ProcessingStep {
  name: string;
  description: string;
  percentage: number;
}

/** The step a processing run is at, for its progress display. */
export function useProcessingProgress() {
  const [currentStep, setCurrentStep] = useState<ProcessingStep | null>(null);
  const updateProgress = useCallback((step: ProcessingStep | null) => setCurrentStep(step), []);
  const reset = useCallback(() => setCurrentStep(null), []);
  return { progress: { currentStep, isProcessing: currentStep !== null }, updateProgress, reset };
}

export type ValidationStatus = 'unknown' | 'loading' | 'valid' | 'warnings' | 'errors';

export function reportStatus(report: TranscriptValidationReport | undefined): ValidationStatus {
  if (!report) return 'unknown';
  if (!report.valid) return 'errors';
  return (report.sessionResult?.warnings.length ?? 0) > 0 ? 'warnings' : 'valid';
}

/** A read transcript's validation as `useSessionContent` gives it. */
export interface ReadValidation {
  validation?: ValidationOutcome;
  validating: boolean;
}

interface Revalidation {
  /** Tells the newest run from older ones that end later. */
  run: object;
  /** The read's validation it stands over. */
  over?: ValidationOutcome;
  outcome?: ValidationOutcome;
  running: boolean;
}

/**
 * The validation of the transcript the page read, made where it was read; "Re-validate" reads the
 * file afresh, so a file that grew since is checked whole. A re-validation stands until the page
 * validates a read of its own again; only the newest one sets its report.
 */
export function useTranscriptValidation(read: ReadValidation, filePath?: string, provider?: string, sessionId?: string) {
  const [again, setAgain] = useState<Revalidation>();
  const own = again && again.over === read.validation ? again : undefined;
  const outcome = own ? own.outcome : read.validation;
  const report = outcome && 'report' in outcome ? outcome.report : undefined;

  const validate = useCallback(async () => {
    if (!filePath || !provider || !sessionId) return;
    const run = {};
    const over = read.validation;
    setAgain({ run, over, outcome: report && { report }, running: true });
    let checked: ValidationOutcome;
    try {
      checked = { report: await validateInBackground(await commandUnread('get_session_content', { provider, filePath, sessionId })) };
    } catch (failure) {
      console.error('Validation failed:', failure);
      checked = { error: errorText(failure) ?? 'Unknown error' };
    }
    setAgain((current) => (current?.run === run ? { run, over, outcome: checked, running: false } : current));
  }, [filePath, provider, sessionId, read.validation, report]);

  const running = read.validating || Boolean(own?.running);
  const error = outcome && 'error' in outcome ? outcome.error : null;
  return { status: running ? ('loading' as const) : reportStatus(report), result: report, validate, isValidating: running, error };
}

export type TranscriptValidation = ReturnType<typeof useTranscriptValidation>;
