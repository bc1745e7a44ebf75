// The page's parsed form of a canonical transcript: what the metrics, the AI analyses and the
// transcript views read.

export type ParsedMessageType =
  | 'user'
  | 'assistant'
  | 'tool_use'
  | 'tool_result'
  | 'compact'
  | 'interruption'
  | 'command'
  | 'meta';

export interface TokenUsage {
  input_tokens?: number;
  output_tokens?: number;
  cache_creation_input_tokens?: number;
  cache_read_input_tokens?: number;
}

export interface ToolUse {
  type: 'tool_use';
  id: string;
  name: string;
  input: unknown;
}

export interface ToolResult {
  type: 'tool_result';
  tool_use_id: string;
  content: unknown;
  is_error?: boolean;
}

/** Exactly one of `text`, `toolUse` and `toolResult` is set. */
export interface StructuredContent {
  type: 'structured';
  text?: string;
  toolUse?: ToolUse;
  toolResult?: ToolResult;
}

export interface ParsedMessageMetadata {
  role?: string;
  sessionId?: string;
  provider?: string;
  cwd?: string;
  gitBranch?: string;
  version?: string;
  model?: string;
  usage?: TokenUsage;
  providerMetadata?: unknown;
  requestId?: string;
  isMeta?: boolean;
  isSidechain?: boolean;
  userType?: string;
  hasToolUses?: boolean;
  hasToolResults?: boolean;
  toolCount?: number;
  resultCount?: number;
  isThinking?: boolean;
  toolUseId?: string;
}

export interface ParsedMessage {
  id: string;
  timestamp: Date;
  type: ParsedMessageType;
  content: string | StructuredContent;
  metadata: ParsedMessageMetadata;
  parentId?: string | null;
  linkedTo?: string;
}

export interface ParsedSession {
  sessionId: string;
  provider: string;
  messages: ParsedMessage[];
  startTime: Date;
  endTime: Date;
  duration: number;
  metadata: { messageCount: number; lineCount: number; [key: string]: unknown };
}
