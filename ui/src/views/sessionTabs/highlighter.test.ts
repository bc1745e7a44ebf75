import { expect, it } from 'vitest';
import { loadHighlighter } from '../../lib/highlighter';
import { highlightLines } from './highlighter';

it('splits highlighted text into numbered lines, tokens that span lines included', async () => {
  const highlighter = await loadHighlighter(['javascript']);
  const lines = highlightLines(highlighter, '/* one\ntwo */\nlet x = 1;\n', 'javascript');
  expect(lines.map((spans) => spans.map((span) => span.text).join(''))).toEqual(['/* one', 'two */', 'let x = 1;']);
  expect(lines[0][0].classes).toBe('hljs-comment');
  expect(lines[1][0].classes).toBe('hljs-comment');
  expect(lines[2].find((span) => span.text === '1')?.classes).toBe('hljs-number');
  // A language the highlighter lacks reads as plain lines.
  expect(highlightLines(highlighter, 'a\nb', 'no-such-language')).toEqual([[{ text: 'a', classes: '' }], [{ text: 'b', classes: '' }]]);
});
