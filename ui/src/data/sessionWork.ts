// The statements of the background work on sessions: which wait for their core metrics or their AI
// analyses, what a session is measured with, and where the analyses are stored.

import { builtQuery, eachRow, firstRow, fixedQuery, ignoreRows, type Row } from './namedQuery';

/** The columns the git diff is asked with; a caller that read them already passes them on. */
const GIT_FIELDS = ['cwd', 'first_commit_hash', 'latest_commit_hash', 'session_start_time', 'session_end_time'] as const;
type GitColumn = (typeof GIT_FIELDS)[number];

/** What a session's git diff is asked with; a time of 0 is no time. */
export interface GitFields {
  cwd: string | null;
  firstCommitHash: string | null;
  latestCommitHash: string | null;
  sessionStartTime: number | null;
  sessionEndTime: number | null;
}

const truthyText = (value: unknown) => (value ? String(value) : null);
const timeOrNull = (value: unknown) => (typeof value === 'number' && value !== 0 ? value : null);

function toGitFields(row: Row<GitColumn>): GitFields {
  return {
    cwd: truthyText(row.cwd),
    firstCommitHash: truthyText(row.first_commit_hash),
    // Passed as stored: the command refuses a missing one, and the metrics go without git columns.
    latestCommitHash: row.latest_commit_hash === null || row.latest_commit_hash === undefined ? null : String(row.latest_commit_hash),
    sessionStartTime: timeOrNull(row.session_start_time),
    sessionEndTime: timeOrNull(row.session_end_time),
  };
}

export const sessionGitFields = fixedQuery<[sessionId: string], GitColumn, GitFields | null>(`SELECT ${GIT_FIELDS.join(', ')} FROM agent_sessions WHERE session_id = ?`, {
  columns: GIT_FIELDS,
  background: true,
  decode: firstRow(toGitFields),
});

/**
 * The sessions with a transcript whose core metrics wait: those that changed while no page
 * listened (closed, or its event stream dropped) had their events missed.
 */
export const pendingSessions = fixedQuery<[], 'session_id', string[]>(
  "SELECT session_id FROM agent_sessions WHERE COALESCE(core_metrics_status, 'pending') = 'pending' AND file_path IS NOT NULL AND file_path != ''",
  { columns: ['session_id'], background: true, decode: eachRow((row) => String(row.session_id)) },
);

/** A session as the metrics engine measures it. */
export interface SessionToMeasure {
  sessionId: string;
  provider: string;
  filePath: string;
  fileSize: number;
  git: GitFields;
}

const MEASURE_HEAD = `SELECT provider, file_path, file_size, session_id, core_metrics_status, ${GIT_FIELDS.join(', ')} FROM agent_sessions WHERE session_id IN (`;

/** The sessions of these ids that there are. */
export const sessionsToMeasure = builtQuery({
  head: MEASURE_HEAD,
  columns: ['provider', 'file_path', 'file_size', 'session_id', ...GIT_FIELDS],
  background: true,
  statement: (sessionIds: string[]) => ({ sql: `${MEASURE_HEAD}${sessionIds.map(() => '?').join(', ')})`, params: sessionIds }),
  decode: eachRow(
    (row): SessionToMeasure => ({
      sessionId: String(row.session_id),
      provider: String(row.provider),
      filePath: String(row.file_path),
      fileSize: Number(row.file_size) || 0,
      git: toGitFields(row),
    }),
  ),
});

const AI_PASS_LIMIT = 10;

/** A session whose AI analyses are due. */
export interface DueSession {
  sessionId: string;
  provider: string;
  filePath: string;
}

// A session is due once the delay has passed, until an hour after its end; older ones are left to
// the manual runs so that no vendor call is made for them unasked.
export const dueForAi = fixedQuery<[now: number, delayMs: number, endedAfter: number], 'session_id' | 'provider' | 'file_path', DueSession[]>(
  `SELECT session_id, provider, file_path, session_end_time FROM agent_sessions WHERE core_metrics_status = 'completed' AND processing_status = 'pending' AND session_end_time IS NOT NULL AND ? - session_end_time > ? AND session_end_time > ? LIMIT ${AI_PASS_LIMIT}`,
  {
    columns: ['session_id', 'provider', 'file_path'],
    decode: eachRow((row) => ({ sessionId: String(row.session_id), provider: String(row.provider), filePath: String(row.file_path) })),
  },
);

export const markAiFailed = fixedQuery<[sessionId: string]>("UPDATE agent_sessions SET processing_status = 'failed' WHERE session_id = ?", { decode: ignoreRows });

export const storeAiResults = fixedQuery<
  [summary: string | null, qualityScore: number | null, metadata: string | null, phaseAnalysis: string | null, processedAt: number, sessionId: string]
>(
  `UPDATE agent_sessions SET ai_model_summary = ?, ai_model_quality_score = ?, ai_model_metadata = ?, ai_model_phase_analysis = ?, processing_status = 'completed', processed_at = ?, synced_to_server = 0 WHERE session_id = ?`,
  { decode: ignoreRows },
);
