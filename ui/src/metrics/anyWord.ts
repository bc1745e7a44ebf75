// A case-blind search for a few ASCII words at once. It reads a text a pair of characters at a time
// and moves on as far as no word can begin within (Wu and Manber's search): the case-blind
// expression of the words' alternatives, tried at every place of every tool output, was the
// slowest part of measuring a long transcript.

// Case-blind, only ASCII matches an ASCII letter (the expressions' case folding never maps another
// character onto one): every other character reads as NUL, which no word holds.
const FOLDED = new Uint8Array(0x10000);
for (let code = 1; code < 0x80; code++) FOLDED[code] = code >= 0x41 && code <= 0x5a ? code + 0x20 : code;

const pairOf = (first: number, second: number) => (first << 7) | second;

function foldedWord(word: string): Uint8Array {
  const folded = Uint8Array.from(word, (character) => FOLDED[character.charCodeAt(0)]);
  if (folded.length < 2 || folded.includes(0)) throw new Error(`Not a word of two or more ASCII characters: ${word}`);
  return folded;
}

/**
 * Whether a text holds any of these words (ASCII, two characters or more), ASCII case aside: what
 * the case-blind expression of their alternatives finds.
 */
export function anyWord(words: readonly string[]): (text: string) => boolean {
  const folded = [...new Set(words)].map(foldedWord);
  const shortest = Math.min(...folded.map((word) => word.length));
  // How far the window of the shortest length may move on after the pair that ends it: 0 for the
  // pair that ends a word's first `shortest` characters.
  const skip = new Uint8Array(1 << 14).fill(shortest - 1);
  const endingWith = new Map<number, Uint8Array[]>();
  for (const word of folded) {
    for (let at = 1; at < shortest; at++) {
      const pair = pairOf(word[at - 1], word[at]);
      skip[pair] = Math.min(skip[pair], shortest - 1 - at);
    }
    const last = pairOf(word[shortest - 2], word[shortest - 1]);
    endingWith.set(last, [...(endingWith.get(last) ?? []), word]);
  }
  const startsAt = (text: string, start: number, word: Uint8Array) => {
    if (start + word.length > text.length) return false;
    for (let at = 0; at < word.length; at++) if (FOLDED[text.charCodeAt(start + at)] !== word[at]) return false;
    return true;
  };
  return (text) => {
    for (let end = shortest - 1; end < text.length; ) {
      const pair = pairOf(FOLDED[text.charCodeAt(end - 1)], FOLDED[text.charCodeAt(end)]);
      if (skip[pair] > 0) {
        end += skip[pair];
        continue;
      }
      const start = end - shortest + 1;
      if (endingWith.get(pair)!.some((word) => startsAt(text, start, word))) return true;
      end += 1;
    }
    return false;
  };
}
