import { describe, expect, it } from 'vitest';
import { anyWord } from './anyWord';

const WORDS = ['error:', 'not found', 'cannot', 'failed', 'failure', 'does not exist', 'invalid', 'unknown', 'permission denied', '100%'];
const expression = new RegExp(WORDS.map((word) => word.replace(/[.*+?^${}()|[\]\\%]/g, '\\$&')).join('|'), 'i');
const finds = anyWord(WORDS);

describe('anyWord', () => {
  it.each([
    ['ERROR: at the start', true],
    ['at the end: Not Found', true],
    ['cannoT', true],
    ['cannot'.slice(0, 5), false],
    ['a failur, then a failure', true],
    ['fai led', false],
    ['does not exis', false],
    ['does not exist.', true],
    ['ends with 100%', true],
    ['100 %', false],
    ['', false],
    ['ca', false],
    // Case-blind as the expression is: no other character matches an ASCII letter.
    ['UNKNOWN', true],
    ['un\u212Anown', false],
    ['permiſſion denied', false],
    ['ınvalid', false],
    ['İNVALID', false],
  ])('%j: %s', (text, found) => {
    expect(finds(text)).toBe(found);
    expect(expression.test(text)).toBe(found);
  });

  it('finds what the expression finds in texts made of the words’ pieces', () => {
    const pieces = ['err', 'or', ':', 'ERR', 'OR:', 'not', ' ', 'fou', 'nd', 'FOUND', 'can', 'no', 't', 'fail', 'ed', 'ure', 'does', 'exist', 'in', 'val', 'id', 'un', 'kn', 'own', '100', '%', 'x', '\u212A', 'é', '\n'];
    let seed = 7;
    const next = () => (seed = (seed * 48271) % 2147483647);
    for (let run = 0; run < 2000; run++) {
      const text = Array.from({ length: next() % 12 }, () => pieces[next() % pieces.length]).join('');
      expect(finds(text), text).toBe(expression.test(text));
    }
  });

  it('refuses what it cannot search for', () => {
    expect(() => anyWord(['a'])).toThrow();
    expect(() => anyWord(['naïve'])).toThrow();
  });
});
