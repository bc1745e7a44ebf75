import { afterEach, describe, expect, it, vi } from 'vitest';
import { line, text, toolResult, toolUse, transcript } from '../test/canonicalLines';
import { installFakeWorker } from '../test/fakeWorker';
import { parseInBackground, parseReplies, type ParseRequest } from './backgroundParse';
import { parseMessages } from './parserRegistry';

afterEach(() => vi.unstubAllGlobals());

// Enough lines for several slices, with the shapes the parser turns into different messages.
const CONTENT = transcript(
  Array.from({ length: 450 }, (_, n) =>
    n % 3 === 0
      ? line({ type: 'user', at: n, content: `question ${n}` })
      : n % 3 === 1
        ? line({ type: 'assistant', at: n, content: [text(`answer ${n}`), toolUse(`t${n}`, 'Read', { file_path: `/p/${n}` })], usage: { input_tokens: n, output_tokens: 1 } })
        : line({ type: 'user', at: n, content: [toolResult(`t${n - 1}`, `result ${n}`)] }),
  ).concat(line({ type: 'assistant', at: 500, content: [toolUse('todo-1', 'TodoWrite', { todos: [{ content: 'Write it', status: 'pending', activeForm: 'Writing it' }] })] })),
);

describe('parseInBackground', () => {
  it('gives, slice by slice through the worker, the messages parsed in place', async () => {
    installFakeWorker((request) => parseReplies(request as ParseRequest));
    const inPlace = parseMessages('claude-code', CONTENT);
    expect(parseReplies({ provider: 'claude-code', text: CONTENT }).length).toBeGreaterThan(2);
    const { messages, todos } = await parseInBackground('claude-code', CONTENT);
    expect(messages).toEqual(inPlace);
    expect(todos.map((update) => update.id)).toEqual(['todo-1']);
  });

  it('passes the parser failure on with its message', async () => {
    installFakeWorker((request) => parseReplies(request as ParseRequest));
    await expect(parseInBackground('nope', CONTENT)).rejects.toThrow('No parser found for provider: nope');
  });
});
