// Cached reads of one session: its transcript with parsed messages and timeline, its record,
// and the transcript's validation status. SQL values are always bound as parameters.

import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useState } from 'react';
import { command, type SqlRow } from '../../lib/native';
import { sessionParserRegistry } from '../../transcript/parserRegistry';
import type { ParsedMessage } from '../../transcript/parsedSession';
import { validateTranscriptText, type TranscriptValidationReport } from '../../transcript/validator';
import { displayProcessorRegistry, type Timeline } from './displayProcessors';

export interface SessionContent {
  messages: (Omit<ParsedMessage, 'timestamp'> & { timestamp: string })[];
  timeline: Timeline;
  fileContent: string;
}

export async function fetchSessionContent(sessionId: string, provider: string, filePath: string): Promise<SessionContent> {
  const fileContent = await command('get_session_content', { provider, filePath, sessionId });
  const parser = sessionParserRegistry.getParser(provider);
  if (!parser) throw new Error(`No parser found for provider: ${provider}`);
  const parsed = parser.parseSession(fileContent).messages;
  return {
    messages: parsed.map((message) => ({ ...message, timestamp: message.timestamp.toISOString() })),
    timeline: displayProcessorRegistry.getProcessor(provider).process(parsed),
    fileContent,
  };
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : error ? String(error) : null);

export function useSessionContent(sessionId?: string, provider?: string, filePath?: string) {
  const query = useQuery({
    queryKey: ['session-content', sessionId, provider, filePath],
    enabled: Boolean(sessionId && provider && filePath),
    queryFn: () => {
      if (!sessionId || !provider || !filePath) throw new Error('Missing required parameters');
      return fetchSessionContent(sessionId, provider, filePath);
    },
  });
  return {
    messages: query.data?.messages ?? [],
    timeline: query.data?.timeline,
    fileContent: query.data?.fileContent,
    loading: query.isLoading,
    error: errorText(query.error),
  };
}

export interface SessionMetadata {
  id: string;
  provider: string;
  sessionId: string;
  projectName: string | null;
  filePath: string;
  fileName: string | null;
  assessmentRating: string | null;
}

const text = (value: unknown) => (value === null || value === undefined ? null : String(value));

export function toSessionMetadata(row: SqlRow): SessionMetadata {
  return {
    id: String(row.id),
    provider: String(row.provider),
    sessionId: String(row.session_id),
    projectName: text(row.project_name),
    filePath: String(row.file_path),
    fileName: text(row.file_name),
    assessmentRating: text(row.assessment_rating),
  };
}

export async function fetchSessionMetadata(sessionId: string): Promise<SessionMetadata> {
  const rows = await command('execute_sql', {
    sql:
      'SELECT s.*, a.rating AS assessment_rating FROM agent_sessions s ' +
      'LEFT JOIN session_assessments a ON a.session_id = s.session_id WHERE s.session_id = ? LIMIT 1',
    params: [sessionId],
  });
  if (rows.length === 0) throw new Error('Session not found');
  return toSessionMetadata(rows[0]);
}

export function useSessionMetadata(sessionId?: string) {
  return useQuery({
    queryKey: ['session-metadata', sessionId],
    enabled: Boolean(sessionId),
    queryFn: () => {
      if (!sessionId) throw new Error('Session ID is required');
      return fetchSessionMetadata(sessionId);
    },
  });
}

export type ValidationStatus = 'unknown' | 'loading' | 'valid' | 'warnings' | 'errors';

export function reportStatus(report: TranscriptValidationReport | undefined): ValidationStatus {
  if (!report) return 'unknown';
  if (!report.valid) return 'errors';
  return (report.sessionResult?.warnings.length ?? 0) > 0 ? 'warnings' : 'valid';
}

/** Reads the file afresh on every run, so a file that grew since the tab opened is checked whole. */
export function useTranscriptValidation(filePath?: string, provider?: string, sessionId?: string) {
  const [report, setReport] = useState<TranscriptValidationReport>();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const validate = useCallback(async () => {
    if (!filePath || !provider || !sessionId) return;
    setError(null);
    setRunning(true);
    try {
      const content = await command('get_session_content', { provider, filePath, sessionId });
      setReport(validateTranscriptText(content));
    } catch (failure) {
      console.error('Validation failed:', failure);
      setReport(undefined);
      setError(errorText(failure));
    } finally {
      setRunning(false);
    }
  }, [filePath, provider, sessionId]);

  useEffect(() => {
    void validate();
  }, [validate]);

  return { status: running ? ('loading' as const) : reportStatus(report), result: report, validate, isValidating: running, error };
}
