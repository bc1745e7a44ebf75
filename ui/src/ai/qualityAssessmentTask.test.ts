import { describe, expect, it } from 'vitest';
import { toolResult, toolUse } from '../test/canonicalLines';
import { session } from '../test/parsedSessions';
import { QualityAssessmentTask } from './qualityAssessmentTask';

const task = new QualityAssessmentTask();
const input = (lines: Parameters<typeof session>[0]) =>
  task.prepareInput({ sessionId: 's', tenantId: 't', userId: 'u', provider: 'codex', session: session(lines) });

describe('quality assessment', () => {
  it('counts interruptions, distinct tools and error mentions outside tool results', () => {
    const values = input([
      { type: 'user', content: 'first', at: 0 },
      { type: 'user', content: 'actually, the build FAILED', at: 10 },
      { type: 'assistant', content: [toolUse('t1', 'Bash')], at: 20 },
      { type: 'user', content: [toolResult('t1', 'exception thrown')], at: 25 },
      { type: 'assistant', content: [toolUse('t2', 'Bash')], at: 30 },
    ]);
    expect(values).toMatchObject({ durationMinutes: 1, interruptionCount: 1, toolCount: 1, errorCount: 1 });
  });

  it.each([
    [{ score: 72.5, reasoning: 'ok', strengths: ['a'], improvements: [], extra: 1 }, { score: 72.5, reasoning: 'ok', strengths: ['a'], improvements: [] }],
    [{ score: 0, strengths: 'text' }, { score: 0, reasoning: '', strengths: [], improvements: [] }],
    [{ score: 100 }, { score: 100, reasoning: '', strengths: [], improvements: [] }],
  ])('%j passes', (reply, expected) => {
    expect(task.processOutput(reply)).toEqual(expected);
  });

  it.each([
    [[1], 'Quality assessment output must be an object'],
    [null, 'Quality assessment output must be an object'],
    [{ score: 101 }, 'Quality score must be a number between 0 and 100'],
    [{ score: '80' }, 'Quality score must be a number between 0 and 100'],
  ])('%j fails', (reply, message) => {
    expect(() => task.processOutput(reply)).toThrow(message);
  });
});
