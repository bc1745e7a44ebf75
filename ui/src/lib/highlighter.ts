// Syntax colouring for every view that shows code: the transcript's Markdown, the diff viewer and
// the file tabs. highlight.js grammars through lowlight, which gives token trees rather than HTML
// strings; the highlighter and each grammar are loaded the first time a view asks for them.

import type { Root, RootContent } from 'hast';
import type { LanguageFn } from 'highlight.js';
import type { createLowlight } from 'lowlight';
import { ownEntry } from './ownEntry';

export type Highlighter = ReturnType<typeof createLowlight>;

// Each grammar by its highlight.js name; registering one also registers its aliases (tsx, jsx,
// html, toml, sh …).
const GRAMMAR_FILES: Record<string, () => Promise<{ default: LanguageFn }>> = {
  bash: () => import('highlight.js/lib/languages/bash'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  csharp: () => import('highlight.js/lib/languages/csharp'),
  css: () => import('highlight.js/lib/languages/css'),
  go: () => import('highlight.js/lib/languages/go'),
  ini: () => import('highlight.js/lib/languages/ini'),
  java: () => import('highlight.js/lib/languages/java'),
  javascript: () => import('highlight.js/lib/languages/javascript'),
  json: () => import('highlight.js/lib/languages/json'),
  kotlin: () => import('highlight.js/lib/languages/kotlin'),
  markdown: () => import('highlight.js/lib/languages/markdown'),
  php: () => import('highlight.js/lib/languages/php'),
  python: () => import('highlight.js/lib/languages/python'),
  ruby: () => import('highlight.js/lib/languages/ruby'),
  rust: () => import('highlight.js/lib/languages/rust'),
  scss: () => import('highlight.js/lib/languages/scss'),
  sql: () => import('highlight.js/lib/languages/sql'),
  swift: () => import('highlight.js/lib/languages/swift'),
  typescript: () => import('highlight.js/lib/languages/typescript'),
  xml: () => import('highlight.js/lib/languages/xml'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
};
const GRAMMAR_OF: Record<string, string> = { tsx: 'typescript', jsx: 'javascript', sh: 'bash', html: 'xml', toml: 'ini', yml: 'yaml' };

let core: Promise<Highlighter> | undefined;

/**
 * The highlighter with the grammars of the given languages registered, one after the other (a name
 * without a grammar is passed over); undefined, with a warning, when it cannot be loaded.
 */
export async function loadHighlighter(languages: readonly string[]): Promise<Highlighter | undefined> {
  try {
    core ??= import('lowlight').then(({ createLowlight }) => createLowlight());
    const highlighter = await core;
    for (const language of languages) {
      const name = ownEntry(GRAMMAR_OF, language) ?? language;
      const grammar = ownEntry(GRAMMAR_FILES, name);
      if (!highlighter.registered(name) && grammar) highlighter.register(name, (await grammar()).default);
    }
    return highlighter;
  } catch (error) {
    console.warn('Failed to load syntax highlighter:', error);
    return undefined;
  }
}

export const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

/** A token tree as HTML: its text escaped, its elements with their classes only. */
export function treeHtml(node: Root | RootContent): string {
  if (node.type === 'text') return escapeHtml(node.value);
  if (node.type === 'root') return node.children.map(treeHtml).join('');
  if (node.type !== 'element') return '';
  const classes = node.properties.className;
  const attribute = Array.isArray(classes) && classes.length > 0 ? ` class="${escapeHtml(classes.join(' '))}"` : '';
  return `<${node.tagName}${attribute}>${node.children.map(treeHtml).join('')}</${node.tagName}>`;
}
