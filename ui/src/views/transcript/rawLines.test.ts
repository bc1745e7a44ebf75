import { describe, expect, it } from 'vitest';
import { indexLines, lineText, type LineIndex } from './rawLines';

const empty = (): LineIndex => ({ starts: [], ends: [], longest: 0 });

function linesOf(text: string, slice: number) {
  const index = empty();
  for (let next = 0; next < text.length; ) next = indexLines(text, index, next, Math.min(text.length, next + slice));
  return { lines: index.starts.map((_, line) => lineText(text, index, line)), longest: index.longest };
}

describe('indexLines', () => {
  it.each([
    ['a final line feed adds no line', '{"a":1}\n{"b":22}\n', ['{"a":1}', '{"b":22}'], 8],
    ['a last line without a line feed', '{"a":1}\n{"b":22}', ['{"a":1}', '{"b":22}'], 8],
    ['blank lines stay where they are', 'x\n\n\ny\n', ['x', '', '', 'y'], 1],
    ['carriage returns are kept as stored', 'x\r\ny\r\n', ['x\r', 'y\r'], 2],
    ['nothing', '', [], 0],
  ])('%s', (_case, text, lines, longest) => {
    for (const slice of [1, 3, text.length || 1]) expect(linesOf(text, slice)).toEqual({ lines, longest });
  });
});
