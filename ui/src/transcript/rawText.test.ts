import { describe, expect, it } from 'vitest';
import { lineText, RawTextBuilder, wholeText } from './rawText';

/** The text handed over in pieces of `size` characters, cut wherever that falls. */
function inPieces(text: string, size: number) {
  const builder = new RawTextBuilder();
  for (let at = 0; at < text.length || at === 0; at += size) builder.add(text.slice(at, at + size), at + size >= text.length);
  return builder.text();
}

describe('RawTextBuilder', () => {
  it.each([
    ['a final line feed adds no line', '{"a":1}\n{"b":22}\n', ['{"a":1}', '{"b":22}'], 8],
    ['a last line without a line feed', '{"a":1}\n{"b":22}', ['{"a":1}', '{"b":22}'], 8],
    ['blank lines stay where they are', 'x\n\n\ny\n', ['x', '', '', 'y'], 1],
    ['carriage returns are kept as stored', 'x\r\ny\r\n', ['x\r', 'y\r'], 2],
    ['nothing', '', [], 0],
  ])('%s, however the pieces are cut', (_case, text, lines, longest) => {
    for (const size of [1, 3, text.length || 1]) {
      const raw = inPieces(text, size);
      expect({ lines: Array.from({ length: raw.lines }, (_, line) => lineText(raw, line)), longest: raw.longest }).toEqual({ lines, longest });
      expect(wholeText(raw)).toBe(text);
    }
  });

  it('gives the columns asked for of a line that spans pieces', () => {
    const raw = inPieces('ab\ncdefghij\nk', 2);
    expect([lineText(raw, 1, 2, 5), lineText(raw, 1, 6), lineText(raw, 1, 20, 30), lineText(raw, 2, 0, 1)]).toEqual(['efg', 'ij', '', 'k']);
  });

  it('knows only the lines ended so far until the last piece is in', () => {
    const builder = new RawTextBuilder();
    builder.add('one\ntw', false);
    const early = builder.text();
    builder.add('o', true);
    expect([early.lines, early.complete]).toEqual([1, false]);
    expect([builder.text().lines, lineText(builder.text(), 1), builder.text().complete]).toEqual([2, 'two', true]);
  });
});
