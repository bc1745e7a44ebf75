// A transcript's text as the parse worker hands it over, a piece at a time, with where each line
// starts and ends. The page never holds it as one string: copying 30 MB between threads in one
// message held the page for most of a second, and a view draws any line from the pieces.

export interface RawText {
  readonly pieces: readonly string[];
  /** Where each piece starts in the text. */
  readonly pieceStarts: readonly number[];
  readonly lineStarts: readonly number[];
  readonly lineEnds: readonly number[];
  /** The lines known so far: a later piece only adds lines after them. */
  readonly lines: number;
  /** The length of the longest of them, in characters. */
  readonly longest: number;
  /** Whether the whole text is in. */
  readonly complete: boolean;
}

/** Collects the pieces in order and indexes their lines as they come; a line may span pieces. */
export class RawTextBuilder {
  private readonly pieces: string[] = [];
  private readonly pieceStarts: number[] = [];
  private readonly lineStarts: number[] = [];
  private readonly lineEnds: number[] = [];
  private length = 0;
  private lineStart = 0;
  private longest = 0;
  private complete = false;

  /** Adds the next piece. After the last piece, an unended line is a line too. */
  add(piece: string, last: boolean): void {
    this.pieces.push(piece);
    this.pieceStarts.push(this.length);
    for (let feed = piece.indexOf('\n'); feed >= 0; feed = piece.indexOf('\n', feed + 1)) this.endLine(this.length + feed);
    this.length += piece.length;
    if (last) {
      if (this.lineStart < this.length) this.endLine(this.length);
      this.complete = true;
    }
  }

  /** The text so far. */
  text(): RawText {
    return {
      pieces: this.pieces,
      pieceStarts: this.pieceStarts,
      lineStarts: this.lineStarts,
      lineEnds: this.lineEnds,
      lines: this.lineStarts.length,
      longest: this.longest,
      complete: this.complete,
    };
  }

  private endLine(end: number): void {
    this.lineStarts.push(this.lineStart);
    this.lineEnds.push(end);
    this.longest = Math.max(this.longest, end - this.lineStart);
    this.lineStart = end + 1;
  }
}

/** A text that is in whole, as one piece. */
export function wholeRawText(text: string): RawText {
  const builder = new RawTextBuilder();
  builder.add(text, true);
  return builder.text();
}

/** The index of the piece that holds the character at `offset` of the text. */
function pieceAt(raw: RawText, offset: number): number {
  let low = 0;
  let high = raw.pieces.length - 1;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (raw.pieceStarts[middle] <= offset) low = middle;
    else high = middle - 1;
  }
  return low;
}

/** The characters [from, to) of the text. */
function textBetween(raw: RawText, from: number, to: number): string {
  let text = '';
  for (let piece = pieceAt(raw, from), at = from; at < to; piece += 1) {
    const start = raw.pieceStarts[piece];
    text += raw.pieces[piece].slice(at - start, to - start);
    at = start + raw.pieces[piece].length;
  }
  return text;
}

/** The characters [from, to) of a line, or all of it. */
export function lineText(raw: RawText, line: number, from = 0, to = Infinity): string {
  const start = raw.lineStarts[line];
  const end = raw.lineEnds[line];
  return textBetween(raw, Math.min(end, start + from), Math.min(end, start + to));
}

const joined = new WeakMap<readonly string[], string>();

/** The whole text as one string, joined once when first asked for. */
export function wholeText(raw: RawText): string {
  let text = joined.get(raw.pieces);
  if (text === undefined) {
    text = raw.pieces.join('');
    if (raw.complete) joined.set(raw.pieces, text);
  }
  return text;
}
