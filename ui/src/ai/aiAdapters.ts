// The adapters run analysis tasks on a vendor client with the defaults used for the analyses.

import { errorMessage } from '../lib/errorMessage';
import { formatPrompt, type AiTaskContext, type AiTaskResult, type BaseAiTask, type PromptValues } from './aiTask';
import { AnthropicClient, GeminiClient, OpenAIClient, orDefault, type ClientSettings, type JsonReply, type TextReply } from './vendorClients';

export type AdapterConfig = ClientSettings;

interface CallSettings {
  model?: string;
  maxTokens?: number;
  temperature?: number;
}

function hasUsage(reply: TextReply | JsonReply): boolean {
  const usage = reply.usage as Partial<TextReply['usage']> | undefined;
  return typeof usage?.input_tokens === 'number' && typeof usage.output_tokens === 'number';
}

export abstract class BaseAiAdapter {
  abstract readonly name: string;
  abstract readonly description: string;

  constructor(protected readonly config: AdapterConfig) {}

  formatPrompt(template: string, values: PromptValues): string {
    return formatPrompt(template, values);
  }

  protected abstract send(prompt: string, json: boolean, settings: CallSettings): Promise<TextReply | JsonReply>;

  async executeTask<T>(task: BaseAiTask<T>, context: AiTaskContext): Promise<AiTaskResult<T>> {
    try {
      if (!task.canExecute(context)) throw new Error(`Task ${task.taskType} cannot be executed with provided context`);
      const config = task.getConfig();
      const prompt = this.formatPrompt(config.prompt, task.prepareInput(context));
      const json = config.responseFormat.type === 'json';
      const { model, maxTokens, temperature } = this.config;
      const reply = await this.send(prompt, json, { model, maxTokens, temperature });
      if (!hasUsage(reply)) throw new Error('Reply carries no token usage');
      const output = task.processOutput('data' in reply ? reply.data : reply.text, context);
      return { taskType: task.taskType, success: true, output };
    } catch (error) {
      console.error(`Failed to execute task ${task.taskType}:`, error);
      return { taskType: task.taskType, success: false, output: null, metadata: { error: errorMessage(error) } };
    }
  }
}

export class ClaudeAdapter extends BaseAiAdapter {
  readonly name = 'claude';
  readonly description = 'Anthropic Claude API adapter for AI model tasks';
  readonly client: AnthropicClient;

  constructor(config: AdapterConfig) {
    super(config);
    this.client = new AnthropicClient({
      ...config,
      model: orDefault(config.model, 'claude-3-5-sonnet-20241022'),
      maxTokens: orDefault(config.maxTokens, 4096),
      temperature: config.temperature ?? 1,
    });
  }

  protected send(prompt: string, json: boolean, settings: CallSettings) {
    return json ? this.client.promptJSON(prompt, settings) : this.client.prompt(prompt, settings);
  }
}

export class GeminiAdapter extends BaseAiAdapter {
  readonly name = 'gemini';
  readonly description = 'Google Gemini API adapter for AI model tasks';
  readonly client: GeminiClient;

  constructor(config: AdapterConfig) {
    super(config);
    this.client = new GeminiClient({
      ...config,
      model: orDefault(config.model, 'gemini-2.0-flash'),
      maxOutputTokens: orDefault(config.maxTokens, 8192),
      temperature: config.temperature ?? 1,
    });
  }

  protected send(prompt: string, json: boolean, { maxTokens, ...settings }: CallSettings) {
    const options = { ...settings, maxOutputTokens: maxTokens };
    return json ? this.client.promptJSON(prompt, options) : this.client.prompt(prompt, options);
  }
}

export class OpenAIAdapter extends BaseAiAdapter {
  readonly name = 'openai';
  readonly description = 'OpenAI GPT API adapter for AI model tasks';
  readonly client: OpenAIClient;

  constructor(config: AdapterConfig) {
    super(config);
    this.client = new OpenAIClient({
      ...config,
      model: orDefault(config.model, 'gpt-4o-mini'),
      maxTokens: orDefault(config.maxTokens, 4096),
      temperature: config.temperature ?? 1,
    });
  }

  protected send(prompt: string, json: boolean, settings: CallSettings) {
    return json ? this.client.promptJSON(prompt, settings) : this.client.prompt(prompt, settings);
  }
}
