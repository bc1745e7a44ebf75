import { afterEach, describe, expect, it, vi } from 'vitest';
import { readTextReply, type UnreadReply } from './ipcReply';

afterEach(() => vi.unstubAllGlobals());

/** Serves `body` as the bridge does, arriving `chunk` bytes at a time. */
function serveInChunks(body: string, chunk: number, status = 200) {
  const bytes = new TextEncoder().encode(body);
  vi.stubGlobal('fetch', async () =>
    new Response(
      new ReadableStream({
        start(controller) {
          for (let at = 0; at < bytes.length; at += chunk) controller.enqueue(bytes.slice(at, at + chunk));
          controller.close();
        },
      }),
      { status },
    ),
  );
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
    expect((await piecesOf({ reply: body })).join('')).toBe(text);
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
