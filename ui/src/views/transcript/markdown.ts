// Markdown of assistant and user text to sanitised HTML. The renderer, the sanitiser and the
// highlighter are loaded on first use so the transcript route stays light.

import type { Marked } from 'marked';
import { escapeHtml, loadHighlighter, treeHtml, type Highlighter } from '../../lib/highlighter';

const ALLOWED_TAGS = [
  'p', 'br', 'strong', 'em', 'u', 's', 'code', 'pre', 'a', 'ul', 'ol', 'li', 'blockquote',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'table', 'thead', 'tbody', 'tr', 'td', 'th', 'img', 'hr', 'div', 'span',
];
// `style` and `id` stay out: a transcript must not restyle the page or shadow its elements.
const ALLOWED_ATTR = ['href', 'title', 'src', 'alt', 'class'];
const LINK_SCHEMES = /^(?:https?|mailto):/i;
const IMAGE_SOURCES = /^(?:data:image\/|\/(?!\/))/i;

const GRAMMARS = ['typescript', 'tsx', 'jsx', 'python', 'bash', 'json', 'yaml', 'markdown', 'sql', 'rust', 'go', 'java'];

function codeHtml(code: string, language: string, highlighter: Highlighter | undefined): string {
  if (highlighter?.registered(language)) {
    try {
      return treeHtml(highlighter.highlight(language, code));
    } catch (error) {
      console.warn(`Failed to highlight ${language}:`, error);
    }
  }
  return escapeHtml(code);
}

async function makeRenderer(highlighter: Highlighter | undefined): Promise<Marked> {
  const { Marked } = await import('marked');
  return new Marked({
    gfm: true,
    breaks: true,
    renderer: {
      code({ text, lang }) {
        const language = (lang ?? '').trim().split(/\s+/)[0] || 'plaintext';
        const cls = `language-${escapeHtml(language)}`;
        return `<pre class="${cls}"><code class="${cls}">${codeHtml(text, language, highlighter)}</code></pre>`;
      },
    },
  });
}

type Purifier = typeof import('dompurify').default;
let purifier: Promise<Purifier> | undefined;

function loadPurifier(): Promise<Purifier> {
  purifier ??= import('dompurify').then(({ default: DOMPurify }) => {
    DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
      const value = data.attrValue.trim();
      if (data.attrName === 'href' && !LINK_SCHEMES.test(value)) data.keepAttr = false;
      if (data.attrName === 'src' && !(node.nodeName === 'IMG' && IMAGE_SOURCES.test(value))) data.keepAttr = false;
    });
    return DOMPurify;
  });
  return purifier;
}

export async function sanitizeHtml(html: string): Promise<string> {
  const DOMPurify = await loadPurifier();
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|data:image\/|\/(?!\/))/i,
  });
}

const renderers = new Map<boolean, Promise<Marked>>();

export async function renderMarkdown(text: string, sanitize = true, highlight = true): Promise<string> {
  let renderer = renderers.get(highlight);
  if (!renderer) {
    renderer = (highlight ? loadHighlighter(GRAMMARS) : Promise.resolve(undefined)).then(makeRenderer);
    renderers.set(highlight, renderer);
  }
  const html = await (await renderer).parse(text);
  return sanitize ? sanitizeHtml(html) : html;
}

const MARKDOWN_SIGNS = [
  /\*\*[^*]+\*\*/,
  /\*[^*]+\*/,
  /`[^`]+`/,
  /^#{1,6} /m,
  /^\s*[-*+] /m,
  /^\s*\d+\. /m,
  /\[[^\]]*\]\([^)]*\)/,
  /```/,
];

export function isMarkdownLike(text: string): boolean {
  return text.length >= 10 && MARKDOWN_SIGNS.some((sign) => sign.test(text));
}

export const TRUNCATE_LINES = 500;

/** The first lines of a long text and how many were cut, or the text whole. */
export function truncateLines(text: string, expanded: boolean): { shown: string; hiddenLines: number } {
  const lines = text.split('\n');
  const hiddenLines = Math.max(0, lines.length - TRUNCATE_LINES);
  return { shown: expanded || hiddenLines === 0 ? text : lines.slice(0, TRUNCATE_LINES).join('\n'), hiddenLines };
}
