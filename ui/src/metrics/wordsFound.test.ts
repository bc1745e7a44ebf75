import { describe, expect, it } from 'vitest';
import { TECHNICAL_TERMS } from './usageProcessor';
import { wordsFound } from './wordsFound';

const byEachWord = (words: readonly string[], text: string) => words.filter((word) => text.includes(word)).length;

describe('wordsFound', () => {
  const found = wordsFound(TECHNICAL_TERMS);

  it.each([
    ['', 0],
    ['postgresql', 3],
    ['typescript and javascript', 4],
    ['test test test', 1],
    ['go, go, go!', 1],
    ['ty\u00e9pe', 0],
    ['next.js or nextjs', 2],
  ])('%j holds %i of the terms', (text, count) => {
    expect(found(text)).toBe(count);
    expect(byEachWord(TECHNICAL_TERMS, text)).toBe(count);
  });

  it('counts what a test for each word counts in texts made of the words’ pieces', () => {
    const pieces = ['post', 'gres', 'ql', 'type', 'script', 'java', 'next', '.js', 'js', 'go', 'node', 'de', 'no', ' ', 'é', 'x', 'api', 'rap', 'id'];
    let seed = 11;
    const next = () => (seed = (seed * 48271) % 2147483647);
    for (let run = 0; run < 2000; run++) {
      const text = Array.from({ length: next() % 10 }, () => pieces[next() % pieces.length]).join('');
      expect(found(text), text).toBe(byEachWord(TECHNICAL_TERMS, text));
    }
  });

  it('counts a word the list gives twice twice, as a test for each word does', () => {
    expect(wordsFound(['ab', 'b', 'ab'])('xab')).toBe(3);
  });
});
