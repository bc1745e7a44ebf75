// Turns one session's canonical transcript into its metrics row and marks the session for upload.

import { errorMessage } from '../lib/errorMessage';
import { background } from '../lib/native';
import { runQuery } from '../data/namedQuery';
import { insertMetricsRows, markMetricsCompleted } from '../data/sessionMetrics';
import { sessionGitFields, type GitFields } from '../data/sessionWork';
import type { MetricResult } from '../metrics/metricProcessor';
import { buildMetricsRow } from '../metrics/metricsRow';
import { gitDiffDataFrom, type FileDiffStats } from '../metrics/gitDiffData';
import type { GitDiffData } from '../metrics/gitDiffProcessor';
import { computeInBackground } from './backgroundMetrics';
import type { SessionContext, TranscriptSource } from './metricsComputation';

// SQLite takes at most 32,766 parameters a statement: 200 rows of 63 columns stay well below.
const ROWS_PER_STATEMENT = 200;

async function sessionGitDiff(sessionId: string, stored?: GitFields): Promise<GitDiffData | undefined> {
  try {
    const fields = stored ?? (await runQuery(sessionGitFields, [sessionId]));
    if (!fields?.cwd || !fields.firstCommitHash) return undefined;
    const fileDiffs = await background.command('get_session_git_diff', {
      cwd: fields.cwd,
      firstCommitHash: fields.firstCommitHash,
      latestCommitHash: fields.latestCommitHash,
      isActive: fields.sessionEndTime === null,
      sessionStartTime: fields.sessionStartTime,
      sessionEndTime: fields.sessionEndTime,
    });
    return gitDiffDataFrom(fileDiffs as FileDiffStats[]);
  } catch (error) {
    console.warn('Failed to fetch git diff for metrics processing:', error);
    return undefined;
  }
}

/** One session's metric results, to be written as its metrics row. */
export interface MetricsToStore {
  sessionId: string;
  providerId: string;
  results: MetricResult[];
}

export function chunked<T>(items: T[], size: number): T[][] {
  return Array.from({ length: Math.ceil(items.length / size) }, (_, at) => items.slice(at * size, (at + 1) * size));
}

/**
 * Writes each session's one metrics row, then marks their core metrics completed and not synced: a
 * statement for many rows, as a thousand sessions measured after a scan were four thousand calls.
 */
export async function storeMetricsRows(sessions: MetricsToStore[]): Promise<void[]> {
  for (const chunk of chunked(sessions, ROWS_PER_STATEMENT)) {
    const rows = chunk.map(({ sessionId, providerId, results }) => buildMetricsRow(sessionId, providerId, results));
    await runQuery(insertMetricsRows, rows);
    await runQuery(markMetricsCompleted, { at: Date.now(), sessionIds: chunk.map(({ sessionId }) => sessionId) });
  }
  return sessions.map(() => undefined);
}

/** Writes the session's one metrics row, then marks its core metrics completed and not synced. */
export async function storeMetricsRow(sessionId: string, providerId: string, results: MetricResult[]): Promise<void> {
  await storeMetricsRows([{ sessionId, providerId, results }]);
}

export function logProcessingFailure(sessionId: string, error: unknown): void {
  console.error(`Failed to process session ${sessionId}:`, errorMessage(error));
}

/** What the session is measured with: its provider and its context, with its git changes where it has them. */
export async function sessionContext(sessionId: string, providerId: string, userId = 'local', gitFields?: GitFields): Promise<SessionContext> {
  const { ProcessorRegistry } = await import('../metrics/providerProcessors');
  if (!new ProcessorRegistry().getProcessor(providerId)) throw new Error(`No processor found for provider: ${providerId}`);
  const gitDiffData = await sessionGitDiff(sessionId, gitFields);
  return { providerId, context: { sessionId, tenantId: 'local', userId, provider: providerId, gitDiffData } };
}

/**
 * The session's core metrics in the processor's order, with its git changes where it has them;
 * nothing is stored. The transcript is read and measured off the page's thread.
 */
export async function computeSessionMetrics(
  sessionId: string,
  providerId: string,
  transcript: TranscriptSource,
  userId = 'local',
  gitFields?: GitFields,
): Promise<MetricResult[]> {
  const { context } = await sessionContext(sessionId, providerId, userId, gitFields);
  return computeInBackground(providerId, transcript, context);
}

/** Computes and stores the session's core metrics; gives the results in the processor's order. */
export async function processSession(
  sessionId: string,
  providerId: string,
  transcript: TranscriptSource,
  userId = 'local',
  gitFields?: GitFields,
): Promise<MetricResult[]> {
  try {
    const results = await computeSessionMetrics(sessionId, providerId, transcript, userId, gitFields);
    await storeMetricsRow(sessionId, providerId, results);
    return results;
  } catch (error) {
    logProcessingFailure(sessionId, error);
    throw error;
  }
}
