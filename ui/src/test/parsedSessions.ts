// Parsed sessions for metric tests, read through the real canonical parser.

import { CanonicalSessionParser } from '../transcript/canonicalParser';
import type { ParsedSession } from '../transcript/parsedSession';
import { line, toolResult, toolUse, transcript, type LineSpec } from './canonicalLines';

export function session(lines: LineSpec[]): ParsedSession {
  return new CanonicalSessionParser().parseSession(transcript(lines.map(line)));
}

/** Alternating user and assistant texts, one second apart. */
export function conversation(...texts: string[]): ParsedSession {
  return session(texts.map((content, index) => ({ type: index % 2 === 0 ? 'user' : 'assistant', content, at: index })));
}

/** One assistant call and one user result per entry: [tool name, result text, is_error]. */
export function toolCalls(calls: [string, unknown?, boolean?][]): LineSpec[] {
  return calls.flatMap(([name, output = 'ok', isError], index) => [
    { type: 'assistant', content: [toolUse(`c${index}`, name)], at: 2 * index },
    { type: 'user', content: [toolResult(`c${index}`, output, isError)], at: 2 * index + 1 },
  ]);
}
