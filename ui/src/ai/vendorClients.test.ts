import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FetchRequest, FetchResponse } from '../lib/native';
import { ClaudeAdapter, GeminiAdapter, OpenAIAdapter } from './aiAdapters';
import { AnthropicClient, GeminiClient, OpenAIClient, parseJsonReply, type HttpFetch } from './vendorClients';

function vendor(status: number, body: unknown) {
  const requests: FetchRequest[] = [];
  const fetch: HttpFetch = async (request) => {
    requests.push(request);
    return { status, url: request.url, headers: {}, body: typeof body === 'string' ? body : JSON.stringify(body) } as FetchResponse;
  };
  return { fetch, requests, sent: () => JSON.parse(requests[0].body ?? 'null') as Record<string, unknown> };
}

const CLAUDE_REPLY = { content: [{ type: 'text', text: 'a' }, { type: 'tool_use' }, { type: 'text', text: 'b' }], usage: { input_tokens: 3, output_tokens: 4 } };
const GEMINI_REPLY = { candidates: [{ content: { parts: [{ text: 'a' }, { text: 'b' }] } }], usageMetadata: { promptTokenCount: 3, candidatesTokenCount: 4 } };
const OPENAI_REPLY = { choices: [{ message: { content: 'a\nb' } }], usage: { prompt_tokens: 3, completion_tokens: 4 } };

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A transport that never answers, and fails as a real one does when its request is aborted.
const never: HttpFetch = (_request, signal) =>
  new Promise((_, reject) => signal?.addEventListener('abort', () => reject(new DOMException('This operation was aborted', 'AbortError'))));

describe('requests and replies', () => {
  it('Anthropic: headers, body keys in order, texts joined', async () => {
    const fake = vendor(200, CLAUDE_REPLY);
    const reply = await new AnthropicClient({ apiKey: 'k', temperature: 0, maxTokens: 0, fetch: fake.fetch }).prompt('hi');
    expect(reply).toEqual({ text: 'a\nb', usage: { input_tokens: 3, output_tokens: 4 } });
    expect(fake.requests[0].url).toBe('https://api.anthropic.com/v1/messages');
    expect(fake.requests[0].headers).toEqual({
      'Content-Type': 'application/json',
      'x-api-key': 'k',
      'anthropic-version': '2023-06-01',
      'anthropic-dangerous-direct-browser-access': 'true',
    });
    expect(fake.requests[0].body).toBe(
      '{"model":"claude-3-5-sonnet-20241022","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],"temperature":0}',
    );
  });

  it('Gemini: the key only in the header, the model in the path', async () => {
    const fake = vendor(200, GEMINI_REPLY);
    const reply = await new GeminiClient({ apiKey: 'secret', fetch: fake.fetch }).prompt('hi', { model: 'gemini-2.0-flash-lite' });
    expect(reply).toEqual({ text: 'a\nb', usage: { input_tokens: 3, output_tokens: 4 } });
    expect(fake.requests[0].url).toBe('https://generativelanguage.googleapis.com/v1beta/models/gemini-2.0-flash-lite:generateContent');
    expect(fake.requests[0].headers).toEqual({ 'Content-Type': 'application/json', 'x-goog-api-key': 'secret' });
    expect(fake.requests[0].body).toBe(
      '{"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"temperature":1,"maxOutputTokens":8192}}',
    );
  });

  it('OpenAI: bearer header, system message only when given', async () => {
    const fake = vendor(200, OPENAI_REPLY);
    await new OpenAIClient({ apiKey: 'k', fetch: fake.fetch }).prompt('hi', { system: 'be brief' });
    expect(fake.requests[0].headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer k' });
    expect(fake.requests[0].body).toBe(
      '{"model":"gpt-4o-mini","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hi"}],"temperature":1,"max_tokens":4096}',
    );
  });

  it.each([
    ['claude', (fetch: HttpFetch) => new ClaudeAdapter({ apiKey: 'k', fetch }), CLAUDE_REPLY, 'system'],
    ['gemini', (fetch: HttpFetch) => new GeminiAdapter({ apiKey: 'k', fetch }), GEMINI_REPLY, 'systemInstruction'],
    ['openai', (fetch: HttpFetch) => new OpenAIAdapter({ apiKey: 'k', fetch }), OPENAI_REPLY, 'messages'],
  ])('%s JSON replies carry the JSON-only instruction after the own system text', async (_name, make, reply, field) => {
    const fake = vendor(200, reply);
    const adapter = make(fake.fetch);
    await adapter.client.promptJSON('q', { system: 'Own.', systemInstruction: 'Own.' }).catch(() => {});
    expect(JSON.stringify(fake.sent()[field])).toContain(
      'Own.\\n\\nIMPORTANT: Respond with valid JSON only. Do not include markdown code blocks or any other text.',
    );
  });
});

describe('JSON replies', () => {
  it.each([
    ['```json\n{"a":1}\n```', { a: 1 }],
    ['  ```\n[1]\n```  ', [1]],
    ['{"a":2}', { a: 2 }],
  ])('%j parses', (text, expected) => {
    expect(parseJsonReply(text)).toEqual(expected);
  });

  it.each(['```json{"a":1}\n```', '```json\n{"a":1}\n```\nmore'])('%j is not unwrapped and fails with its text', (text) => {
    expect(() => parseJsonReply(text)).toThrow(/^Failed to parse JSON response: .*\nResponse: /s);
  });
});

describe('vendor errors', () => {
  const long = 'x'.repeat(500);
  it.each([
    ['claude', 401, long, `Claude API error (401): ${long}`],
    ['gemini', 500, long, `Gemini API error (500): ${'x'.repeat(200)}...`],
    ['gemini', 400, '{"error":{"message":"bad model","status":"INVALID"}}', 'Gemini API error (400): bad model'],
    ['gemini', 400, '{"error":{"status":"INVALID"}}', 'Gemini API error (400): INVALID'],
    ['gemini', 400, '{"other":1}', 'Gemini API error (400): {"other":1}'],
    ['gemini', 403, 'denied for key=secret&x', 'Gemini API error (403): denied for &x'],
    ['openai', 429, '{"error":{"type":"rate_limit"}}', 'OpenAI API error (429): rate_limit'],
  ])('%s %i', async (name, status, body, message) => {
    const { fetch } = vendor(status, body);
    const client = { claude: new AnthropicClient({ apiKey: 'k', fetch }), gemini: new GeminiClient({ apiKey: 'k', fetch }), openai: new OpenAIClient({ apiKey: 'k', fetch }) }[name]!;
    await expect(client.prompt('hi')).rejects.toThrow(message);
  });

  it.each([
    ['a prompt', () => new OpenAIClient({ apiKey: 'k', fetch: never }).prompt('hi'), 60_000, 'Request timeout after 60000ms'],
    ['an OpenAI model list', () => new OpenAIClient({ apiKey: 'k', fetch: never, timeout: 5_000 }).listModels(), 5_000, 'This operation was aborted'],
    ['a Gemini model list', () => new GeminiClient({ apiKey: 'k', fetch: never, timeout: 5_000 }).listModels(), 5_000, 'This operation was aborted'],
  ] as const)('%s that gets no reply within the time limit is aborted then', async (_, call, limit, message) => {
    vi.useFakeTimers();
    const reply = call();
    const check = expect(reply).rejects.toThrow(message);
    await vi.advanceTimersByTimeAsync(limit - 1);
    await vi.advanceTimersByTimeAsync(1);
    await check;
  });

  it('model lists fail with their own text', async () => {
    const { fetch } = vendor(401, 'no');
    await expect(new GeminiClient({ apiKey: 'k', fetch }).listModels()).rejects.toThrow('Failed to fetch models (401)');
  });
});
