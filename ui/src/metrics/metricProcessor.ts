// The common base of the metric processors and the reading rules they share.

import type { ParsedMessage, ParsedSession, ToolResult, ToolUse } from '../transcript/parsedSession';

export type Metrics = Record<string, unknown>;

export interface MetricResult {
  metricType: string;
  metrics: Metrics;
}

export abstract class BaseMetricProcessor {
  abstract readonly name: string;
  abstract readonly metricType: string;

  canProcess(_session: ParsedSession): boolean {
    return true;
  }

  validateSession(session: ParsedSession): void {
    if (!session.sessionId) throw new Error('Session ID is required');
    if (!session.messages || session.messages.length === 0) throw new Error('Session must contain messages');
  }

  abstract process(session: ParsedSession): Metrics;

  processToResult(session: ParsedSession): MetricResult {
    this.validateSession(session);
    return { metricType: this.metricType, metrics: this.process(session) };
  }
}

/** A message's text: its text content, or the text of its structured content; else empty. */
export function messageText(message: ParsedMessage): string {
  const { content } = message;
  if (typeof content === 'string') return content;
  return content?.text ?? '';
}

export function toolUses(session: ParsedSession): ToolUse[] {
  return session.messages.flatMap((message) =>
    typeof message.content === 'object' && message.content.toolUse ? [message.content.toolUse] : [],
  );
}

export function toolResults(session: ParsedSession): ToolResult[] {
  return session.messages.flatMap((message) =>
    typeof message.content === 'object' && message.content.toolResult ? [message.content.toolResult] : [],
  );
}

export function resultText(content: unknown): string {
  return typeof content === 'string' ? content : JSON.stringify(content);
}

export function countOf<T>(items: readonly T[], test: (item: T) => boolean): number {
  return items.reduce((count, item) => (test(item) ? count + 1 : count), 0);
}

/** Nearest integer, halves toward positive infinity. */
export function rounded(value: number): number {
  return Math.round(value);
}

/** Two decimals, read back as a number (2.50 becomes 2.5). */
export function twoDecimals(value: number): number {
  return Number(value.toFixed(2));
}

// Only these two characters lower into ASCII ("i" and "k"): elsewhere a case-blind search for ASCII
// words finds what a search of the lowered text finds, without lowering a text of kilobytes.
export const LOWERS_INTO_ASCII = /[\u0130\u212A]/;

/** Whether the lowered text may contain one of the words that `words` (of `anyWord`) finds. */
export function loweredMayContain(text: string, words: (text: string) => boolean): boolean {
  return LOWERS_INTO_ASCII.test(text) || words(text);
}
