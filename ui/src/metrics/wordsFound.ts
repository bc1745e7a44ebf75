// How many of a list of ASCII words a text holds, in one pass over it (Aho and Corasick's
// automaton): a search of the text for each of seventy words, message by message, was a
// twentieth of measuring a transcript.

const ASCII = 128;

/**
 * Gives the number of these words (ASCII, case as given) that occur in a text, each counted once
 * however often: what testing the text for each word of the list counts.
 */
export function wordsFound(words: readonly string[]): (text: string) => number {
  // The trie of the words, then each state's move for every character and the words it ends.
  const next: number[][] = [[]];
  const ends: number[][] = [[]];
  words.forEach((word, index) => {
    let state = 0;
    for (const character of word) {
      const code = character.charCodeAt(0);
      if (code >= ASCII) throw new Error(`Not an ASCII word: ${word}`);
      state = next[state][code] ??= next.push([]) - 1;
      ends[state] ??= [];
    }
    ends[state].push(index);
  });
  const moves = new Int32Array(next.length * ASCII);
  const fallback = new Int32Array(next.length);
  const queue = [0];
  for (let at = 0; at < queue.length; at++) {
    const state = queue[at];
    if (state !== 0) ends[state] = [...ends[state], ...ends[fallback[state]]];
    for (let code = 0; code < ASCII; code++) {
      const child = next[state][code];
      const onFailure = state === 0 ? 0 : moves[fallback[state] * ASCII + code];
      if (child === undefined) {
        moves[state * ASCII + code] = onFailure;
        continue;
      }
      moves[state * ASCII + code] = child;
      fallback[child] = onFailure;
      queue.push(child);
    }
  }
  const ending = ends.map((list) => (list.length > 0 ? list : null));
  const seen = new Uint32Array(words.length);
  let pass = 0;
  return (text) => {
    pass += 1;
    let found = 0;
    let state = 0;
    for (let at = 0; at < text.length; at++) {
      const code = text.charCodeAt(at);
      state = code < ASCII ? moves[state * ASCII + code] : 0;
      const words = ending[state];
      if (words === null) continue;
      for (const word of words) {
        if (seen[word] === pass) continue;
        seen[word] = pass;
        found += 1;
      }
    }
    return found;
  };
}
