import { GeminiClient, OpenAIClient } from '../../ai/vendorClients';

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

export async function fetchGeminiModels(apiKey: string): Promise<ModelOption[]> {
  return geminiOptions((await new GeminiClient({ apiKey }).listModels()) as GeminiModel[]);
}

export async function fetchOpenAiModels(apiKey: string): Promise<ModelOption[]> {
  return openAiOptions((await new OpenAIClient({ apiKey }).listModels()) as { id: string }[]);
}
