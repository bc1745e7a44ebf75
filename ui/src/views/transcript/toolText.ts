// The texts a tool call and its result show before they are opened, and the reading of a result text.

const text = (value: unknown) => (typeof value === 'string' ? value : undefined);

/** The one-line summary of a tool call by its tool; only text fields count. */
export function toolSummaryLine(name: string, input: unknown): string | undefined {
  if (typeof input !== 'object' || input === null) return undefined;
  const field = (key: string) => text((input as Record<string, unknown>)[key]);
  switch (name.toLowerCase()) {
    case 'bash':
    case 'shell':
      return field('command');
    case 'read':
    case 'edit':
    case 'write':
      return field('file_path') ?? field('filePath');
    case 'str_replace_editor': {
      const [command, path] = [field('command'), field('path')];
      return command !== undefined && path !== undefined ? `${command}: ${path}` : (command ?? path);
    }
    case 'multiedit':
      return field('file_path');
    case 'grep':
    case 'glob':
      return field('pattern');
    case 'task':
    case 'webfetch':
      return field('prompt');
    default:
      return undefined;
  }
}

const PREVIEW_CHARS = 100;
const PREVIEW_KEYS = 3;

/** The one line a closed tool result shows. */
export function resultPreview(content: unknown): string {
  if (typeof content === 'string') return content.length > PREVIEW_CHARS ? `${content.slice(0, PREVIEW_CHARS)}...` : content;
  if (Array.isArray(content)) return `Array with ${content.length} items`;
  if (typeof content === 'object' && content !== null) {
    const keys = Object.keys(content);
    const more = keys.length > PREVIEW_KEYS ? '...' : '';
    return `Object with ${keys.length} properties: ${keys.slice(0, PREVIEW_KEYS).join(', ')}${more}`;
  }
  return String(content);
}

/** A result text with the escapes some tools leave in their output turned back into characters. */
export function unescapeResultText(value: string): string {
  return value.replaceAll('\\n', '\n').replaceAll('\\t', '\t').replaceAll('\\r', '\r').replaceAll('\\\\', '\\');
}

const TREE_PREFIX = /^[ \t│├└⎿*-]*/;
const CLAUDE_MD = 'claude.md';

/** The CLAUDE.md files a result text lists: per line, what stands after any tree marks up to the first CLAUDE.md. */
export function claudeMdMentions(value: string): string[] {
  const found: string[] = [];
  for (const line of value.split('\n')) {
    const at = line.toLowerCase().indexOf(CLAUDE_MD);
    if (at < 0) continue;
    const from = TREE_PREFIX.exec(line)?.[0].length ?? 0;
    if (from >= at) continue;
    const mention = line.slice(from, at + CLAUDE_MD.length).trim();
    if (mention !== '' && !mention.startsWith('//')) found.push(mention);
  }
  return found;
}
