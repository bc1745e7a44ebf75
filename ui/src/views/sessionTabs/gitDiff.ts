// The native git diff reply in the shape the Changes tab draws.

export type ChangeType = 'added' | 'deleted' | 'modified' | 'renamed';

export interface ChangedFile {
  oldPath: string;
  newPath: string;
  changeType: ChangeType;
  language: string | null;
  hunks: string[];
  stats: { additions: number; deletions: number };
  isBinary: boolean;
  oldContent: string | null;
  newContent: string | null;
}

type Record_ = Record<string, unknown>;
const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);
const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);
const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function toChangedFile(raw: unknown): ChangedFile {
  const record = (raw ?? {}) as Record_;
  const stats = (record.stats ?? {}) as Record_;
  return {
    oldPath: text(record.old_path, ''),
    newPath: text(record.new_path, ''),
    changeType: text(record.change_type, 'modified') as ChangeType,
    language: textOrNull(record.language),
    hunks: Array.isArray(record.hunks) ? record.hunks.filter((hunk): hunk is string => typeof hunk === 'string') : [],
    stats: { additions: count(stats.additions), deletions: count(stats.deletions) },
    isBinary: record.is_binary === true,
    oldContent: textOrNull(record.old_content),
    newContent: textOrNull(record.new_content),
  };
}

export function isValidHunk(hunk: string): boolean {
  return hunk.trim() !== '' && hunk.includes('---') && hunk.includes('+++') && hunk.includes('@@');
}

/** The hunks the viewer can draw, each ending with a line feed; the others are reported and dropped. */
export function validHunks(file: ChangedFile): string[] {
  const kept: string[] = [];
  for (const hunk of file.hunks) {
    if (!isValidHunk(hunk)) {
      console.warn(`Invalid hunk format for ${file.newPath}:`, hunk.slice(0, 200));
      continue;
    }
    kept.push(hunk.endsWith('\n') ? hunk : `${hunk}\n`);
  }
  return kept;
}

export function diffTotals(files: ChangedFile[]): { additions: number; deletions: number } {
  return files.reduce(
    (sum, file) => ({ additions: sum.additions + file.stats.additions, deletions: sum.deletions + file.stats.deletions }),
    { additions: 0, deletions: 0 },
  );
}
