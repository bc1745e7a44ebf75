import { afterEach, describe, expect, it, vi } from 'vitest';
import { line, text, toolResult, toolUse, transcript } from '../test/canonicalLines';
import { fakeIpcFetch } from '../test/fakeBridge';
import { installParseWorker } from '../test/fakeParseWorker';
import { failed, ok } from '../test/render';
import { answerParseRequest, parseInBackground } from './backgroundParse';
import type { ParsedMessage } from './parsedSession';
import { parseMessages } from './parserRegistry';
import { countDisplayMessages } from './displayProcessors';
import { wholeText } from './rawText';
import { validateTranscriptText } from './validator';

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
  it('sends the request from the worker and gives the text as it comes, the first lines’ messages, then the messages parsed in place and the validation', async () => {
    const reply = bridgeRequest('get_session_content');
    const fetchMock = fakeIpcFetch({ get_session_content: () => ok(CONTENT) });
    const { requests } = installParseWorker();
    const parts: string[] = [];
    let preview: ParsedMessage[] = [];

    const parsed = await parseInBackground('claude-code', reply, {
      validate: true,
      onText: (raw) => parts.push(raw.complete ? 'whole text' : 'text'),
      onPreview: (messages) => {
        parts.push('preview');
        preview = messages;
      },
      onValidation: () => parts.push('validation'),
    });

    // The validation runs beside the parse: its report comes before the whole transcript or with it.
    expect(parts.filter((part) => part !== 'validation')).toEqual(['text', 'preview', 'whole text']);
    const inPlace = parseMessages('claude-code', CONTENT);
    expect(preview).toEqual(inPlace.slice(0, preview.length));
    expect(preview.length).toBeGreaterThan(0);
    expect(preview.length).toBeLessThan(inPlace.length / 2);
    expect(wholeText(parsed.raw)).toBe(CONTENT);
    expect(parsed.messages).toEqual(inPlace);
    expect(parsed.todos.map((update) => update.id)).toEqual(['todo-1']);
    expect(parsed.validation).toEqual({ report: validateTranscriptText(CONTENT) });
    // The parse worker copies the text it reads to the validation worker, over the port they share.
    expect(requests).toEqual([{ port: expect.anything() }, { provider: 'claude-code', reply, validation: expect.anything() }]);
    expect(fetchMock).toHaveBeenCalledOnce();
  });

  it('hands a line longer than a piece over in pieces of at most a megabyte of characters, never splitting a character', async () => {
    const piece = 1 << 20;
    const text = `${'x'.repeat(piece - 1)}😀${'y'.repeat(piece)}\nend\n`;
    fakeIpcFetch({ get_session_content: () => ok(text) });
    const pieces: string[] = [];
    await answerParseRequest({ provider: 'claude-code', reply: bridgeRequest('get_session_content') }, (reply) => {
      if ('piece' in reply) pieces.push(reply.piece);
    });
    expect(pieces.join('')).toBe(text);
    expect(pieces.every((part) => part.length <= piece && !/[\ud800-\udbff]$/.test(part))).toBe(true);
    expect(pieces.length).toBeGreaterThan(2);
  });

  it('tells the count of the messages parsed so far while the text still comes, then the whole count', async () => {
    const head = CONTENT.slice(0, CONTENT.split('\n', 200).join('\n').length + 1);
    let release!: () => void;
    const released = new Promise<void>((done) => (release = done));
    const encoder = new TextEncoder();
    const body = new ReadableStream<Uint8Array>({
      async start(controller) {
        controller.enqueue(encoder.encode(head));
        await released;
        controller.enqueue(encoder.encode(CONTENT.slice(head.length)));
        controller.close();
      },
    });
    vi.stubGlobal('fetch', vi.fn(async () => new Response(body, { headers: { 'Content-Type': 'text/plain; charset=utf-8' } })));
    const counts: number[] = [];
    const parsed = answerParseRequest({ provider: 'claude-code', reply: { request: { token: 't', body: '{}', plainText: true } } }, (reply) => {
      if ('messageCount' in reply) counts.push(reply.messageCount);
    });
    try {
      await vi.waitFor(() => expect(counts).toEqual([countDisplayMessages('claude-code', parseMessages('claude-code', head))]), { timeout: 15_000 });
    } finally {
      release();
    }
    await parsed;
    expect(counts.at(-1)).toBe(countDisplayMessages('claude-code', parseMessages('claude-code', CONTENT)));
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
