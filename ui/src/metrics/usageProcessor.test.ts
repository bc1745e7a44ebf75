import { describe, expect, it } from 'vitest';
import { conversation, session, toolCalls } from '../test/parsedSessions';
import { CanonicalUsageProcessor } from './usageProcessor';

const processor = new CanonicalUsageProcessor();
const calls = (reads: number, writes: number) =>
  session(toolCalls([...Array(reads).fill(['Read']), ...Array(writes).fill(['Edit'])]));

describe('read/write ratio', () => {
  it.each([
    [7, 2, 3.5, false, false],
    [11, 2, 5.5, true, false],
    [3, 0, 3, false, false],
    [1, 3, 0.33, false, true],
  ])('%i reads and %i writes give %d', (reads, writes, ratio, searching, efficient) => {
    const metrics = processor.process(calls(reads, writes));
    const tips = (metrics.metadata as { improvement_tips: string[] }).improvement_tips;
    expect(metrics.read_write_ratio).toBe(ratio);
    expect(tips.includes('High Read/Write ratio suggests AI is searching - provide specific file paths upfront')).toBe(searching);
    expect(tips.includes('Excellent efficiency! AI found and modified files quickly')).toBe(efficient);
  });

  it('counts BashOutput as a read', () => {
    const metrics = processor.process(session(toolCalls([['BashOutput'], ['Grep'], ['Write']])));
    expect(metrics.metadata).toMatchObject({ read_operations: 2, write_operations: 1 });
  });
});

describe('input clarity', () => {
  it('scores the worked example 57', () => {
    const metrics = processor.process(conversation('Fix the crash in src/app.ts line 42', 'ok'));
    expect(metrics.input_clarity_score).toBe(57);
    expect((metrics.metadata as { improvement_tips: string[] }).improvement_tips).toContain(
      'Great technical communication! Clear, specific inputs lead to better results',
    );
  });

  it.each([
    ['go for a good latest postgresql', 'countTechnicalTerms', 5],
    ['use `a` and ```\nb\n``` plus `c`', 'countCodeSnippets', 3],
    ['see @src/a.ts and @docs', 'countAtReferences', 2],
    ['at main.ts:12, lines 3-4 of Line 9, call foo() and obj.run( in SessionParser', 'countSpecificityMarkers', 6],
    ['a.b.c( then run() and x() of é.f( in ab_c.d_e() ok', 'countSpecificityMarkers', 5],
  ] as const)('%j has %s %i', (textValue, counter, expected) => {
    expect(processor[counter](textValue)).toBe(expected);
  });

  it('gives 0 and the low-clarity tips when every user message is a command', () => {
    const metrics = processor.process(conversation('/review', 'ok'));
    expect(metrics.input_clarity_score).toBe(0);
    expect((metrics.metadata as { improvement_tips: string[] }).improvement_tips).toContain(
      'Low input clarity - try including more technical details and code examples',
    );
  });
});

it('counts the non-blank lines of read results', () => {
  const file = Array.from({ length: 120 }, (_, i) => (i % 6 === 0 ? '  ' : `line ${i}`)).join('\n');
  const parsed = session(toolCalls([['Read', file], ['Bash', 'a\nb'], ['Grep', [{ type: 'text', text: 'x\ny' }]]]));
  expect((processor.process(parsed).metadata as Record<string, unknown>).total_lines_read).toBe(101);
});
