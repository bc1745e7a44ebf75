// Token use from the usage counts on the messages: totals, the context at the end of the session,
// how full the context window is, and how often the conversation was compacted.

import type { ParsedMessage, ParsedSession, TokenUsage } from '../transcript/parsedSession';
import { BaseMetricProcessor, rounded, type Metrics } from './metricProcessor';

export const CONTEXT_WINDOW_SIZE = 200000;

function count(usage: TokenUsage, key: keyof TokenUsage): number {
  const value = usage[key];
  return typeof value === 'number' ? value : 0;
}

function withUsage(session: ParsedSession): ParsedMessage[] {
  return session.messages.filter((message) => message.metadata.usage);
}

// Assistants repeat a response's usage on every line they split it into; lines that share a
// request id count once, with the usage of the last of them.
function usagePerResponse(messages: ParsedMessage[]): TokenUsage[] {
  const byRequest = new Map<unknown, TokenUsage>();
  messages.forEach((message, index) => {
    const { requestId } = message.metadata;
    byRequest.set(typeof requestId === 'string' && requestId !== '' ? requestId : index, message.metadata.usage!);
  });
  return [...byRequest.values()];
}

function latestMainUsage(messages: ParsedMessage[]): TokenUsage | undefined {
  let latest: ParsedMessage | undefined;
  for (const message of messages) {
    if (message.metadata.isSidechain === true || !message.timestamp) continue;
    if (!latest || message.timestamp.getTime() > latest.timestamp.getTime()) latest = message;
  }
  return latest?.metadata.usage;
}

export class CanonicalContextProcessor extends BaseMetricProcessor {
  readonly name = 'canonical-context';
  readonly metricType = 'context-management';

  override canProcess(session: ParsedSession): boolean {
    return session.messages.some((message) => message.metadata.usage);
  }

  process(session: ParsedSession): Metrics {
    const totals = this.calculateTotals(session);
    const steps = this.detectCompactEvents(session);
    const utilization = (totals.context_length / CONTEXT_WINDOW_SIZE) * 100;
    const tips = this.generateImprovementTips(utilization, totals.total_cache_read, totals.total_cache_created, steps.length);
    return {
      ...totals,
      context_window_size: CONTEXT_WINDOW_SIZE,
      context_utilization_percent: utilization,
      compact_event_count: steps.length,
      compact_event_steps: JSON.stringify(steps),
      avg_tokens_per_message: this.calculateAvgTokensPerMessage(session),
      messages_until_first_compact: steps[0] ?? null,
      context_improvement_tips: JSON.stringify(tips),
    };
  }

  calculateTotals(session: ParsedSession) {
    const messages = withUsage(session);
    const responses = usagePerResponse(messages);
    const sum = (key: keyof TokenUsage) => responses.reduce((total, usage) => total + count(usage, key), 0);
    const latest = latestMainUsage(messages);
    return {
      total_input_tokens: sum('input_tokens'),
      total_output_tokens: sum('output_tokens'),
      total_cache_created: sum('cache_creation_input_tokens'),
      total_cache_read: sum('cache_read_input_tokens'),
      context_length: latest
        ? count(latest, 'input_tokens') + count(latest, 'cache_read_input_tokens') + count(latest, 'cache_creation_input_tokens')
        : 0,
    };
  }

  /** The 1-based positions of the compactions in the message list. */
  detectCompactEvents(session: ParsedSession): number[] {
    return session.messages.flatMap((message, index) => (message.type === 'compact' ? [index + 1] : []));
  }

  calculateAvgTokensPerMessage(session: ParsedSession): number {
    const inputs = session.messages
      .map((message) => (message.metadata.usage ? count(message.metadata.usage, 'input_tokens') : 0))
      .filter((tokens) => tokens > 0);
    return inputs.length === 0 ? 0 : rounded(inputs.reduce((a, b) => a + b, 0) / inputs.length);
  }

  generateImprovementTips(utilization: number, cacheRead: number, cacheCreated: number, compactions: number): string[] {
    const tips: string[] = [];
    const cacheRatio = cacheCreated === 0 ? 0 : cacheRead / cacheCreated;
    if (utilization > 80) tips.push('High context utilization - consider compacting context or breaking into smaller sessions');
    if (utilization > 90) tips.push('Very high context utilization - approaching limit, compact soon to avoid issues');
    if (cacheRatio > 0.5) tips.push('Good cache efficiency - prompt caching is working well');
    else if (cacheRatio > 0) tips.push('Moderate cache efficiency - consider more consistent context patterns');
    if (compactions === 0 && utilization > 60) tips.push('Consider using /compact command to manage context size proactively');
    if (compactions > 3) tips.push('Frequent compaction - consider breaking this into multiple shorter sessions');
    return tips;
  }
}
