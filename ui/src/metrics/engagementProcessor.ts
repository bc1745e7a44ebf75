// How often the user had to interrupt or redirect the assistant, and how long the session lasted.

import type { ParsedSession } from '../transcript/parsedSession';
import { BaseMetricProcessor, countOf, messageText, rounded, type Metrics } from './metricProcessor';

const REDIRECT_WORDS = ['wait', 'stop', 'actually', 'cancel'];

function redirects(text: string): boolean {
  const lower = text.toLowerCase();
  return REDIRECT_WORDS.some((word) => lower.includes(word)) || lower.startsWith('no, ');
}

export class CanonicalEngagementProcessor extends BaseMetricProcessor {
  readonly name = 'canonical-engagement';
  readonly metricType = 'engagement';

  process(session: ParsedSession): Metrics {
    const { messages } = session;
    const responses = countOf(messages, (message) => message.type === 'assistant');
    if (responses === 0 || !messages.some((message) => message.type === 'user')) {
      return { interruption_rate: 0, total_interruptions: 0, session_length_minutes: 0 };
    }
    const interruptions = this.findInterruptions(session);
    const rate = rounded((interruptions / responses) * 100);
    const minutes = rounded(session.duration / 60000);
    return {
      interruption_rate: rate,
      total_interruptions: interruptions,
      session_length_minutes: minutes,
      metadata: { total_responses: responses, improvement_tips: this.generateImprovementTips(rate, minutes) },
    };
  }

  findInterruptions(session: ParsedSession): number {
    const counted = new Set<string>();
    const { messages } = session;
    for (let index = 1; index < messages.length; index++) {
      const message = messages[index];
      if (counted.has(message.id)) continue;
      const followsUser = messages[index - 1].type === 'user';
      const redirect = message.type === 'user' && (followsUser || redirects(messageText(message)));
      if (message.type === 'interruption' || redirect) counted.add(message.id);
    }
    return counted.size;
  }

  generateImprovementTips(rate: number, minutes: number): string[] {
    const tips: string[] = [];
    if (rate > 50) {
      tips.push('High interruption rate - consider providing more context upfront');
      tips.push('Note: Some interruptions are effective when steering AI back on track');
    }
    if (minutes > 60) {
      tips.push("Long session - ensure you're making steady progress on your task");
      tips.push('Consider whether initial requirements were comprehensive enough');
    }
    if (rate < 10 && minutes < 30) tips.push('Excellent collaboration! Efficient session with minimal course corrections');
    return tips;
  }
}
