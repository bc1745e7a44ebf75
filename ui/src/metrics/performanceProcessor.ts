// How long the assistant took to answer the user, and how long the whole session took.

import type { ParsedSession } from '../transcript/parsedSession';
import { BaseMetricProcessor, rounded, type Metrics } from './metricProcessor';

export class CanonicalPerformanceProcessor extends BaseMetricProcessor {
  readonly name = 'canonical-performance';
  readonly metricType = 'performance';

  process(session: ParsedSession): Metrics {
    const times = this.calculateResponseTimes(session);
    const mean = times.length === 0 ? 0 : times.reduce((a, b) => a + b, 0) / times.length;
    return {
      response_latency_ms: rounded(mean),
      task_completion_time_ms: session.duration,
      metadata: { total_responses: times.length, improvement_tips: this.generateImprovementTips(mean, session.duration) },
    };
  }

  /** A user message directly answered by an assistant message; negative when lines are out of order. */
  calculateResponseTimes(session: ParsedSession): number[] {
    const { messages } = session;
    const times: number[] = [];
    for (let index = 0; index + 1 < messages.length; index++) {
      const [asked, answered] = [messages[index], messages[index + 1]];
      if (asked.type === 'user' && answered.type === 'assistant') {
        times.push(answered.timestamp.getTime() - asked.timestamp.getTime());
      }
    }
    return times;
  }

  generateImprovementTips(meanLatency: number, duration: number): string[] {
    const tips: string[] = [];
    if (meanLatency > 10000) {
      tips.push('Consider breaking complex requests into smaller, more specific tasks');
      tips.push('Provide more context upfront to reduce AI thinking time');
    }
    if (duration > 1800000) {
      tips.push('Try to be more specific in your initial request to reduce back-and-forth');
      tips.push('Consider providing code examples or file paths to speed up the process');
    }
    return tips;
  }
}
