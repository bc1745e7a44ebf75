// Stand-in until the git changes view lands: same name and props.
export interface ChangesSessionView {
  sessionId: string;
  cwd: string;
  first_commit_hash: string;
  latest_commit_hash: string | null;
  session_start_time: number | null;
  session_end_time: number | null;
}

export function ChangesTab({ session, hasPendingChanges = false }: { session: ChangesSessionView; hasPendingChanges?: boolean; onRefresh?: () => void; hideSessionInfo?: boolean }) {
  return (
    <div className="rounded-lg bg-base-100 p-6 text-sm opacity-70 shadow" data-testid="changes-tab">
      Changes in {session.cwd}
      {hasPendingChanges ? ' (new changes detected)' : ''}
    </div>
  );
}
