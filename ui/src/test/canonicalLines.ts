// Builds canonical transcript lines for tests, with the defaults a converter would write.

export interface LineSpec {
  uuid?: string;
  type?: string;
  role?: string;
  at?: number | string;
  content?: unknown;
  usage?: Record<string, number>;
  [key: string]: unknown;
}

let counter = 0;

/** The instant `seconds` after 2026-12-01T10:00:00.000Z, in the canonical form. */
export function at(seconds: number): string {
  return new Date(Date.UTC(2026, 11, 1, 10, 0, 0) + seconds * 1000).toISOString();
}

export function line({ uuid, type = 'user', role, at: when = 0, content = '', usage, ...rest }: LineSpec) {
  const message: Record<string, unknown> = { role: role ?? (type === 'meta' ? 'system' : type), content };
  if (usage) message.usage = usage;
  return {
    uuid: uuid ?? `line-${++counter}`,
    timestamp: typeof when === 'number' ? at(when) : when,
    type,
    sessionId: 's1',
    provider: 'claude-code',
    ...rest,
    message,
  };
}

export function transcript(lines: unknown[]): string {
  return lines.map((value) => JSON.stringify(value)).join('\n');
}

export const text = (value: string) => ({ type: 'text', text: value });
export const thinking = (value: string) => ({ type: 'thinking', thinking: value });
export const toolUse = (id: string, name: string, input: Record<string, unknown> = {}) => ({ type: 'tool_use', id, name, input });
export const toolResult = (id: string, content: unknown, isError?: boolean) => ({
  type: 'tool_result',
  tool_use_id: id,
  content,
  ...(isError === undefined ? {} : { is_error: isError }),
});
