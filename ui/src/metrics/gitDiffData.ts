// The git changes that the metrics read, from the FileDiff records of a session's git diff.

import type { GitDiffData } from './gitDiffProcessor';

export interface FileDiffStats {
  new_path: string;
  stats: { additions?: number; deletions?: number };
}

/** Absent when the diff lists no file. */
export function gitDiffDataFrom(fileDiffs: FileDiffStats[]): GitDiffData | undefined {
  if (fileDiffs.length === 0) return undefined;
  return { files: fileDiffs.map((diff) => ({ path: diff.new_path, stats: diff.stats })) };
}
