import { describe, expect, it } from 'vitest';
import { session } from '../test/parsedSessions';
import { IntentExtractionTask } from './intentExtractionTask';

const task = new IntentExtractionTask();
const context = (lines: Parameters<typeof session>[0]) => ({ sessionId: 's', tenantId: 't', userId: 'u', provider: 'codex', session: session(lines) });

describe('intent extraction', () => {
  it('numbers user messages among themselves and leaves out the empty ones', () => {
    const values = task.prepareInput(
      context([
        { type: 'user', content: 'A', at: 0 },
        { type: 'assistant', content: 'x', at: 1 },
        { type: 'user', content: '', at: 2 },
        { type: 'user', content: 'B', at: 3 },
      ]),
    );
    expect(values).toEqual({ userName: 'the user', userMessages: '[1] A\n\n[3] B' });
  });

  it('needs a user message to run', () => {
    expect(task.canExecute(context([{ type: 'assistant', content: 'x', at: 0 }]))).toBe(false);
  });

  it.each([
    [{ primaryGoal: 'g', taskType: 'bug_fix', technologies: { a: 1 }, x: 1 }, { primaryGoal: 'g', secondaryGoals: [], technologies: [], challenges: [], taskType: 'bug_fix' }],
    [{ primaryGoal: 'g', taskType: 'gardening' }, { primaryGoal: 'g', secondaryGoals: [], technologies: [], challenges: [], taskType: 'other' }],
  ])('%j passes', (reply, expected) => {
    expect(task.processOutput(reply)).toEqual(expected);
  });

  it.each([
    ['x', 'Intent extraction output must be an object'],
    [{ primaryGoal: '' }, 'Primary goal is required and must be a string'],
  ])('%j fails', (reply, message) => {
    expect(() => task.processOutput(reply)).toThrow(message);
  });
});
