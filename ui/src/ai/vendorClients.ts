// The three AI vendors' HTTP clients. Every request leaves through the shell's fetch, which only
// reaches the manifest's allowed hosts.

import { plugin, type FetchRequest, type FetchResponse } from '../lib/native';

/** A request that fails with the signal's reason once the signal aborts. */
export type HttpFetch = (request: FetchRequest, signal?: AbortSignal) => Promise<FetchResponse>;

/** The shell's fetch cannot be called back: an abort gives up waiting, and its late reply is dropped. */
export const shellFetch: HttpFetch = (request, signal) => {
  if (!signal) return plugin('http|fetch', request);
  signal.throwIfAborted();
  return new Promise((resolve, reject) => {
    const abort = () => reject(signal.reason);
    signal.addEventListener('abort', abort, { once: true });
    plugin('http|fetch', request)
      .then(resolve, reject)
      .finally(() => signal.removeEventListener('abort', abort));
  });
};

export interface Usage {
  input_tokens: number;
  output_tokens: number;
}

export interface TextReply {
  text: string;
  usage: Usage;
}

export interface JsonReply<T = unknown> {
  data: T;
  usage: Usage;
}

export interface ClientSettings {
  apiKey: string;
  model?: string;
  maxTokens?: number;
  temperature?: number;
  timeout?: number;
  fetch?: HttpFetch;
}

export interface CallOptions {
  model?: string;
  maxTokens?: number;
  temperature?: number;
  system?: string;
}

export const DEFAULT_TIMEOUT_MS = 60_000;
const JSON_ONLY = 'Respond with valid JSON only. Do not include markdown code blocks or any other text.';

/** A missing, empty or zero value gives the fallback. */
export const orDefault = <T>(value: T | undefined | null, fallback: T): T => (value ? value : fallback);

/** The instruction that asks for bare JSON, after the caller's own system text when there is one. */
export function jsonInstruction(system?: string): string {
  return system ? `${system}\n\nIMPORTANT: ${JSON_ONLY}` : JSON_ONLY;
}

/** Removes one surrounding code fence (with or without "json") and parses the rest. */
export function parseJsonReply(text: string): unknown {
  let cleaned = text.trim();
  const opening = /^```json[^\S\n]*\n/.exec(cleaned) ?? (cleaned.startsWith('```json') ? null : /^```[^\S\n]*\n/.exec(cleaned));
  if (opening) {
    cleaned = cleaned.slice(opening[0].length);
    if (cleaned.endsWith('\n```')) cleaned = cleaned.slice(0, -4);
  }
  try {
    return JSON.parse(cleaned);
  } catch (error) {
    throw new Error(`Failed to parse JSON response: ${(error as Error).message}\nResponse: ${cleaned}`, { cause: error });
  }
}

/** The detail of a JSON error body (`error.message`, else the second field); else the body, cut. */
export function errorDetail(body: string, secondField: 'status' | 'type'): string {
  try {
    const parsed = JSON.parse(body) as { error?: Record<string, unknown> } | null;
    const error = parsed?.error;
    return String(error?.message || error?.[secondField] || body);
  } catch {
    return body.length > 200 ? `${body.slice(0, 200)}...` : body;
  }
}

/**
 * Fails with the vendor error text on a status outside 200-299; gives the parsed body. The request
 * is aborted when no reply came within the time limit; `nameTimeout` turns that abort into the
 * time-out text, else the transport's failure passes through.
 */
async function makeRequest(
  settings: { fetch: HttpFetch; timeout: number },
  request: FetchRequest,
  vendorError: (status: number, body: string) => string,
  nameTimeout = true,
): Promise<unknown> {
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), settings.timeout);
  try {
    const response = await settings.fetch(request, limit.signal);
    if (response.status < 200 || response.status >= 300) throw new Error(vendorError(response.status, response.body));
    return JSON.parse(response.body);
  } catch (error) {
    if (nameTimeout && limit.signal.aborted) throw new Error(`Request timeout after ${settings.timeout}ms`, { cause: error });
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

abstract class VendorClient<Options extends object> {
  readonly apiKey: string;
  readonly defaultModel: string;
  readonly temperature: number;
  readonly timeout: number;
  protected readonly fetch: HttpFetch;

  constructor(settings: ClientSettings, defaultModel: string) {
    this.apiKey = settings.apiKey;
    this.defaultModel = orDefault(settings.model, defaultModel);
    this.temperature = settings.temperature ?? 1;
    this.timeout = orDefault(settings.timeout, DEFAULT_TIMEOUT_MS);
    this.fetch = settings.fetch ?? shellFetch;
  }

  abstract prompt(text: string, options?: Options): Promise<TextReply>;

  protected abstract withSystem(options: Options | undefined, instruction: string): Options;

  async promptJSON<T = unknown>(text: string, options?: Options & { system?: string; systemInstruction?: string }): Promise<JsonReply<T>> {
    const own = options?.system ?? options?.systemInstruction;
    const reply = await this.prompt(text, this.withSystem(options, jsonInstruction(own)));
    return { data: parseJsonReply(reply.text) as T, usage: reply.usage };
  }

  protected request(url: string, headers: Record<string, string>, body: unknown, vendorError: (status: number, body: string) => string) {
    return makeRequest({ fetch: this.fetch, timeout: this.timeout }, { url, method: 'POST', headers, body: JSON.stringify(body) }, vendorError);
  }

  /** A model list, under the same time limit as a request. */
  protected async listModelsRequest(url: string, headers: Record<string, string>): Promise<Record<string, unknown>> {
    const reply = await makeRequest({ fetch: this.fetch, timeout: this.timeout }, { url, method: 'GET', headers }, (status) => `Failed to fetch models (${status})`, false);
    return reply as Record<string, unknown>;
  }
}

export class AnthropicClient extends VendorClient<CallOptions> {
  static readonly BASE_URL = 'https://api.anthropic.com/v1';
  readonly maxTokens: number;

  constructor(settings: ClientSettings) {
    super(settings, 'claude-3-5-sonnet-20241022');
    this.maxTokens = orDefault(settings.maxTokens, 4096);
  }

  sendMessage(messages: unknown[], options: CallOptions = {}): Promise<unknown> {
    const body: Record<string, unknown> = {
      model: orDefault(options.model, this.defaultModel),
      max_tokens: orDefault(options.maxTokens, this.maxTokens),
      messages,
      temperature: options.temperature ?? this.temperature,
    };
    if (options.system) body.system = options.system;
    const headers = {
      'Content-Type': 'application/json',
      'x-api-key': this.apiKey,
      'anthropic-version': '2023-06-01',
      'anthropic-dangerous-direct-browser-access': 'true',
    };
    return this.request(`${AnthropicClient.BASE_URL}/messages`, headers, body, (status, text) => `Claude API error (${status}): ${text}`);
  }

  async prompt(text: string, options?: CallOptions): Promise<TextReply> {
    const reply = (await this.sendMessage([{ role: 'user', content: text }], options)) as {
      content: { type: string; text?: string }[];
      usage: Usage;
    };
    const texts = reply.content.filter((part) => part.type === 'text').map((part) => part.text);
    return { text: texts.join('\n'), usage: reply.usage };
  }

  protected withSystem(options: CallOptions | undefined, instruction: string): CallOptions {
    return { ...options, system: instruction };
  }
}

export interface GeminiOptions {
  model?: string;
  maxOutputTokens?: number;
  temperature?: number;
  responseMimeType?: string;
  systemInstruction?: string;
}

// Gemini keys travel in a header; a transport error must still never show one.
const withoutKey = (text: string) => text.replace(/key=[^&\s"']*/g, '');

export class GeminiClient extends VendorClient<GeminiOptions> {
  static readonly BASE_URL = 'https://generativelanguage.googleapis.com/v1beta';
  readonly maxOutputTokens: number;

  constructor(settings: ClientSettings & { maxOutputTokens?: number }) {
    super(settings, 'gemini-2.0-flash');
    this.maxOutputTokens = orDefault(settings.maxOutputTokens ?? settings.maxTokens, 8192);
  }

  async generateContent(contents: unknown[], options: GeminiOptions = {}): Promise<unknown> {
    const model = orDefault(options.model, this.defaultModel);
    const generationConfig: Record<string, unknown> = {
      temperature: options.temperature ?? this.temperature,
      maxOutputTokens: orDefault(options.maxOutputTokens, this.maxOutputTokens),
    };
    if (options.responseMimeType !== undefined) generationConfig.responseMimeType = options.responseMimeType;
    const body: Record<string, unknown> = { contents, generationConfig };
    if (options.systemInstruction) body.systemInstruction = { parts: [{ text: options.systemInstruction }] };
    const url = `${GeminiClient.BASE_URL}/models/${encodeURIComponent(model)}:generateContent`;
    try {
      return await this.request(url, { 'Content-Type': 'application/json', 'x-goog-api-key': this.apiKey }, body, (status, text) =>
        `Gemini API error (${status}): ${errorDetail(text, 'status')}`,
      );
    } catch (error) {
      throw new Error(withoutKey(error instanceof Error ? error.message : String(error)), { cause: error });
    }
  }

  async prompt(text: string, options?: GeminiOptions): Promise<TextReply> {
    const reply = (await this.generateContent([{ role: 'user', parts: [{ text }] }], options)) as {
      candidates: { content: { parts: { text?: string }[] } }[];
      usageMetadata: { promptTokenCount: number; candidatesTokenCount: number };
    };
    const first = reply.candidates[0];
    const answer = first ? first.content.parts.map((part) => part.text).join('\n') : '';
    const { promptTokenCount, candidatesTokenCount } = reply.usageMetadata;
    return { text: answer, usage: { input_tokens: promptTokenCount, output_tokens: candidatesTokenCount } };
  }

  protected withSystem(options: GeminiOptions | undefined, instruction: string): GeminiOptions {
    return { ...options, systemInstruction: instruction };
  }

  async listModels(): Promise<unknown[]> {
    try {
      const reply = await this.listModelsRequest(`${GeminiClient.BASE_URL}/models`, { 'x-goog-api-key': this.apiKey });
      return (reply.models as unknown[] | undefined) ?? [];
    } catch (error) {
      throw new Error(withoutKey(error instanceof Error ? error.message : String(error)), { cause: error });
    }
  }
}

export class OpenAIClient extends VendorClient<CallOptions> {
  static readonly BASE_URL = 'https://api.openai.com/v1';
  readonly maxTokens: number;

  constructor(settings: ClientSettings) {
    super(settings, 'gpt-4o-mini');
    this.maxTokens = orDefault(settings.maxTokens, 4096);
  }

  private get headers() {
    return { 'Content-Type': 'application/json', Authorization: `Bearer ${this.apiKey}` };
  }

  chat(messages: unknown[], options: CallOptions & { responseFormat?: string } = {}): Promise<unknown> {
    const body: Record<string, unknown> = {
      model: orDefault(options.model, this.defaultModel),
      messages,
      temperature: options.temperature ?? this.temperature,
      max_tokens: orDefault(options.maxTokens, this.maxTokens),
    };
    if (options.responseFormat !== undefined) body.response_format = { type: options.responseFormat };
    return this.request(`${OpenAIClient.BASE_URL}/chat/completions`, this.headers, body, (status, text) =>
      `OpenAI API error (${status}): ${errorDetail(text, 'type')}`,
    );
  }

  async prompt(text: string, options: CallOptions = {}): Promise<TextReply> {
    const messages = [...(options.system ? [{ role: 'system', content: options.system }] : []), { role: 'user', content: text }];
    const { model, maxTokens, temperature } = options;
    const reply = (await this.chat(messages, { model, maxTokens, temperature })) as {
      choices: { message: { content: string } }[];
      usage: { prompt_tokens: number; completion_tokens: number };
    };
    return {
      text: reply.choices[0]?.message.content ?? '',
      usage: { input_tokens: reply.usage.prompt_tokens, output_tokens: reply.usage.completion_tokens },
    };
  }

  protected withSystem(options: CallOptions | undefined, instruction: string): CallOptions {
    return { ...options, system: instruction };
  }

  async listModels(): Promise<unknown[]> {
    const reply = await this.listModelsRequest(`${OpenAIClient.BASE_URL}/models`, this.headers);
    return (reply.data as unknown[] | undefined) ?? [];
  }
}
