// Context and Claude files as the two file tabs use them, and how often a session read each one.

export interface ContextFile {
  fileName: string;
  filePath: string;
  relativePath: string;
  content: string;
  size: number;
}

export type ClaudeFileType = 'command' | 'skill' | 'config' | 'other';

export interface ClaudeFile {
  file_path: string;
  relative_path: string;
  content: string;
  size: number;
  file_type: ClaudeFileType;
  metadata?: { name?: string | null; description?: string | null } | null;
}

export interface ReadStats {
  toolCalls: number;
  messages: number;
}

type Fields = Record<string, unknown>;
const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function toContextFile(raw: unknown): ContextFile {
  const record = (raw ?? {}) as Fields;
  return {
    fileName: text(record.file_name),
    filePath: text(record.file_path),
    relativePath: text(record.relative_path),
    content: text(record.content),
    size: typeof record.size === 'number' ? record.size : 0,
  };
}

const slashes = (path: string) => path.replace(/\\/g, '/');
// The scan may answer Windows' extended-length form of a path; transcripts name the plain one.
const plainPath = (path: string) => slashes(path).replace(/^\/\/\?\/(UNC\/)?/, (_, unc: string | undefined) => (unc ? '//' : ''));

/** Read tool calls of the transcript per context file, keyed by the file's relative path. */
export function contextReadCounts(transcript: string | null, files: ContextFile[]): Map<string, ReadStats> {
  const counts = new Map<string, ReadStats>();
  if (!transcript || files.length === 0) return counts;
  const index = new Map<string, string>();
  for (const file of files) {
    index.set(slashes(file.relativePath), file.relativePath);
    index.set(plainPath(file.filePath), file.relativePath);
  }
  for (const line of transcript.split('\n')) {
    if (!line.trim()) continue;
    let entry: unknown;
    try {
      entry = JSON.parse(line);
    } catch {
      continue;
    }
    const content = ((entry as Fields | null)?.message as Fields | undefined)?.content;
    if (!Array.isArray(content)) continue;
    for (const block of content as Fields[]) {
      const path = (block?.input as Fields | undefined)?.file_path;
      if (block?.type !== 'tool_use' || block.name !== 'Read' || typeof path !== 'string' || !path) continue;
      const relative = index.get(slashes(path));
      if (relative === undefined) continue;
      const stats = counts.get(relative) ?? { toolCalls: 0, messages: 0 };
      counts.set(relative, { ...stats, toolCalls: stats.toolCalls + 1 });
    }
  }
  return counts;
}

export type PreviewLine =
  | { kind: 'h1' | 'h2' | 'h3' | 'item' | 'paragraph'; text: string }
  | { kind: 'gap' };

/** The simple line-by-line rendering of the Preview mode; fence lines are dropped. */
export function previewLines(content: string): PreviewLine[] {
  const lines: PreviewLine[] = [];
  for (const line of content.split('\n')) {
    if (line.startsWith('```')) continue;
    if (line.startsWith('# ')) lines.push({ kind: 'h1', text: line.slice(2) });
    else if (line.startsWith('## ')) lines.push({ kind: 'h2', text: line.slice(3) });
    else if (line.startsWith('### ')) lines.push({ kind: 'h3', text: line.slice(4) });
    else if (line.startsWith('- ') || line.startsWith('* ')) lines.push({ kind: 'item', text: line.slice(2) });
    else if (!line.trim()) lines.push({ kind: 'gap' });
    else lines.push({ kind: 'paragraph', text: line });
  }
  return lines;
}

export function claudeFileCounts(files: ClaudeFile[]): Record<ClaudeFileType, number> {
  const counts: Record<ClaudeFileType, number> = { command: 0, skill: 0, config: 0, other: 0 };
  for (const file of files) if (file.file_type in counts) counts[file.file_type] += 1;
  return counts;
}
