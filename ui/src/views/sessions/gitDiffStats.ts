import { command } from '../../lib/native';
import type { FileDiffStats } from '../../metrics/gitDiffData';

export interface GitDiffStats {
  additions: number;
  deletions: number;
}

/** The session's changed lines summed over its files; a missing latest commit is passed as it is. */
export async function fetchGitDiffStats(cwd: string, firstCommitHash: string, latestCommitHash: string | null, isActive: boolean): Promise<GitDiffStats> {
  const files = (await command('get_session_git_diff', {
    cwd,
    firstCommitHash,
    latestCommitHash,
    isActive,
  })) as FileDiffStats[];
  return files.reduce(
    (sum, { stats }) => ({ additions: sum.additions + (stats.additions ?? 0), deletions: sum.deletions + (stats.deletions ?? 0) }),
    { additions: 0, deletions: 0 },
  );
}
