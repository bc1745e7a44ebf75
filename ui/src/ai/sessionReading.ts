// Counts over a parsed session that more than one analysis reads.

import type { ParsedSession } from '../transcript/parsedSession';
import { toolName } from './aiTask';

/** Milliseconds to whole minutes, halves up; `fallback` for a missing or zero duration. */
export function durationMinutes<F>(session: ParsedSession, fallback: F): number | F {
  return session.duration ? Math.round(session.duration / 60000) : fallback;
}

/** Tool names of the assistant messages, then of the tool-use messages, in order, repeats kept. */
export function toolNames(session: ParsedSession): string[] {
  const byType = (type: string) => session.messages.filter((m) => m.type === type).map(toolName);
  return [...byType('assistant'), ...byType('tool_use')].filter((name): name is string => Boolean(name));
}

export const isJsonObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export const listOrEmpty = (value: unknown): string[] => (Array.isArray(value) ? (value as string[]) : []);
