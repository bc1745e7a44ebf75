import { describe, expect, it } from 'vitest';
import { toolUse } from '../test/canonicalLines';
import { session } from '../test/parsedSessions';
import { SessionPhaseAnalysisTask } from './sessionPhaseAnalysisTask';

const task = new SessionPhaseAnalysisTask();
const context = (lines: Parameters<typeof session>[0]) => ({ sessionId: 's', tenantId: 't', userId: 'u', provider: 'codex', session: session(lines) });

const phase = (extra: object) => ({ phaseType: 'execution', startStep: 1, endStep: 1, summary: 's', durationMs: 5, ...extra });

describe('session phase analysis', () => {
  it('writes one step per message, shortens long texts and lists tools', () => {
    const values = task.prepareInput(
      context([
        { type: 'user', content: 'x'.repeat(1001), at: 0 },
        { type: 'assistant', content: 'y'.repeat(1000), at: 1 },
        { type: 'assistant', content: [toolUse('t1', 'Bash')], at: 2 },
      ]),
    );
    const steps = String(values.transcript).split('\n\n');
    expect(steps[0]).toBe(`Step 1 [2026-12-01T10:00:00.000Z] - the user:\n  ${'x'.repeat(1000)}... [truncated]`);
    expect(steps[1]).toBe(`Step 2 [2026-12-01T10:00:01.000Z] - Assistant:\n  ${'y'.repeat(1000)}`);
    expect(steps[2]).toBe('Step 3 [2026-12-01T10:00:02.000Z] - Assistant:\n  \n  [Tools used: Bash]');
  });

  it('needs three messages', () => {
    expect(task.canExecute(context([{ type: 'user', content: 'a', at: 0 }, { type: 'assistant', content: 'b', at: 1 }]))).toBe(false);
  });

  it('fills step counts and totals the reply left out', () => {
    const output = task.processOutput({ phases: [phase({ startStep: 2, endStep: 2, phaseType: 'gardening' })] }, { sessionId: 's', tenantId: 't', userId: 'u', provider: 'codex' });
    expect(output).toEqual({
      phases: [{ phaseType: 'gardening', startStep: 2, endStep: 2, stepCount: 1, summary: 's', durationMs: 5 }],
      totalPhases: 1,
      totalSteps: 0,
      sessionDurationMs: 0,
      pattern: 'unknown',
    });
  });

  it.each([
    [[], 'Phase analysis output must be an object'],
    [{ phases: {} }, 'Phase analysis output must contain a phases array'],
    [{ phases: [phase({ phaseType: '' })] }, 'Each phase must have a phaseType string'],
    [{ phases: [phase({ startStep: 4, endStep: 2 })] }, 'Phase startStep must be <= endStep'],
    [{ phases: [phase({ summary: 3 })] }, 'Each phase must have a summary string'],
    [{ phases: [phase({ durationMs: '5' })] }, 'Each phase must have a durationMs number'],
  ])('%j fails', (reply, message) => {
    expect(() => task.processOutput(reply, { sessionId: 's', tenantId: 't', userId: 'u', provider: 'codex' })).toThrow(message);
  });
});
