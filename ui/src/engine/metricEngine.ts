// Turns one session's canonical transcript into its metrics row and marks the session for upload.

import { errorMessage } from '../lib/errorMessage';
import { background, type SqlRow, type SqlValue } from '../lib/native';
import type { MetricResult } from '../metrics/metricProcessor';
import { METRICS_COLUMNS, buildMetricsRow } from '../metrics/metricsRow';
import { gitDiffDataFrom, type FileDiffStats } from '../metrics/gitDiffData';
import type { GitDiffData } from '../metrics/gitDiffProcessor';
import { computeInBackground } from './backgroundMetrics';
import type { SessionContext, TranscriptSource } from './metricsComputation';

const COLUMN_NAMES = METRICS_COLUMNS.map(([column]) => column).join(', ');
const ROW_PLACEHOLDERS = `(${METRICS_COLUMNS.map(() => '?').join(', ')})`;
// SQLite takes at most 32,766 parameters a statement: 200 rows of 63 columns stay well below.
const ROWS_PER_STATEMENT = 200;

const placeholders = (count: number) => Array(count).fill('?').join(', ');

const insertMetrics = (rows: number) =>
  `INSERT OR REPLACE INTO session_metrics (${COLUMN_NAMES}) VALUES ${Array(rows).fill(ROW_PLACEHOLDERS).join(', ')}`;

const markCompleted = (sessions: number) =>
  `UPDATE agent_sessions SET core_metrics_status = 'completed', core_metrics_processed_at = ?, synced_to_server = 0 WHERE session_id ${
    sessions === 1 ? '= ?' : `IN (${placeholders(sessions)})`
  }`;

/** The columns the git diff is asked with; a caller that read them already passes them on. */
export const GIT_FIELDS = 'cwd, first_commit_hash, latest_commit_hash, session_start_time, session_end_time';

const SESSION_GIT_FIELDS = `SELECT ${GIT_FIELDS} FROM agent_sessions WHERE session_id = ?`;

const timeOrNull = (value: unknown) => (typeof value === 'number' && value !== 0 ? value : null);

async function sessionGitDiff(sessionId: string, stored?: SqlRow): Promise<GitDiffData | undefined> {
  try {
    const [row] = stored ? [stored] : await background.command('execute_sql', { sql: SESSION_GIT_FIELDS, params: [sessionId] });
    if (!row?.cwd || !row.first_commit_hash) return undefined;
    const fileDiffs = await background.command('get_session_git_diff', {
      cwd: String(row.cwd),
      firstCommitHash: String(row.first_commit_hash),
      // Passed as stored: the command refuses a missing one, and the metrics go without git columns.
      latestCommitHash: row.latest_commit_hash === null || row.latest_commit_hash === undefined ? null : String(row.latest_commit_hash),
      isActive: timeOrNull(row.session_end_time) === null,
      sessionStartTime: timeOrNull(row.session_start_time),
      sessionEndTime: timeOrNull(row.session_end_time),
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
    const params = rows.flatMap((row) => METRICS_COLUMNS.map(([column]) => (row[column] ?? null) as SqlValue));
    await background.command('execute_sql', { sql: insertMetrics(rows.length), params });
    const sessionIds = chunk.map(({ sessionId }) => sessionId);
    await background.command('execute_sql', { sql: markCompleted(sessionIds.length), params: [Date.now(), ...sessionIds] });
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
export async function sessionContext(sessionId: string, providerId: string, userId = 'local', gitFields?: SqlRow): Promise<SessionContext> {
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
  gitFields?: SqlRow,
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
  gitFields?: SqlRow,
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
