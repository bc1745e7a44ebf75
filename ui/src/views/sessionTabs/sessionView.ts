/** What the session tabs need of a session; the project detail passes its own ("project-{id}"). */
export interface SessionView {
  sessionId: string;
  cwd: string | null;
  first_commit_hash: string | null;
  latest_commit_hash: string | null;
  session_start_time: number | null;
  session_end_time: number | null;
}
