import { expect, it } from 'vitest';
import { highlightLines, loadHighlighter } from './highlighter';

it('splits highlighted text into numbered lines, tokens that span lines included', async () => {
  const refractor = await loadHighlighter();
  const lines = highlightLines(refractor, '/* one\ntwo */\nlet x = 1;\n', 'javascript');
  expect(lines.map((spans) => spans.map((span) => span.text).join(''))).toEqual(['/* one', 'two */', 'let x = 1;']);
  expect(lines[0][0].classes).toBe('token comment');
  expect(lines[1][0].classes).toBe('token comment');
  expect(lines[2].find((span) => span.text === '1')?.classes).toBe('token number');
  // A language the highlighter lacks reads as plain lines.
  expect(highlightLines(refractor, 'a\nb', 'no-such-language')).toEqual([[{ text: 'a', classes: '' }], [{ text: 'b', classes: '' }]]);
});
