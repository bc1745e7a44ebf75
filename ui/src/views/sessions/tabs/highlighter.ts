// Syntax highlighting for the diff viewer and the file tabs, loaded the first time it is needed.
import type { Refractor } from 'refractor/lib/core';

let loading: Promise<Refractor | undefined> | undefined;

export function loadHighlighter(): Promise<Refractor | undefined> {
  loading ??= import('refractor')
    .then((module) => module.refractor)
    .catch((error: unknown) => {
      console.warn('Failed to load syntax highlighter:', error);
      return undefined;
    });
  return loading;
}

export interface TokenSpan {
  text: string;
  classes: string;
}

interface TreeNode {
  type: string;
  value?: string;
  properties?: { className?: unknown };
  children?: TreeNode[];
}

/** The highlighted text as lines of class-tagged spans, so that each line gets its own number. */
export function highlightLines(refractor: Refractor | undefined, text: string, language: string): TokenSpan[][] {
  // A final line feed ends the last line; it opens no empty one.
  const code = text.endsWith('\n') ? text.slice(0, -1) : text;
  if (!refractor?.registered(language)) return code.split('\n').map((line) => [{ text: line, classes: '' }]);
  const lines: TokenSpan[][] = [[]];
  const walk = (node: TreeNode, classes: string) => {
    if (node.type === 'text') {
      const [first, ...rest] = (node.value ?? '').split('\n');
      if (first) lines[lines.length - 1].push({ text: first, classes });
      for (const part of rest) lines.push(part ? [{ text: part, classes }] : []);
      return;
    }
    const own = Array.isArray(node.properties?.className) ? node.properties.className.join(' ') : '';
    for (const child of node.children ?? []) walk(child, [classes, own].filter(Boolean).join(' '));
  };
  walk(refractor.highlight(code, language) as TreeNode, '');
  return lines;
}
