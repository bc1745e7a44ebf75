// Seeds sessions and their metrics straight into the application's database, as the watchers would.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export async function sql(app, statement, params = []) {
  const reply = await app.invoke('execute_sql', { sql: statement, params });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

const SESSION_COLUMNS = [
  'id', 'provider', 'project_name', 'session_id', 'file_name', 'file_path', 'file_size', 'session_start_time', 'session_end_time',
  'duration_ms', 'processing_status', 'cwd', 'git_branch', 'first_commit_hash', 'latest_commit_hash', 'ai_model_summary',
  'ai_model_quality_score', 'ai_model_metadata', 'ai_model_phase_analysis', 'sync_failed_reason', 'created_at', 'uploaded_at',
];
const BATCH = 500;

/** One session row with the watchers' defaults; `fields` overrides any column. */
export function sessionRow(sessionId, fields = {}) {
  const end = fields.session_end_time === undefined ? Date.now() - 3_600_000 : fields.session_end_time;
  const start = fields.session_start_time ?? (end ?? Date.now()) - 1_800_000;
  return {
    id: `row-${sessionId}`,
    provider: 'claude-code',
    project_name: 'demo',
    session_id: sessionId,
    file_name: `${sessionId}.jsonl`,
    file_path: `/nowhere/${sessionId}.jsonl`,
    file_size: 4096,
    session_start_time: start,
    session_end_time: end,
    duration_ms: end === null ? null : end - start,
    processing_status: 'pending',
    created_at: start,
    uploaded_at: start,
    ...fields,
  };
}

export async function insertSessions(app, rows) {
  for (let index = 0; index < rows.length; index += BATCH) {
    const batch = rows.slice(index, index + BATCH);
    const placeholders = batch.map(() => `(${SESSION_COLUMNS.map(() => '?').join(', ')})`).join(', ');
    const params = batch.flatMap((row) => SESSION_COLUMNS.map((column) => row[column] ?? null));
    await sql(app, `INSERT INTO agent_sessions (${SESSION_COLUMNS.join(', ')}) VALUES ${placeholders}`, params);
  }
}

/** The session's one metrics row; `fields` names the columns to fill. */
export async function insertMetrics(app, sessionId, fields) {
  const columns = ['id', 'session_id', 'provider', 'timestamp', 'created_at', ...Object.keys(fields)];
  const now = Date.now();
  const params = [`metrics-${sessionId}`, sessionId, 'claude-code', now, now, ...Object.values(fields)];
  await sql(app, `INSERT INTO session_metrics (${columns.join(', ')}) VALUES (${columns.map(() => '?').join(', ')})`, params);
}

// A Claude Code session row whose transcript is `file` in the data folder's fixtures/.
export async function addFixtureSession(app, sessionId, file) {
  await sql(
    app,
    `INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, session_start_time, cwd, created_at, uploaded_at)
     VALUES (?, 'claude-code', 'fixtures', ?, ?, ?, 1, ?, ?, ?, ?)`,
    [`row-${sessionId}`, sessionId, `${sessionId}.jsonl`, join(app.home, '.sessalink', 'fixtures', file), Date.now(), app.home, Date.now(), Date.now()],
  );
}
