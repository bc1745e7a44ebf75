// One session's record and project, and the statements on a session's upload.

import { fixedQuery, firstRow, ignoreRows, type Row } from './namedQuery';
import { text, number, time, timeOrNow } from './cells';

export interface SessionMetadata {
  id: string;
  provider: string;
  sessionId: string;
  projectName: string | null;
  projectId: string | null;
  fileName: string | null;
  filePath: string;
  fileSize: number | null;
  fileHash: string | null;
  sessionStartTime: string | null;
  sessionEndTime: string | null;
  durationMs: number | null;
  processingStatus: string | null;
  coreMetricsStatus: string | null;
  createdAt: string;
  cwd?: string;
  gitBranch: string | null;
  firstCommitHash: string | null;
  latestCommitHash: string | null;
  syncedToServer: boolean;
  syncedAt: string | null;
  uploadedAt: string | null;
  serverSessionId: string | null;
  syncFailedReason: string | null;
  aiModelSummary: string | null;
  aiModelQualityScore: number | null;
  aiModelMetadata: string | null;
  aiModelPhaseAnalysis: string | null;
  assessmentRating: string | null;
}

const RECORD_COLUMNS = [
  'id',
  'provider',
  'session_id',
  'project_name',
  'project_id',
  'file_name',
  'file_path',
  'file_size',
  'file_hash',
  'session_start_time',
  'session_end_time',
  'duration_ms',
  'processing_status',
  'core_metrics_status',
  'created_at',
  'cwd',
  'git_branch',
  'first_commit_hash',
  'latest_commit_hash',
  'synced_to_server',
  'synced_at',
  'uploaded_at',
  'server_session_id',
  'sync_failed_reason',
  'ai_model_summary',
  'ai_model_quality_score',
  'ai_model_metadata',
  'ai_model_phase_analysis',
  'assessment_rating',
] as const;
type RecordColumn = (typeof RECORD_COLUMNS)[number];

export function toSessionMetadata(row: Row<RecordColumn>): SessionMetadata {
  return {
    id: String(row.id),
    provider: String(row.provider),
    sessionId: String(row.session_id),
    projectName: text(row.project_name),
    projectId: text(row.project_id),
    fileName: text(row.file_name),
    filePath: String(row.file_path),
    fileSize: number(row.file_size),
    fileHash: text(row.file_hash),
    sessionStartTime: time(row.session_start_time),
    sessionEndTime: time(row.session_end_time),
    durationMs: number(row.duration_ms),
    processingStatus: text(row.processing_status),
    coreMetricsStatus: text(row.core_metrics_status),
    createdAt: timeOrNow(row.created_at),
    ...(row.cwd === null || row.cwd === undefined ? {} : { cwd: String(row.cwd) }),
    gitBranch: text(row.git_branch),
    firstCommitHash: text(row.first_commit_hash),
    latestCommitHash: text(row.latest_commit_hash),
    syncedToServer: Number(row.synced_to_server) === 1,
    syncedAt: time(row.synced_at),
    uploadedAt: time(row.uploaded_at),
    serverSessionId: text(row.server_session_id),
    syncFailedReason: text(row.sync_failed_reason),
    aiModelSummary: text(row.ai_model_summary),
    aiModelQualityScore: number(row.ai_model_quality_score),
    aiModelMetadata: text(row.ai_model_metadata),
    aiModelPhaseAnalysis: text(row.ai_model_phase_analysis),
    assessmentRating: text(row.assessment_rating),
  };
}

/** The session's record; null when there is no such row (a missing row is an answer, not a failure to retry). */
export const sessionRecord = fixedQuery<[sessionId: string], RecordColumn, SessionMetadata | null>(
  'SELECT s.*, a.rating AS assessment_rating FROM agent_sessions s ' +
    'LEFT JOIN session_assessments a ON a.session_id = s.session_id WHERE s.session_id = ? LIMIT 1',
  { columns: RECORD_COLUMNS, decode: firstRow(toSessionMetadata) },
);

export interface SessionProjectInfo {
  id: string;
  name: string;
  githubRepo: string | null;
  cwd: string | null;
  type: string | null;
  createdAt: string;
  updatedAt: string;
}

export const sessionProject = fixedQuery<[sessionId: string], 'id' | 'name' | 'github_repo' | 'cwd' | 'type' | 'created_at' | 'updated_at', SessionProjectInfo | null>(
  'SELECT p.* FROM projects p WHERE p.id = (SELECT s.project_id FROM agent_sessions s WHERE s.session_id = ?) LIMIT 1',
  {
    columns: ['id', 'name', 'github_repo', 'cwd', 'type', 'created_at', 'updated_at'],
    decode: firstRow((row) => ({
      id: String(row.id),
      name: String(row.name),
      githubRepo: text(row.github_repo),
      cwd: text(row.cwd),
      type: text(row.type),
      createdAt: timeOrNow(row.created_at),
      updatedAt: timeOrNow(row.updated_at),
    })),
  },
);

/** The provider of the session; null when there is no such session. */
export const sessionProvider = fixedQuery<[sessionId: string], 'provider', string | null>('SELECT provider FROM agent_sessions WHERE session_id = ?', {
  columns: ['provider'],
  decode: firstRow((row) => String(row.provider)),
});

/** Queues the session for upload again: the upload queue takes a session without a failure. */
export const clearSyncFailure = fixedQuery<[sessionId: string]>('UPDATE agent_sessions SET sync_failed_reason = NULL WHERE session_id = ?', {
  decode: ignoreRows,
});
