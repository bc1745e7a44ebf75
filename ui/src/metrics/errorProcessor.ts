// Failed tool calls: graded, categorised, and the assistant's attempts to recover from them.

import type { ParsedSession } from '../transcript/parsedSession';
import { anyWord } from './anyWord';
import { BaseMetricProcessor, LOWERS_INTO_ASCII, countOf, messageText, resultText, toolResults, type Metrics } from './metricProcessor';

export type ErrorSeverity = 'fatal' | 'warning' | 'error';

export interface FoundError {
  message: string;
  severity: ErrorSeverity;
}

const ERROR_INDICATORS = [
  'error:',
  'exception',
  'failed',
  'failure',
  'permission denied',
  'access denied',
  'not found',
  'does not exist',
  'invalid',
  'cannot',
  'unable to',
  'could not',
];
const FATAL_WORDS = ['fatal error', 'critical error', 'cannot continue', 'system failure', 'unrecoverable'];
const WARNING_WORDS = ['warning:', 'deprecated', 'caution', 'notice'];

const CATEGORIES: [(text: string) => boolean, string][] = [
  [(t) => t.includes('not found') || t.includes('does not exist'), 'file_not_found'],
  [(t) => t.includes('permission denied') || t.includes('access denied'), 'permission_error'],
  [(t) => t.includes('file') && (t.includes('error') || t.includes('failed')), 'file_operation_error'],
  [(t) => t.includes('syntax error') || t.includes('parse error'), 'syntax_error'],
  [(t) => t.includes('type error') || t.includes('undefined'), 'type_error'],
  [(t) => t.includes('timeout') || t.includes('timed out'), 'timeout_error'],
  [(t) => t.includes('connection') && t.includes('failed'), 'connection_error'],
];

const containsAny = (text: string, words: string[]) => words.some((word) => text.includes(word));

// The indicators are ASCII: tool results of hundreds of kilobytes are searched without lowering them.
const ANY_INDICATOR = anyWord(ERROR_INDICATORS);

/** Whether the lowered text contains an error indicator. */
function hasErrorIndicator(text: string): boolean {
  return LOWERS_INTO_ASCII.test(text) ? containsAny(text.toLowerCase(), ERROR_INDICATORS) : ANY_INDICATOR(text);
}

export class CanonicalErrorProcessor extends BaseMetricProcessor {
  readonly name = 'canonical-error';
  readonly metricType = 'error';

  process(session: ParsedSession): Metrics {
    if (toolResults(session).length === 0) {
      return { error_count: 0, error_types: [], last_error_message: '', recovery_attempts: 0, fatal_errors: 0 };
    }
    const errors = this.extractErrors(session);
    const fatal = countOf(errors, (error) => error.severity === 'fatal');
    return {
      error_count: errors.length,
      error_types: this.categorizeErrors(errors),
      last_error_message: '',
      recovery_attempts: this.countRecoveryAttempts(session),
      fatal_errors: fatal,
      metadata: { improvement_tips: this.generateImprovementTips(errors.length, fatal) },
    };
  }

  extractErrors(session: ParsedSession): FoundError[] {
    return toolResults(session).flatMap((result): FoundError[] => {
      const text = resultText(result.content);
      if (result.is_error === true) return [{ message: text, severity: this.determineSeverity(text) }];
      if (hasErrorIndicator(text)) return [{ message: text.slice(0, 200), severity: this.determineSeverity(text) }];
      return [];
    });
  }

  determineSeverity(text: string): ErrorSeverity {
    const lower = text.toLowerCase();
    if (containsAny(lower, FATAL_WORDS)) return 'fatal';
    if (containsAny(lower, WARNING_WORDS)) return 'warning';
    return 'error';
  }

  /** The distinct categories, in the order first found. */
  categorizeErrors(errors: FoundError[]): string[] {
    const categories = errors.map((error) => {
      const lower = error.message.toLowerCase();
      return CATEGORIES.find(([test]) => test(lower))?.[1] ?? 'general_error';
    });
    return [...new Set(categories)];
  }

  countRecoveryAttempts(session: ParsedSession): number {
    const { messages } = session;
    let attempts = 0;
    for (let index = 0; index + 1 < messages.length; index++) {
      const [first, second] = [messages[index], messages[index + 1]];
      if (first.type !== 'assistant' || (second.type !== 'user' && second.type !== 'assistant')) continue;
      if (hasErrorIndicator(messageText(first))) attempts++;
    }
    return attempts;
  }

  generateImprovementTips(errorCount: number, fatalErrors: number): string[] {
    const tips: string[] = [];
    if (errorCount > 5) tips.push('High error rate - consider providing more context or breaking down the task');
    if (fatalErrors > 0) tips.push('Fatal errors detected - review error messages and address root causes');
    return tips;
  }
}
