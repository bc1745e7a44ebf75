import { plugin } from '../lib/native';

export interface ModelOption {
  value: string;
  label: string;
}

export const GEMINI_DEFAULT_MODEL = 'gemini-2.0-flash';
export const OPENAI_DEFAULT_MODEL = 'gpt-4o-mini';

export const GEMINI_FIXED_MODELS: readonly ModelOption[] = [
  { value: 'gemini-2.0-flash', label: 'Gemini 2.0 Flash (Default)' },
  { value: 'gemini-2.0-flash-lite', label: 'Gemini 2.0 Flash Lite' },
  { value: 'gemini-1.5-pro', label: 'Gemini 1.5 Pro' },
  { value: 'gemini-1.5-flash', label: 'Gemini 1.5 Flash' },
];

export const OPENAI_FIXED_MODELS: readonly ModelOption[] = [
  { value: 'gpt-4o-mini', label: 'GPT-4o Mini (Default)' },
  { value: 'gpt-4o', label: 'GPT-4o' },
  { value: 'gpt-4-turbo', label: 'GPT-4 Turbo' },
  { value: 'gpt-3.5-turbo', label: 'GPT-3.5 Turbo' },
];

interface GeminiModel {
  name: string;
  displayName?: string;
  supportedGenerationMethods?: string[];
}

const OPENAI_EXCLUDED = ['instruct', 'vision', 'audio', 'realtime', 'codex', '0125', '0613', '0314', '0301'];

/** The Gemini models that can generate content, by their name without "models/". */
export function geminiOptions(models: GeminiModel[]): ModelOption[] {
  return models
    .filter((model) => model.supportedGenerationMethods?.includes('generateContent'))
    .map((model) => {
      const value = model.name.replace(/^models\//, '');
      return { value, label: model.displayName || value };
    });
}

/** The chat models of OpenAI's list: "gpt-" ids without the special and dated variants. */
export function openAiOptions(models: { id: string }[]): ModelOption[] {
  return models
    .map(({ id }) => id)
    .filter((id) => id.startsWith('gpt-') && !OPENAI_EXCLUDED.some((word) => id.toLowerCase().includes(word)))
    .map((id) => ({ value: id, label: id }));
}

async function getJson(url: string, headers: Record<string, string>): Promise<unknown> {
  const response = await plugin('http|fetch', { url, method: 'GET', headers });
  if (response.status < 200 || response.status >= 300) throw new Error(`HTTP ${response.status}`);
  return JSON.parse(response.body);
}

export async function fetchGeminiModels(apiKey: string): Promise<ModelOption[]> {
  // The key goes in a header, never in the address.
  const body = (await getJson('https://generativelanguage.googleapis.com/v1beta/models', { 'x-goog-api-key': apiKey })) as {
    models?: GeminiModel[];
  };
  return geminiOptions(body.models ?? []);
}

export async function fetchOpenAiModels(apiKey: string): Promise<ModelOption[]> {
  const body = (await getJson('https://api.openai.com/v1/models', { Authorization: `Bearer ${apiKey}` })) as {
    data?: { id: string }[];
  };
  return openAiOptions(body.data ?? []);
}
