import { expect, it } from 'vitest';
import { line, toolResult, toolUse, transcript } from '../test/canonicalLines';
import type { MetricResult } from './metricProcessor';
import { buildMetricsRow } from './metricsRow';
import { METRICS_COLUMNS } from '../data/metricsColumns';
import { ProcessorRegistry } from './providerProcessors';

const rowOf = (content: string, provider = 'claude-code') => {
  const context = { sessionId: 's1', tenantId: 'local', userId: 'local', provider };
  return buildMetricsRow('s1', provider, new ProcessorRegistry().getProcessor(provider)!.processMetrics(content, context));
};

const fourLines = transcript([
  line({ content: 'Please fix the bug', at: 0 }),
  line({ type: 'assistant', content: 'ok', at: 4 }),
  line({ content: 'thanks', at: 10 }),
  line({ type: 'assistant', content: 'done', at: 30 }),
]);

it('writes every column in order, the four-line session giving its known values', () => {
  const row = rowOf(fourLines);
  expect(Object.keys(row)).toEqual(METRICS_COLUMNS.map(([column]) => column));
  expect(row).toMatchObject({
    session_id: 's1',
    provider: 'claude-code',
    response_latency_ms: 12000,
    performance_total_responses: 2,
    task_completion_time_ms: 30000,
    session_length_minutes: 1,
    interruption_rate: 0,
    total_user_messages: 2,
    engagement_improvement_tips: 'Excellent collaboration! Efficient session with minimal course corrections',
    error_types: '',
    error_improvement_tips: null,
    used_plan_mode: 0,
    custom_metrics: null,
  });
  expect(row.improvement_tips).toBe(row.quality_improvement_tips);
  expect(row.id).toMatch(/^[0-9a-f-]{36}$/);
  expect(row.created_at).toBeGreaterThanOrEqual(row.timestamp as number);
  const context = METRICS_COLUMNS.slice(50, 62).map(([column]) => row[column]);
  expect(context).toEqual(Array(12).fill(null));
});

it('joins lists and turns flags into integers', () => {
  const results: MetricResult[] = [
    { metricType: 'error', metrics: { error_types: ['a', 'b'], metadata: { improvement_tips: ['x', 'y'] } } },
    { metricType: 'quality', metrics: { used_plan_mode: true, metadata: { over_top_affirmations_phrases: ['p', 'q'], improvement_tips: [] } } },
    { metricType: 'context-management', metrics: { messages_until_first_compact: null, context_improvement_tips: '["t"]' } },
    { metricType: 'unknown', metrics: { error_count: 9 } },
  ];
  expect(buildMetricsRow('s', 'codex', results)).toMatchObject({
    error_types: 'a,b',
    error_improvement_tips: 'x\ny',
    error_count: null,
    used_plan_mode: 1,
    used_todo_tracking: 0,
    over_top_affirmations_phrases: 'p,q',
    quality_improvement_tips: '',
    messages_until_first_compact: null,
    context_improvement_tips: '["t"]',
  });
});

it('keeps only the identifying columns when no family succeeded', () => {
  const row = buildMetricsRow('s', 'codex', []);
  const set = Object.entries(row).filter(([, value]) => value !== null).map(([column]) => column);
  expect(set).toEqual(['id', 'session_id', 'provider', 'timestamp', 'created_at']);
});

const integerColumns = METRICS_COLUMNS.filter(([, type]) => type === 'INTEGER').map(([column]) => column);

it.each([
  ['four lines', fourLines, 'claude-code'],
  [
    'tools, usage and compaction',
    transcript([
      line({ content: 'Read `a.ts` please, wait', at: 0 }),
      line({ type: 'assistant', content: [toolUse('c1', 'Read')], at: 1.5, usage: { input_tokens: 7, output_tokens: 3 } }),
      line({ content: [toolResult('c1', 'x\ny\nerror: z', true)], at: 2.25 }),
      line({ content: '/compact', at: 100.1 }),
      line({ type: 'assistant', content: "You're right!", at: 217.3, usage: { input_tokens: 3, cache_read_input_tokens: 11 } }),
    ]),
    'cursor',
  ],
])('gives integral numbers in every integer column: %s', (_, content, provider) => {
  const row = rowOf(content, provider);
  for (const column of integerColumns) {
    expect(row[column] === null || Number.isInteger(row[column]), column).toBe(true);
  }
});
