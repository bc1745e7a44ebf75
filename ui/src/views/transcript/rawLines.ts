// Where each line of a raw transcript starts and ends, found a slice of the text per task, so that
// a file of any size is indexed without a long task and drawn from the one text already read.
import { useEffect, useState } from 'react';

export interface LineIndex {
  starts: number[];
  ends: number[];
  /** The length of the longest line, in characters. */
  longest: number;
}

const SLICE_CHARS = 4 * 1024 * 1024;

/** Indexes the lines that begin in [from, until) of `text`; gives where the next one begins. */
export function indexLines(text: string, index: LineIndex, from: number, until = text.length): number {
  let start = from;
  while (start < until) {
    const feed = text.indexOf('\n', start);
    const end = feed < 0 ? text.length : feed;
    index.starts.push(start);
    index.ends.push(end);
    index.longest = Math.max(index.longest, end - start);
    start = end + 1;
  }
  return start;
}

/** The characters [from, to) of a line, or all of it. */
export function lineText(text: string, index: LineIndex, line: number, from = 0, to = Infinity): string {
  const start = index.starts[line];
  const end = index.ends[line];
  return text.slice(Math.min(end, start + from), Math.min(end, start + to));
}

const emptyIndex = (): LineIndex => ({ starts: [], ends: [], longest: 0 });

/** The lines of `text`, growing a slice per task until the whole text is indexed. */
export function useLineIndex(text: string): { index: LineIndex; count: number } {
  const [state, setState] = useState(() => ({ index: emptyIndex(), count: 0 }));
  useEffect(() => {
    const index = emptyIndex();
    let next = 0;
    let timer: ReturnType<typeof setTimeout>;
    const slice = () => {
      next = indexLines(text, index, next, Math.min(text.length, next + SLICE_CHARS));
      setState({ index, count: index.starts.length });
      if (next < text.length) timer = setTimeout(slice, 0);
    };
    slice();
    return () => clearTimeout(timer);
  }, [text]);
  return state;
}
