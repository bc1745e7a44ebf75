import { describe, expect, it } from 'vitest';
import { toolUse } from '../test/canonicalLines';
import { conversation, session, toolCalls } from '../test/parsedSessions';
import type { ToolUse } from '../transcript/parsedSession';
import { CanonicalQualityProcessor } from './qualityProcessor';

const processor = new CanonicalQualityProcessor();
const uses = (...names: string[]) => names.map((name, i) => toolUse(`c${i}`, name) as ToolUse);

describe('process score', () => {
  it.each([
    [['ExitPlanMode', 'TodoWrite', 'Read', 'Read', 'Read', 'Edit', 'Write', 'Bash'], 100],
    [['ExitPlanMode', 'TodoWrite', 'Read', 'Grep', 'Glob', 'Read', 'Read', 'Edit', 'Write', 'Bash'], 90],
    [['Read', 'Read', 'Read', 'Read'], 0],
    [['ExitPlanMode', 'Read', 'Edit', 'Bash'], 70],
    [['BashOutput', 'Write'], 15],
  ])('%j scores %i', (names, score) => {
    expect(processor.calculateProcessQuality(uses(...names))).toBe(score);
  });
});

it('rates tool results and counts plan mode and todo tracking', () => {
  const calls = toolCalls([
    ['ExitPlanMode'],
    ['TodoWrite'],
    ['TodoWrite'],
    ...Array.from({ length: 6 }, (): [string] => ['Read']),
    ['Edit', 'boom', true],
  ]);
  expect(processor.process(session(calls))).toMatchObject({
    task_success_rate: 90,
    used_plan_mode: true,
    used_todo_tracking: true,
    metadata: { successful_operations: 9, total_operations: 10, exit_plan_mode_count: 1, todo_write_count: 2 },
  });
});

it('finds the over-the-top affirmations by pattern', () => {
  const metrics = processor.process(
    conversation('go', "You're absolutely right, that is perfect!", 'next', 'perfect, and more to come', 'and', 'Yes!! '),
  );
  expect(metrics.over_top_affirmations).toBe(3);
  expect((metrics.metadata as Record<string, unknown>).over_top_affirmations_phrases).toEqual([
    "you're absolutely right",
    'perfect!',
    'yes!! ',
  ]);
});

it.each([
  ["You're right", 1],
  ["YOU'RE ABSOLUTELY RIGHT", 1],
  ['you re completely right', 0],
  ["youre totally right and you're 100% right", 2],
  ["you're spot on, you're exactly right", 2],
  ['Exactly!', 1],
  ['absolutely', 1],
  ['Perfect! ', 1],
  ['brilliant', 1],
  ['Excellent!', 1],
  ["that's absolutely right; thats completely correct", 2],
  ["That's exactly right, that's spot on, that's perfect", 4],
  ['yes!', 1],
  ['Awesome!!', 1],
  ['fantastic!', 1],
  ['wonderful!', 1],
  ['wonderful', 0],
])('%j holds %i over-the-top affirmations', (text, count) => {
  expect(processor.process(conversation('go', text)).over_top_affirmations).toBe(count);
});

it('counts corrections only right after an assistant message', () => {
  const parsed = session([
    { type: 'user', content: 'go', at: 0 },
    { type: 'assistant', content: 'ok', at: 1 },
    { type: 'user', content: 'no, the other one', at: 2 },
    ...toolCalls([['Read']]).map((spec) => ({ ...spec, at: 3 })),
    { type: 'user', content: 'no, the other one', at: 4 },
  ]);
  expect(processor.calculateIterations(parsed)).toBe(1);
});

describe('tips', () => {
  const lowTips = [
    'Low success rate - ensure comprehensive upfront context (file paths, specs, code examples)',
    'Consider improving documentation to reduce AI exploration',
  ];
  it.each([
    [
      'no tool results',
      [0, 0, 0, false, false],
      [
        'For complex tasks, use plan mode to organize your approach upfront',
        'Consider using TodoWrite to track progress on multi-step tasks',
        ...lowTips,
      ],
    ],
    ['plan mode only, P = 70', [90, 0, 70, true, false], []],
    ['both, P = 80', [85, 2, 80, true, true], ['Great collaboration! Your use of planning tools shows excellent AI process discipline']],
    ['both, P = 100', [85, 2, 100, true, true], ['Outstanding! Excellent process discipline with plan mode, todo tracking, and clear context']],
    [
      'todo only, many iterations',
      [90, 11, 80, false, true],
      [
        'Try using plan mode to outline your approach before starting complex tasks',
        'Many iterations - consider whether initial prompt provided enough technical detail and context',
        'Great collaboration! Your use of planning tools shows excellent AI process discipline',
      ],
    ],
    ['plan only, low score', [90, 0, 50, true, false], ['Consider using TodoWrite to track progress and ensure all steps are completed']],
  ])('%s', (_, [rate, iterations, score, plan, todo], tips) => {
    expect(
      processor.generateImprovementTips(rate as number, iterations as number, score as number, plan as boolean, todo as boolean),
    ).toEqual(tips);
  });
});
