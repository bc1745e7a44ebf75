import { expect, it } from 'vitest';
import { session } from '../test/parsedSessions';
import { CanonicalContextProcessor } from './contextProcessor';

const processor = new CanonicalContextProcessor();
const usage = (input: number, read = 0, created = 0, output = 0) => ({
  input_tokens: input,
  cache_read_input_tokens: read,
  cache_creation_input_tokens: created,
  output_tokens: output,
});

it('measures the worked example: 160000 tokens, 80 % and two tips', () => {
  const parsed = session([
    { type: 'user', content: 'go' },
    { type: 'assistant', content: 'ok', at: 1, usage: usage(1000, 150000, 9000, 20) },
  ]);
  expect(processor.process(parsed)).toEqual({
    total_input_tokens: 1000,
    total_output_tokens: 20,
    total_cache_created: 9000,
    total_cache_read: 150000,
    context_length: 160000,
    context_window_size: 200000,
    context_utilization_percent: 80,
    compact_event_count: 0,
    compact_event_steps: '[]',
    avg_tokens_per_message: 1000,
    messages_until_first_compact: null,
    context_improvement_tips: JSON.stringify([
      'Good cache efficiency - prompt caching is working well',
      'Consider using /compact command to manage context size proactively',
    ]),
  });
});

it('takes the context from the newest main-chain message, the first of a tie', () => {
  const parsed = session([
    { type: 'assistant', content: 'a', at: 5, usage: usage(100) },
    { type: 'assistant', content: 'b', at: 5, usage: usage(200) },
    { type: 'assistant', content: 'side', at: 9, usage: usage(300), isSidechain: true },
  ]);
  expect(processor.process(parsed)).toMatchObject({ context_length: 100, total_input_tokens: 600, avg_tokens_per_message: 200 });
  const sideOnly = session([{ type: 'assistant', content: 'side', usage: usage(300), isSidechain: true }]);
  expect(processor.process(sideOnly)).toMatchObject({ context_length: 0, context_utilization_percent: 0, total_input_tokens: 300 });
});

it('counts each response once: lines that share a request id give the usage of the last', () => {
  const parsed = session([
    { type: 'assistant', content: 'part 1', requestId: 'r1', usage: usage(10, 0, 0, 1) },
    { type: 'assistant', content: 'part 2', requestId: 'r1', at: 1, usage: usage(10, 0, 0, 7) },
    { type: 'assistant', content: 'other', requestId: 'r2', at: 2, usage: usage(5, 0, 0, 2) },
    { type: 'assistant', content: 'no id', at: 3, usage: usage(1, 0, 0, 1) },
  ]);
  expect(processor.process(parsed)).toMatchObject({ total_input_tokens: 16, total_output_tokens: 10 });
});

it('numbers compactions by their place in the message list and tips on cache and compaction', () => {
  const compactions = Array.from({ length: 4 }, (_, i) => ({ type: 'user', content: '/compact', at: 10 + i }));
  const parsed = session([
    { type: 'assistant', content: [{ type: 'thinking', thinking: 'a' }, { type: 'thinking', thinking: 'b' }], usage: usage(10, 0, 0) },
    { type: 'assistant', content: 'x', at: 1, usage: usage(170000, 10, 100) },
    ...compactions,
  ]);
  const metrics = processor.process(parsed);
  expect(metrics).toMatchObject({ compact_event_count: 4, compact_event_steps: '[4,5,6,7]', messages_until_first_compact: 4 });
  expect(JSON.parse(metrics.context_improvement_tips as string)).toEqual([
    'High context utilization - consider compacting context or breaking into smaller sessions',
    'Moderate cache efficiency - consider more consistent context patterns',
    'Frequent compaction - consider breaking this into multiple shorter sessions',
  ]);
});

it('applies only to sessions with usage, and gives no cache tip without cache creation', () => {
  expect(processor.canProcess(session([{ content: 'go' }]))).toBe(false);
  const reads = session([{ type: 'assistant', content: 'x', usage: usage(10, 500, 0) }]);
  expect(processor.process(reads).context_improvement_tips).toBe('[]');
});
