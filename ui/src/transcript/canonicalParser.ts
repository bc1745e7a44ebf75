// Reads canonical transcripts into a ParsedSession. Lenient by design: past the checks on the first
// lines, a line that cannot be read is left out, so that a damaged or still growing transcript
// still shows and still yields metrics. Strict checking is the validator's job.

import type {
  ParsedMessage,
  ParsedMessageMetadata,
  ParsedMessageType,
  ParsedSession,
  ToolResult,
  ToolUse,
} from './parsedSession';
import { isRecord, nonBlankLines, parseJsonLine, parseInstant, type JsonObject } from './jsonLines';

export abstract class BaseSessionParser {
  abstract readonly name: string;
  abstract readonly providerName: string;

  abstract parseMessage(line: JsonObject): ParsedMessage[];

  /** Fails with "Content is empty", "No valid lines found in content" or "Invalid JSON on line {n}". */
  validateContent(content: string): string[] {
    if (content.trim() === '') throw new Error('Content is empty');
    const lines = nonBlankLines(content);
    this.validateLines(lines);
    return lines;
  }

  /** The checks of `validateContent` on lines already split and freed of blank ones. */
  validateLines(lines: string[]): void {
    if (lines.length === 0) throw new Error('No valid lines found in content');
    const check = firstLinesCheck();
    lines.slice(0, FIRST_LINES).forEach((line, index) => check.see(parseJsonLine(line), line, index));
    check.verdict();
  }

  parseSession(content: string): ParsedSession {
    return this.parseLines(this.validateContent(content));
  }

  /** Reads the non-blank lines of a transcript that passed `validateLines`. */
  parseLines(lines: string[]): ParsedSession {
    const builder = new SessionBuilder(this);
    for (const text of lines) builder.add(parseJsonLine(text));
    return builder.session();
  }

  extractSessionId(line: JsonObject): string | undefined {
    if (typeof line.sessionId === 'string') return line.sessionId;
    if (typeof line.sessionID === 'string') return line.sessionID;
    return undefined;
  }

  parseTimestamp(value: unknown): Date | undefined {
    return parseInstant(value);
  }

  isInterruptionContent(text: string): boolean {
    return text.includes('Request interrupted by user');
  }

  isCommandContent(text: string): boolean {
    return text.startsWith('/') || text.includes('<command-name>');
  }
}

/** A check on a transcript's first lines, shown one line at a time as it is read; `verdict` throws the first failure. */
export interface LineCheck {
  /** The line's JSON value (undefined when it is no JSON), its text and its index among the non-blank lines. */
  see(value: unknown, text: string, index: number): void;
  verdict(): void;
}

/** How many of the first lines must be JSON. */
export const FIRST_LINES = 3;

/** The parser's own check: each of the first lines is JSON. */
export function firstLinesCheck(): LineCheck {
  let invalid: number | undefined;
  return {
    see(value, _text, index) {
      if (index < FIRST_LINES && value === undefined) invalid ??= index;
    },
    verdict() {
      if (invalid !== undefined) throw new Error(`Invalid JSON on line ${invalid + 1}`);
    },
  };
}

/**
 * Builds a session from its lines one at a time, given parsed: a transcript read as it arrives keeps
 * no line's text once the line is read.
 */
export class SessionBuilder {
  private readonly messages: ParsedMessage[] = [];
  private sessionId: string | undefined;
  private earliest = Infinity;
  private latest = -Infinity;
  private lineCount = 0;

  constructor(private readonly parser: BaseSessionParser) {}

  /** One non-blank line's JSON value, undefined when it is no JSON; a line that cannot be read is left out. */
  add(line: unknown): void {
    this.lineCount++;
    if (!isRecord(line)) return;
    try {
      this.sessionId ??= this.parser.extractSessionId(line);
      const instant = this.parser.parseTimestamp(line.timestamp);
      if (!instant) return;
      this.earliest = Math.min(this.earliest, instant.getTime());
      this.latest = Math.max(this.latest, instant.getTime());
      this.messages.push(...this.parser.parseMessage(line));
    } catch {
      // A line that cannot be read is left out.
    }
  }

  session(): ParsedSession {
    const { messages } = this;
    const now = Date.now();
    const start = Number.isFinite(this.earliest) ? this.earliest : now;
    const end = Number.isFinite(this.latest) ? this.latest : now;
    return {
      sessionId: this.sessionId ?? `session_${now}`,
      provider: this.parser.providerName,
      messages,
      startTime: new Date(start),
      endTime: new Date(end),
      duration: Math.max(0, end - start),
      metadata: { messageCount: messages.length, lineCount: this.lineCount },
    };
  }
}

const EMPTY_LOCAL_COMMAND_OUTPUT = '<local-command-stdout></local-command-stdout>';

interface Blocks {
  text: string;
  isThinking: boolean;
  toolUse?: ToolUse;
  toolResult?: ToolResult;
}

export class CanonicalSessionParser extends BaseSessionParser {
  readonly name = 'canonical';
  readonly providerName = 'canonical';

  canParse(content: string): boolean {
    let lines: string[];
    try {
      lines = this.validateContent(content);
    } catch {
      return false;
    }
    return lines.slice(0, 5).some((text) => {
      const line = parseJsonLine(text);
      return (
        isRecord(line) &&
        nonEmptyText(line.uuid) &&
        nonEmptyText(line.sessionId) &&
        isRecord(line.message) &&
        nonEmptyText(line.message.role) &&
        (line.type === 'user' || line.type === 'assistant' || line.type === 'meta')
      );
    });
  }

  override extractSessionId(line: JsonObject): string | undefined {
    const id = line.sessionId;
    return id === undefined || id === null || id === '' ? undefined : String(id);
  }

  parseMessage(line: JsonObject): ParsedMessage[] {
    if (!nonEmptyText(line.uuid) || !nonEmptyText(line.timestamp) || !nonEmptyText(line.type)) return [];
    if (line.message === undefined || line.message === null) return [];
    const timestamp = this.parseTimestamp(line.timestamp);
    if (!timestamp) return [];
    // A message that is no object has no content: it reads as an empty text.
    const content = isRecord(line.message) ? line.message.content : undefined;
    if (typeof content === 'string') {
      if (content.trim() === EMPTY_LOCAL_COMMAND_OUTPUT) return [];
      return [this.parseTextMessage(line, timestamp, content)];
    }
    if (Array.isArray(content)) return this.parseStructuredMessage(line, timestamp, content);
    return [this.parseTextMessage(line, timestamp, '')];
  }

  parseTextMessage(line: JsonObject, timestamp: Date, text: string): ParsedMessage {
    return {
      id: line.uuid as string,
      timestamp,
      type: this.determineMessageType(line, text),
      content: text,
      metadata: copiedMetadata(line, true),
      parentId: line.parentUuid as string | null | undefined,
    };
  }

  parseStructuredMessage(line: JsonObject, timestamp: Date, blocks: unknown[]): ParsedMessage[] {
    if (blocks.length === 0) return [];
    if (blocks.length > 1 && blocks.every((block) => isRecord(block) && block.type === 'thinking')) {
      return this.thinkingMessages(line, timestamp, blocks as JsonObject[]);
    }
    const read = readBlocks(blocks);
    if (read === undefined) return [];
    const { text, isThinking, toolUse, toolResult } = read;
    const uuid = line.uuid as string;
    const parentId = line.parentUuid as string | null | undefined;
    const messages: ParsedMessage[] = [];
    if (text !== '' && (toolUse || toolResult)) {
      const metadata = flagged(copiedMetadata(line, true), false, false, isThinking);
      messages.push({ timestamp, parentId, id: `${uuid}-text`, type: this.determineMessageType(line, text), content: { type: 'structured', text }, metadata });
    }
    const toolMetadata = () => {
      const metadata = copiedMetadata(line, text === '');
      metadata.role = 'tool';
      return metadata;
    };
    if (toolUse) {
      const metadata = flagged(toolMetadata(), true, false, false);
      metadata.toolUseId = toolUse.id;
      messages.push({ timestamp, parentId, id: uuid, type: 'tool_use', content: { type: 'structured', toolUse }, metadata });
    } else if (toolResult) {
      const metadata = flagged(toolMetadata(), false, true, false);
      messages.push({ timestamp, parentId, id: uuid, type: 'tool_result', content: { type: 'structured', toolResult }, metadata, linkedTo: toolResult.tool_use_id });
    } else if (text !== '') {
      const metadata = flagged(copiedMetadata(line, true), false, false, isThinking);
      messages.push({ timestamp, parentId, id: uuid, type: this.determineMessageType(line, text), content: { type: 'structured', text }, metadata });
    }
    return messages;
  }

  // The line's usage rides on the first thinking message that is actually emitted, so that a
  // leading empty block does not lose it.
  private thinkingMessages(line: JsonObject, timestamp: Date, blocks: JsonObject[]): ParsedMessage[] {
    const messages: ParsedMessage[] = [];
    blocks.forEach((block, index) => {
      if (typeof block.thinking !== 'string' || block.thinking === '') return;
      messages.push(this.createThinkingMessage(line, timestamp, block.thinking, index, messages.length === 0));
    });
    return messages;
  }

  createThinkingMessage(
    line: JsonObject,
    timestamp: Date,
    thinking: string,
    index: number,
    withUsage: boolean,
  ): ParsedMessage {
    return {
      id: `${line.uuid as string}-thinking-${index}`,
      timestamp,
      type: 'assistant',
      content: { type: 'structured', text: thinking },
      metadata: flagged(copiedMetadata(line, withUsage), false, false, true),
      parentId: line.parentUuid as string | null | undefined,
    };
  }

  determineMessageType(line: JsonObject, text: string): ParsedMessageType {
    if (line.type === 'assistant') return 'assistant';
    if (line.type !== 'user') return 'meta';
    if (text === '') return 'user';
    if (this.isCompactContent(text)) return 'compact';
    if (this.isInterruptionContent(text)) return 'interruption';
    if (this.isCommandContent(text)) return 'command';
    return 'user';
  }

  isCompactContent(text: string): boolean {
    if (text.includes('<command-name>/compact</command-name>')) return true;
    const trimmed = text.trim();
    return trimmed.startsWith('/compact') && trimmed.length < 50;
  }

  trimExcessiveNewlines(text: string): string {
    return trimExcessiveNewlines(text);
  }
}

/** Leading line feeds go; a trailing run of three or more becomes two. */
function trimExcessiveNewlines(text: string): string {
  return text.replace(/^\n+/, '').replace(/\n{3,}$/, '\n\n');
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

/**
 * The line's metadata, freshly copied, with the list flags and the thinking mark added after its
 * keys: built in place, as spreading it into a new object cost more than the rest of the line.
 */
function flagged(metadata: ParsedMessageMetadata, tool: boolean, result: boolean, isThinking: boolean): ParsedMessageMetadata {
  metadata.hasToolUses = tool;
  metadata.hasToolResults = result;
  metadata.toolCount = tool ? 1 : 0;
  metadata.resultCount = result ? 1 : 0;
  metadata.isThinking = isThinking;
  return metadata;
}

const COPIED_LINE_KEYS = [
  'sessionId',
  'provider',
  'cwd',
  'gitBranch',
  'version',
  'providerMetadata',
  'requestId',
  'isMeta',
  'isSidechain',
  'userType',
] as const;

function copiedMetadata(line: JsonObject, withUsage: boolean): ParsedMessageMetadata {
  const message: JsonObject = isRecord(line.message) ? line.message : {};
  const metadata: Record<string, unknown> = {};
  if (message.role !== undefined) metadata.role = message.role;
  for (const key of COPIED_LINE_KEYS) {
    if (line[key] !== undefined) metadata[key] = line[key];
  }
  if (message.model !== undefined) metadata.model = message.model;
  if (withUsage && message.usage !== undefined) metadata.usage = message.usage;
  return metadata as ParsedMessageMetadata;
}

/** The text, first tool call and first tool result of a content list; undefined when the line is dropped. */
function readBlocks(blocks: unknown[]): Blocks | undefined {
  const texts: string[] = [];
  let isThinking = false;
  let toolUse: ToolUse | undefined;
  let toolResult: ToolResult | undefined;
  for (const block of blocks) {
    if (!isRecord(block)) continue;
    if (block.type === 'text') {
      texts.push(typeof block.text === 'string' ? block.text : '');
    } else if (block.type === 'thinking') {
      texts.push(typeof block.thinking === 'string' ? block.thinking : '');
      isThinking = true;
    } else if (block.type === 'tool_use' && !toolUse) {
      toolUse = { type: 'tool_use', id: block.id as string, name: block.name as string, input: block.input };
    } else if (block.type === 'tool_result' && !toolResult) {
      const id = block.tool_use_id;
      if (!nonEmptyText(id) || block.content === undefined || block.content === '') return undefined;
      toolResult = { type: 'tool_result', tool_use_id: id, content: block.content };
      if (block.is_error !== undefined) toolResult.is_error = block.is_error as boolean;
    }
  }
  const text = texts.length > 0 ? trimExcessiveNewlines(texts.join('\n')) : '';
  return { text, isThinking, toolUse, toolResult };
}
