// Highlighted text as numbered lines of class-tagged spans, for the file tabs.
import type { Root, RootContent } from 'hast';
import type { Highlighter } from '../../lib/highlighter';

export interface TokenSpan {
  text: string;
  classes: string;
}

/** The highlighted text as lines of class-tagged spans, so that each line gets its own number. */
export function highlightLines(highlighter: Highlighter | undefined, text: string, language: string): TokenSpan[][] {
  // A final line feed ends the last line; it opens no empty one.
  const code = text.endsWith('\n') ? text.slice(0, -1) : text;
  if (!highlighter?.registered(language)) return code.split('\n').map((line) => [{ text: line, classes: '' }]);
  const lines: TokenSpan[][] = [[]];
  const walk = (node: Root | RootContent, classes: string) => {
    if (node.type === 'text') {
      const [first, ...rest] = node.value.split('\n');
      if (first) lines[lines.length - 1].push({ text: first, classes });
      for (const part of rest) lines.push(part ? [{ text: part, classes }] : []);
      return;
    }
    if (node.type !== 'root' && node.type !== 'element') return;
    const own = node.type === 'element' && Array.isArray(node.properties.className) ? node.properties.className.join(' ') : '';
    for (const child of node.children) walk(child, [classes, own].filter(Boolean).join(' '));
  };
  walk(highlighter.highlight(language, code), '');
  return lines;
}
