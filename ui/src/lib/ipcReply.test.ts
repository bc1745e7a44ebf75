import { afterEach, describe, expect, it, vi } from 'vitest';
import { readTextLines, readTextReply, sendEarly, type UnreadReply } from './ipcReply';

afterEach(() => vi.unstubAllGlobals());

/** Serves `body` as the bridge does, arriving `chunk` bytes at a time. */
function serveInChunks(body: string, chunk: number, status = 200, contentType = 'application/json; charset=utf-8') {
  const bytes = new TextEncoder().encode(body);
  const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) =>
    new Response(
      new ReadableStream({
        start(controller) {
          for (let at = 0; at < bytes.length; at += chunk) controller.enqueue(bytes.slice(at, at + chunk));
          controller.close();
        },
      }),
      { status, headers: { 'Content-Type': contentType } },
    ),
  );
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

const request: UnreadReply = { request: { token: 't', body: '{}' } };

async function piecesOf(reply: UnreadReply) {
  const pieces: string[] = [];
  await readTextReply(reply, (piece) => pieces.push(piece));
  return pieces;
}

const TEXTS = [
  ['lines with a final line feed', '{"a":1}\n{"b":"two"}\n'],
  ['a last line without one', '{"a":1}\n{"b":2}'],
  ['escaped line feeds, backslashes and quotes inside lines', '{"t":"x\\ny\\\\n\\\\\\n\\"q\\""}\n\\\n\\\\\n{"u":"\\\\"}\n'],
  ['carriage returns, tabs and control characters', 'a\r\nb\tc\u0001\n\u001f\r\n'],
  ['characters of two, three and four bytes', 'ü€\n😀 x\n中文\n'],
  ['blank lines', '\n\n\nx\n\n'],
  ['nothing', ''],
];

describe('readTextReply', () => {
  it.each(TEXTS)('hands %s on in pieces that end at line feeds, however the reply arrives', async (_case, text) => {
    const body = JSON.stringify({ ok: true, value: text });
    for (const chunk of [1, 2, 3, 5, 8, body.length]) {
      serveInChunks(body, chunk);
      const pieces = await piecesOf(request);
      expect(pieces.join('')).toBe(text);
      for (const piece of pieces.slice(0, -1)) expect(piece.endsWith('\n')).toBe(true);
    }
  });

  it.each([
    ['a command failure', '{"ok":false,"error":"File not found: /t.jsonl"}', 200, 'File not found: /t.jsonl'],
    ['a value that is no text', '{"ok":true,"value":null}', 200, 'Malformed reply: expected text, got null'],
    ['a body that is no envelope', 'Internal error', 500, 'Internal error'],
    ['an envelope cut short', '{"ok":true,"value":"one\\ntw', 200, 'Malformed reply'],
  ])('rejects %s with its text', async (_case, body, status, message) => {
    serveInChunks(body, 4, status);
    await expect(piecesOf(request)).rejects.toThrow(message);
  });
});

describe('readTextReply of a request for plain text', () => {
  const plainRequest: UnreadReply = { request: { token: 't', body: '{}', plainText: true } };
  const PLAIN = 'text/plain; charset=utf-8';

  it('asks the bridge for plain text', async () => {
    const fetchMock = serveInChunks('x\n', 1, 200, PLAIN);
    await piecesOf(plainRequest);
    const [, init] = fetchMock.mock.calls[0];
    expect(new Headers(init?.headers).get('Accept')).toBe('text/plain');
  });

  it.each(TEXTS)('hands %s on in pieces of whole lines, however the bytes arrive', async (_case, text) => {
    for (const chunk of [1, 2, 3, 5, 8, 64 * 1024]) {
      serveInChunks(text, chunk, 200, PLAIN);
      const pieces = await piecesOf(plainRequest);
      expect(pieces.join('')).toBe(text);
      for (const piece of pieces.slice(0, -1)) expect(piece.endsWith('\n')).toBe(true);
    }
  });

  it('keeps lines longer than a chunk whole, their characters split between chunks', async () => {
    const long = `{"t":"${'ü😀'.repeat(50_000)}"}`;
    serveInChunks(`a\n${long}\n${long}`, 7_001, 200, PLAIN);
    expect(await piecesOf(plainRequest)).toEqual(['a\n', `${long}\n`, long]);
  });

  it.each([
    ['a command failure, which keeps its envelope', '{"ok":false,"error":"File not found: /t.jsonl"}', 200, 'application/json; charset=utf-8', 'File not found: /t.jsonl'],
    ['a refusal in plain text', 'Payload Too Large', 413, 'text/plain', 'Payload Too Large'],
  ])('rejects %s with its text', async (_case, body, status, contentType, message) => {
    serveInChunks(body, 4, status, contentType);
    await expect(piecesOf(plainRequest)).rejects.toThrow(message);
  });

  it('a request sent early is asked once, at once, and read later as the same reply or its failure', async () => {
    const fetchMock = serveInChunks('x\ny\n', 3, 200, PLAIN);
    const sent = sendEarly(plainRequest);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect((await piecesOf(sent)).join('')).toBe('x\ny\n');
    expect(fetchMock).toHaveBeenCalledTimes(1);
    vi.stubGlobal('fetch', () => Promise.reject(new Error('connection refused')));
    const failed = sendEarly(plainRequest);
    await Promise.resolve();
    await expect(piecesOf(failed)).rejects.toThrow('connection refused');
  });
});

describe('readTextLines', () => {
  const plainRequest: UnreadReply = { request: { token: 't', body: '{}', plainText: true } };
  const linesOf = async (reply: UnreadReply) => {
    const lines: string[] = [];
    await readTextLines(reply, (line) => lines.push(line));
    return lines;
  };
  /** The lines of a text as a split at line feeds gives them, without the empty text after a last line feed. */
  const expected = (text: string) => (text === '' ? [] : text.replace(/\n$/, '').split('\n'));

  it.each(TEXTS)('hands on the lines of %s, however the reply arrives, as the text itself or in its envelope', async (_case, text) => {
    for (const chunk of [1, 2, 3, 5, 8, 64 * 1024]) {
      serveInChunks(text, chunk, 200, 'text/plain; charset=utf-8');
      expect(await linesOf(plainRequest)).toEqual(expected(text));
      serveInChunks(JSON.stringify({ ok: true, value: text }), chunk);
      expect(await linesOf(request)).toEqual(expected(text));
    }
  });

  it('keeps lines longer than a slice whole, their characters split between chunks', async () => {
    const long = `{"t":"${'ü😀'.repeat(50_000)}"}`;
    serveInChunks(`a\n${long}\n\n${long}`, 7_001, 200, 'text/plain; charset=utf-8');
    expect(await linesOf(plainRequest)).toEqual(['a', long, '', long]);
  });

  it('rejects a command failure with its text', async () => {
    serveInChunks('{"ok":false,"error":"File not found: /t.jsonl"}', 4, 200);
    await expect(linesOf(plainRequest)).rejects.toThrow('File not found: /t.jsonl');
  });
});
