import { useQuery } from '@tanstack/react-query';
import { command, type SqlRow } from '../../lib/native';

export interface ProjectSession {
  sessionId: string;
  provider: string;
  startTime: number | null;
  endTime: number | null;
  durationMs: number | null;
  synced: boolean;
  syncFailedReason: string | null;
  rating: string | null;
}

const PROJECT_SESSIONS_SQL =
  'SELECT s.session_id, s.provider, s.session_start_time, s.session_end_time, s.duration_ms, s.synced_to_server, ' +
  's.sync_failed_reason, a.rating AS assessment_rating FROM agent_sessions s ' +
  'LEFT JOIN session_assessments a ON s.session_id = a.session_id WHERE s.project_id = ? ' +
  'ORDER BY COALESCE(s.session_end_time, s.session_start_time) DESC, s.session_id';

const millis = (value: unknown) => (typeof value === 'number' ? value : null);
const textOrNull = (value: unknown) => (typeof value === 'string' && value ? value : null);

export function toProjectSession(row: SqlRow): ProjectSession {
  return {
    sessionId: String(row.session_id),
    provider: String(row.provider ?? ''),
    startTime: millis(row.session_start_time),
    endTime: millis(row.session_end_time),
    durationMs: millis(row.duration_ms) || null,
    synced: row.synced_to_server === 1 || row.synced_to_server === true,
    syncFailedReason: textOrNull(row.sync_failed_reason),
    rating: textOrNull(row.assessment_rating),
  };
}

/** The project's sessions, latest activity first; kept under the session list's cache name. */
export function useProjectSessions(projectId: string) {
  return useQuery({
    queryKey: ['local-sessions', 'project', projectId],
    queryFn: async () => (await command('execute_sql', { sql: PROJECT_SESSIONS_SQL, params: [projectId] })).map(toProjectSession),
  });
}

export const QUEUE_FOR_UPLOAD_SQL = 'UPDATE agent_sessions SET sync_failed_reason = NULL WHERE session_id = ?';
