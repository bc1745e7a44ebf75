import { afterEach, describe, expect, it, vi } from 'vitest';
import { line, text, toolResult, toolUse, transcript } from '../test/canonicalLines';
import { fakeIpcFetch } from '../test/fakeBridge';
import { installParseWorker } from '../test/fakeParseWorker';
import { failed, ok } from '../test/render';
import { parseInBackground } from './backgroundParse';
import type { ParsedMessage } from './parsedSession';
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

const bridgeRequest = (cmd: string) => ({ request: { token: 't', body: JSON.stringify({ cmd, args: {} }) } });

describe('parseInBackground', () => {
  it.each([
    ['sends the request from the worker', bridgeRequest('get_session_content')],
    ['reads the window’s reply text in the worker', { reply: JSON.stringify({ ok: true, value: CONTENT }) }],
  ])('%s and gives the text, the first lines’ messages, then slice by slice the messages parsed in place', async (_name, reply) => {
    const fetchMock = fakeIpcFetch({ get_session_content: () => ok(CONTENT) });
    const { requests } = installParseWorker();
    const parts: string[] = [];
    let preview: ParsedMessage[] = [];

    const parsed = await parseInBackground('claude-code', reply, {
      onText: (text) => parts.push(text === CONTENT ? 'text' : 'other text'),
      onPreview: (messages) => {
        parts.push('preview');
        preview = messages;
      },
    });

    expect(parts).toEqual(['text', 'preview']);
    const inPlace = parseMessages('claude-code', CONTENT);
    expect(preview).toEqual(inPlace.slice(0, preview.length));
    expect(preview.length).toBeGreaterThan(0);
    expect(preview.length).toBeLessThan(inPlace.length / 2);
    expect(parsed.text).toBe(CONTENT);
    expect(parsed.messages).toEqual(inPlace);
    expect(parsed.todos.map((update) => update.id)).toEqual(['todo-1']);
    expect(requests).toEqual([{ provider: 'claude-code', reply }]);
    expect(fetchMock).toHaveBeenCalledTimes('request' in reply ? 1 : 0);
  });

  it.each([
    ['the parser', 'nope', ok(CONTENT), 'No parser found for provider: nope'],
    ['the command', 'claude-code', failed('File not found: /t.jsonl'), 'File not found: /t.jsonl'],
  ])('passes a failure of %s on with its message', async (_name, provider, answer, message) => {
    fakeIpcFetch({ get_session_content: () => answer });
    installParseWorker();
    await expect(parseInBackground(provider, bridgeRequest('get_session_content'))).rejects.toThrow(message);
  });
});
