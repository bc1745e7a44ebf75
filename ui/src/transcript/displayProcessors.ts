// Turns parsed messages into the timeline the transcript view draws: one card per message, with a
// tool call and its result joined into one side-by-side group.

import { PROVIDERS } from '../providers/providerEntries';
import type { ParsedMessage } from './parsedSession';

export type ColorRole =
  | 'info'
  | 'primary'
  | 'secondary'
  | 'accent'
  | 'warning'
  | 'error'
  | 'success'
  | 'neutral'
  | 'muted';

export type DisplayRole = 'user' | 'assistant' | 'tool' | 'system';

export interface DisplayMetadata {
  icon: string;
  /** False draws the label as a chip instead of the kind's icon picture. */
  hasIconPicture: boolean;
  iconColor: ColorRole;
  title: string;
  borderColor: ColorRole;
  badge?: { text: string; color: ColorRole };
}

export type DisplayBlockType = 'text' | 'code' | 'json' | 'tool_use' | 'tool_result';

export interface DisplayBlock {
  type: DisplayBlockType;
  content: unknown;
  metadata?: { toolName?: string; collapsed?: boolean; toolUseId?: string; language?: string };
}

export interface DisplayMessage {
  id: string;
  timestamp: Date;
  displayType: 'single';
  role: DisplayRole;
  displayMetadata: DisplayMetadata;
  contentBlocks: DisplayBlock[];
  originalMessage: ParsedMessage;
}

export interface DisplayGroup {
  id: string;
  displayType: 'group';
  timestamp: Date;
  messages: [DisplayMessage, DisplayMessage];
  groupType: 'tool_pair';
}

export type DisplayItem = DisplayMessage | DisplayGroup;

export interface Timeline {
  items: DisplayItem[];
  metadata: { totalMessages: number; groupedPairs: number; provider: string };
}

type Record_ = Record<string, unknown>;

function isRecord(value: unknown): value is Record_ {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function providerMeta(message: ParsedMessage): Record_ {
  const meta = message.metadata.providerMetadata;
  return isRecord(meta) ? meta : {};
}

/** The text content as it stands, or the `text` of structured content. */
function messageText(message: ParsedMessage): string | undefined {
  return typeof message.content === 'string' ? message.content : message.content.text;
}

function header(
  icon: string,
  title: string,
  color: ColorRole,
  extra: Partial<DisplayMetadata> = {},
): DisplayMetadata {
  return { icon, hasIconPicture: true, iconColor: color, title, borderColor: color, ...extra };
}

const collapsedJson = (message: ParsedMessage): DisplayBlock[] => [
  { type: 'json', content: message.content, metadata: { collapsed: true } },
];

export class TranscriptDisplayProcessor {
  readonly name: string = 'base';

  process(messages: ParsedMessage[]): Timeline {
    return this.timelineOf(messages.map((message) => this.normalizeMessage(message)));
  }

  /** The timeline of messages already normalised, one for each parsed message in order. */
  timelineOf(normalized: DisplayMessage[]): Timeline {
    const items = this.groupMessages(normalized);
    return {
      items,
      metadata: {
        totalMessages: normalized.length,
        groupedPairs: items.filter((item) => item.displayType === 'group').length,
        provider: this.name,
      },
    };
  }

  normalizeMessage(message: ParsedMessage): DisplayMessage {
    return {
      id: message.id,
      timestamp: message.timestamp,
      displayType: 'single',
      role: this.getMessageRole(message),
      displayMetadata: this.getDisplayMetadata(message),
      contentBlocks: this.getContentBlocks(message),
      originalMessage: message,
    };
  }

  getMessageRole(message: ParsedMessage): DisplayRole {
    switch (message.type) {
      case 'user':
      case 'command':
      case 'interruption':
        return 'user';
      case 'assistant':
        return 'assistant';
      case 'tool_use':
      case 'tool_result':
        return 'tool';
      default:
        return 'system';
    }
  }

  getDisplayMetadata(message: ParsedMessage): DisplayMetadata {
    switch (message.type) {
      case 'user':
        return header('USR', 'User', 'info');
      case 'assistant':
        if (message.metadata.isThinking) {
          return header('THINK', (message.metadata.provider ?? '').includes('gemini') ? 'Extended Thinking' : 'Thinking', 'warning');
        }
        return header('AST', 'Assistant', 'primary');
      case 'tool_use':
        return header('TOOL', this.getToolName(message) || 'Tool', 'secondary');
      case 'tool_result':
        return header('RESULT', 'Tool Result', 'secondary');
      case 'command':
        return header('CMD', 'Command', 'warning');
      case 'interruption':
        return header('INT', 'Interrupted', 'error');
      case 'meta':
        return header('META', 'Meta', 'accent');
      default:
        return header('MSG', 'Message', 'muted', { borderColor: 'neutral' });
    }
  }

  getContentBlocks(message: ParsedMessage): DisplayBlock[] {
    const text = messageText(message);
    if (text !== undefined) return [{ type: 'text', content: text }];
    return collapsedJson(message);
  }

  getToolName(message: ParsedMessage): string {
    return typeof message.content === 'string' ? '' : (message.content.toolUse?.name ?? '');
  }

  extractToolUseId(message: ParsedMessage): string | undefined {
    return typeof message.content === 'string' ? undefined : message.content.toolUse?.id;
  }

  extractToolResultId(message: ParsedMessage): string | undefined {
    if (message.linkedTo) return message.linkedTo;
    return typeof message.content === 'string' ? undefined : message.content.toolResult?.tool_use_id;
  }

  groupMessages(items: DisplayMessage[]): DisplayItem[] {
    const placed = new Set<string>();
    const output: DisplayItem[] = [];
    items.forEach((item, index) => {
      if (placed.has(item.id)) return;
      const partner = item.originalMessage.type === 'tool_use' ? this.findResult(items, index, placed) : undefined;
      if (!partner) {
        output.push(item);
        return;
      }
      placed.add(item.id);
      placed.add(partner.id);
      output.push(this.createToolGroup(item, partner));
    });
    return output;
  }

  createToolGroup(use: DisplayMessage, result: DisplayMessage): DisplayGroup {
    return {
      id: `group-${use.id}`,
      displayType: 'group',
      timestamp: use.timestamp,
      messages: [use, result],
      groupType: 'tool_pair',
    };
  }

  private findResult(items: DisplayMessage[], index: number, placed: Set<string>): DisplayMessage | undefined {
    const callId = this.extractToolUseId(items[index].originalMessage);
    if (callId === undefined) return undefined;
    // A plain scan: copying the rest of the list for every call made long sessions quadratic.
    for (let next = index + 1; next < items.length; next += 1) {
      const later = items[next];
      if (!placed.has(later.id) && later.originalMessage.type === 'tool_result' && this.extractToolResultId(later.originalMessage) === callId) return later;
    }
    return undefined;
  }
}

const COMMAND_NAME = /<command-name>([^<]*)<\/command-name>/;

function taggedText(text: string, tag: string): string {
  const match = new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`).exec(text);
  return match ? match[1].trim() : '';
}

function commandBlocks(text: string): DisplayBlock[] {
  const name = COMMAND_NAME.exec(text)?.[1].trim();
  if (!name) return [{ type: 'code', content: text, metadata: { language: 'bash' } }];
  const blocks: DisplayBlock[] = [{ type: 'text', content: `**Command:** \`${name}\`` }];
  const commandMessage = taggedText(text, 'command-message');
  if (commandMessage) blocks.push({ type: 'text', content: commandMessage });
  const args = taggedText(text, 'command-args');
  if (args) blocks.push({ type: 'code', content: args, metadata: { language: 'text' } });
  return blocks;
}

export class CanonicalDisplayProcessor extends TranscriptDisplayProcessor {
  override readonly name: string = 'canonical';

  override getDisplayMetadata(message: ParsedMessage): DisplayMetadata {
    const meta = providerMeta(message);
    if (message.type === 'tool_use') {
      const tool = this.getToolName(message);
      if (tool === 'ExitPlanMode')
        return header('PLN', 'Exit Plan Mode', 'accent', { badge: { text: 'PLANNING', color: 'accent' } });
      if (tool === 'TodoWrite')
        return header('TODO', 'Todo Tracking', 'accent', { badge: { text: 'TRACKING', color: 'accent' } });
      const summary = meta.intention_summary;
      if (meta.has_intention === true && typeof summary === 'string' && summary !== '')
        return header('TOOL', summary, 'info', { hasIconPicture: false, badge: { text: 'INTENTION', color: 'info' } });
      return super.getDisplayMetadata(message);
    }
    if (meta.claude_type === 'file-history-snapshot')
      return header('FILE', 'File History', 'muted', {
        borderColor: 'neutral',
        badge: { text: 'SNAPSHOT', color: 'neutral' },
      });
    if (meta.claude_type === 'summary')
      return header('SUM', 'Session Summary', 'accent', { badge: { text: 'SUMMARY', color: 'accent' } });
    if (meta.codex_type === 'event_msg' && meta.event_type === 'token_count')
      return header('TOK', 'Token Usage', 'info', { hasIconPicture: false, badge: { text: 'TOKENS', color: 'info' } });
    return super.getDisplayMetadata(message);
  }

  override getContentBlocks(message: ParsedMessage): DisplayBlock[] {
    const meta = providerMeta(message);
    const text = messageText(message);
    if (meta.claude_type === 'file-history-snapshot') return collapsedJson(message);
    if (meta.claude_type === 'summary')
      return text !== undefined ? [{ type: 'text', content: text }] : collapsedJson(message);
    const structured = typeof message.content === 'string' ? undefined : message.content;
    switch (message.type) {
      case 'user':
      case 'assistant':
      case 'interruption':
        return [{ type: 'text', content: text ?? '' }];
      case 'tool_use': {
        const use = structured?.toolUse;
        if (!use) return collapsedJson(message);
        return [
          { type: 'tool_use', content: { name: use.name, input: use.input }, metadata: { toolName: use.name, collapsed: true } },
        ];
      }
      case 'tool_result': {
        const result = structured?.toolResult;
        if (!result) return collapsedJson(message);
        return [{ type: 'tool_result', content: result.content, metadata: { toolUseId: result.tool_use_id, collapsed: true } }];
      }
      case 'command':
        return commandBlocks(text ?? '');
      default:
        return collapsedJson(message);
    }
  }

  override extractToolUseId(message: ParsedMessage): string | undefined {
    if (providerMeta(message).gemini_type === 'tool_call') return message.id;
    return super.extractToolUseId(message);
  }
}

function firstString(record: Record_, keys: string[]): string | undefined {
  for (const key of keys) if (typeof record[key] === 'string') return record[key] as string;
  return undefined;
}

function firstPresent(record: Record_, keys: string[]): unknown {
  for (const key of keys) if (key in record) return record[key];
  return undefined;
}

const TOOL_KEYS = ['tool', 'function', 'name'];

function capitalisedWords(type: string): string {
  return type
    .split(/[-_]/)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');
}

/** Fallback for names that match no provider: judges content by its shape. */
export class GenericDisplayProcessor extends TranscriptDisplayProcessor {
  override readonly name: string = 'generic';

  override getMessageRole(message: ParsedMessage): DisplayRole {
    const content: unknown = message.content;
    if (isRecord(content)) {
      for (const key of ['role', 'type']) {
        const value = content[key];
        if (value === 'user' || value === 'assistant' || value === 'system') return value;
      }
      if (TOOL_KEYS.some((key) => key in content)) return 'tool';
    }
    return super.getMessageRole(message);
  }

  override getDisplayMetadata(message: ParsedMessage): DisplayMetadata {
    const content: unknown = message.content;
    if (isRecord(content) && TOOL_KEYS.some((key) => key in content)) {
      const name = String(firstPresent(content, TOOL_KEYS));
      return header('TOOL', name, 'secondary', { badge: { text: 'UNKNOWN', color: 'warning' } });
    }
    const type = isRecord(content) && typeof content.type === 'string' ? content.type : message.type;
    if (type !== 'meta')
      return header('MSG', capitalisedWords(type), 'neutral', { badge: { text: type.toUpperCase(), color: 'neutral' } });
    return super.getDisplayMetadata(message);
  }

  override getContentBlocks(message: ParsedMessage): DisplayBlock[] {
    const content: unknown = message.content;
    if (typeof content === 'string') return [{ type: 'text', content }];
    if (isRecord(content)) {
      const text = firstString(content, ['text', 'message', 'content']);
      if (text !== undefined) return [{ type: 'text', content: text }];
      const name = firstPresent(content, TOOL_KEYS);
      const input = firstPresent(content, ['input', 'arguments', 'params']);
      if (name !== undefined && input !== undefined)
        return [{ type: 'tool_use', content: { name: String(name), input }, metadata: { toolName: String(name) } }];
      const output = firstPresent(content, ['output', 'result', 'response']);
      if (output !== undefined) return [{ type: 'tool_result', content: output }];
    }
    return super.getContentBlocks(message);
  }
}

// Every provider's converter writes canonical lines.
const CANONICAL_KEYS = [...PROVIDERS.map(({ id }) => id), 'canonical'];

export class DisplayProcessorRegistry {
  private readonly processors = new Map<string, TranscriptDisplayProcessor>();
  private readonly fallback = new GenericDisplayProcessor();

  constructor() {
    const canonical = new CanonicalDisplayProcessor();
    for (const key of CANONICAL_KEYS) this.processors.set(key, canonical);
    this.register(this.fallback);
  }

  register(processor: TranscriptDisplayProcessor): void {
    this.processors.set(processor.name, processor);
  }

  getProcessor(name: string): TranscriptDisplayProcessor {
    const wanted = name.toLowerCase().trim();
    const exact = this.processors.get(wanted);
    if (exact) return exact;
    for (const [key, processor] of this.processors) {
      if (key.includes(wanted) || wanted.includes(key)) return processor;
    }
    return this.fallback;
  }

  hasProcessor(name: string): boolean {
    return this.processors.has(name);
  }

  getRegisteredProviders(): string[] {
    return [...this.processors.keys()];
  }
}

export const displayProcessorRegistry = new DisplayProcessorRegistry();

/** The timeline's single cards (a tool call joined to its result is no message of its own): the count a session's header shows. */
export const messageCount = (timeline: Timeline) => timeline.items.filter((item) => item.displayType === 'single').length;

export const countDisplayMessages = (provider: string, messages: ParsedMessage[]) =>
  messageCount(displayProcessorRegistry.getProcessor(provider).process(messages));
