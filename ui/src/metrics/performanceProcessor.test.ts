import { expect, it } from 'vitest';
import { session } from '../test/parsedSessions';
import { CanonicalPerformanceProcessor } from './performanceProcessor';

const processor = new CanonicalPerformanceProcessor();

it('averages the user-to-assistant response times', () => {
  const metrics = processor.process(
    session([
      { type: 'user', content: 'Please fix the bug', at: 0 },
      { type: 'assistant', content: 'ok', at: 4 },
      { type: 'user', content: 'thanks', at: 10 },
      { type: 'assistant', content: 'done', at: 30 },
    ]),
  );
  expect(metrics).toEqual({
    response_latency_ms: 12000,
    task_completion_time_ms: 30000,
    metadata: {
      total_responses: 2,
      improvement_tips: [
        'Consider breaking complex requests into smaller, more specific tasks',
        'Provide more context upfront to reduce AI thinking time',
      ],
    },
  });
});

it.each([
  ['a mean of exactly 10 s and 30 minutes', 10, 1800, []],
  [
    'one millisecond past 30 minutes',
    1,
    1800.001,
    [
      'Try to be more specific in your initial request to reduce back-and-forth',
      'Consider providing code examples or file paths to speed up the process',
    ],
  ],
])('tips for %s', (_, answerAfter, end, tips) => {
  const metrics = processor.process(
    session([
      { type: 'user', content: 'go', at: 0 },
      { type: 'assistant', content: 'ok', at: answerAfter },
      { type: 'meta', content: 'end', at: end },
    ]),
  );
  expect((metrics.metadata as { improvement_tips: string[] }).improvement_tips).toEqual(tips);
});

it('measures only an assistant message directly after a user message', () => {
  const metrics = processor.process(
    session([
      { type: 'user', content: 'go', at: 0 },
      { type: 'user', content: '/help', at: 1 },
      { type: 'assistant', content: 'ok', at: 2 },
    ]),
  );
  expect(metrics).toMatchObject({ response_latency_ms: 0, metadata: { total_responses: 0 } });
});
