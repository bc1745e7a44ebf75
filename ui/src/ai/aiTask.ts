// What the four AI analyses share: the task interface, its context and result, and the reading
// of a parsed session's messages.

import type { ParsedMessage, ParsedSession } from '../transcript/parsedSession';

export type AiTaskType = 'session-summary' | 'quality-assessment' | 'intent-extraction' | 'session-phase-analysis';

export interface AiTaskContext {
  sessionId: string;
  tenantId: string;
  userId: string;
  provider: string;
  session?: ParsedSession;
  user?: { name?: string; username?: string };
}

export interface AiTaskResult<T = unknown> {
  taskType: AiTaskType;
  success: boolean;
  output: T | null;
  metadata?: { error?: string };
}

export type PromptValues = Record<string, string | number>;

export interface TaskConfig {
  taskType: AiTaskType;
  prompt: string;
  responseFormat: { type: 'text' } | { type: 'json'; schema: Record<string, unknown> };
}

export abstract class BaseAiTask<T = unknown> {
  abstract readonly taskType: AiTaskType;
  abstract readonly name: string;
  abstract readonly description: string;

  abstract getConfig(): TaskConfig;

  abstract prepareInput(context: AiTaskContext): PromptValues;

  canExecute(context: AiTaskContext): boolean {
    return Boolean(context.sessionId && context.tenantId && context.userId);
  }

  processOutput(output: unknown, _context: AiTaskContext): T {
    return output as T;
  }
}

/** The first word of the name, else "@username", else "the user". */
export function userDisplayName(user: AiTaskContext['user']): string {
  const firstWord = user?.name?.trim().split(/\s+/)[0];
  if (firstWord) return firstWord;
  return user?.username ? `@${user.username}` : 'the user';
}

export function messageText(message: ParsedMessage): string {
  return typeof message.content === 'string' ? message.content : (message.content.text ?? '');
}

export function toolName(message: ParsedMessage): string | undefined {
  return typeof message.content === 'string' ? undefined : message.content.toolUse?.name || undefined;
}

/** Fills every "{{key}}" in one pass; inserted values are never scanned for placeholders again. */
export function formatPrompt(template: string, values: PromptValues): string {
  return template.replace(/\{\{([^{}]*)\}\}/g, (placeholder, key: string) =>
    Object.hasOwn(values, key) ? String(values[key] ?? '') : placeholder,
  );
}
