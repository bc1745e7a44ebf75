import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toolUse } from '../test/canonicalLines';
import { session } from '../test/parsedSessions';
import { ClaudeAdapter } from './aiAdapters';
import { formatPrompt, userDisplayName, type AiTaskContext } from './aiTask';
import { SessionSummaryTask } from './sessionSummaryTask';
import type { HttpFetch } from './vendorClients';

const FIXTURE = session([
  { type: 'user', content: 'Fix the $& login bug', at: 0 },
  { type: 'assistant', content: 'Looking at it', at: 30 },
  { type: 'assistant', content: [toolUse('t1', 'Read')], at: 60 },
  { type: 'assistant', content: [toolUse('t2', 'Edit')], at: 70 },
  { type: 'assistant', content: [toolUse('t3', 'Read')], at: 90 },
]);

const context = (extra: Partial<AiTaskContext> = {}): AiTaskContext => ({
  sessionId: 's1',
  tenantId: 'local',
  userId: 'local',
  provider: 'claude-code',
  session: FIXTURE,
  ...extra,
});

const task = new SessionSummaryTask();

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('session summary', () => {
  it('fills the golden prompt from a session', () => {
    const prompt = formatPrompt(task.getConfig().prompt, task.prepareInput(context({ user: { name: 'Ada Lovelace' } })));
    expect(prompt).toBe(`You are analyzing an AI coding agent session. Generate a concise 2-3 sentence summary describing what Ada was trying to accomplish and what actions the agent took.

Session Details:
- Provider: claude-code
- Duration: 2 minutes
- Message Count: ${FIXTURE.messages.length}
- Tools Used: Read, Edit

Ada's Messages:
- Fix the $& login bug

Assistant Responses:
- Looking at it

Assistant Tool Actions:
Read, Edit, Read

Provide a clear, professional summary in 2-3 sentences. Always refer to the person as Ada, not "the user".`);
  });

  it.each([
    [{ name: 'Ada Lovelace', username: 'ada' }, 'Ada'],
    [{ name: '   ', username: 'ada' }, '@ada'],
    [undefined, 'the user'],
  ])('display name of %j is %s', (user, expected) => {
    expect(userDisplayName(user)).toBe(expected);
  });

  it('inserted values are never filled again', () => {
    expect(formatPrompt('{{a}} {{b}} {{c}}', { a: '{{b}}', b: '$1' })).toBe('{{b}} $1 {{c}}');
  });

  it('a run trims the reply; a context without a session fails without a request', async () => {
    const requests: unknown[] = [];
    const fetch: HttpFetch = async (request) => {
      requests.push(request);
      return { status: 200, url: '', headers: {}, body: JSON.stringify({ content: [{ type: 'text', text: '  Ada fixed it.\n' }], usage: { input_tokens: 1, output_tokens: 2 } }) };
    };
    const adapter = new ClaudeAdapter({ apiKey: 'k', fetch });
    expect(await adapter.executeTask(task, context())).toEqual({ taskType: 'session-summary', success: true, output: 'Ada fixed it.' });
    expect(await adapter.executeTask(task, context({ session: undefined }))).toEqual({
      taskType: 'session-summary',
      success: false,
      output: null,
      metadata: { error: 'Task session-summary cannot be executed with provided context' },
    });
    expect(requests).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith('Failed to execute task session-summary:', expect.any(Error));
  });
});
