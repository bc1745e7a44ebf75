// Checks canonical transcripts against their rules and reports every finding as a coded issue.
// Nothing depends on a transcript passing: the parser and the metrics accept what fails here.

import type { ZodIssue } from 'zod';
import { CanonicalLineSchema, type CanonicalLine } from './canonicalLineSchema';
import { isRecord, nonBlankLines, parseInstant } from './jsonLines';

export type ValidationCode =
  | 'SCHEMA_VALIDATION_ERROR'
  | 'INVALID_TOOL_RESULT_MESSAGE_TYPE'
  | 'INVALID_TOOL_RESULT_ROLE'
  | 'MISALIGNED_USER_ROLE'
  | 'MISALIGNED_ASSISTANT_ROLE'
  | 'INVALID_TIMESTAMP_FORMAT'
  | 'FUTURE_TIMESTAMP'
  | 'OLD_TIMESTAMP'
  | 'TIMESTAMP_PARSE_ERROR'
  | 'INVALID_TOOL_USE_INPUT'
  | 'EMPTY_TOOL_USE_ID'
  | 'EMPTY_TOOL_RESULT_CONTENT'
  | 'DUPLICATE_CONTENT_IN_METADATA'
  | 'DUPLICATE_UUID'
  | 'ORPHAN_TOOL_RESULT'
  | 'DUPLICATE_TOOL_RESULT'
  | 'OUT_OF_ORDER_TIMESTAMP'
  | 'LARGE_TIME_GAP';

export interface ValidationIssue {
  severity: 'error' | 'warning';
  code: ValidationCode;
  message: string;
  path: string;
  line?: number;
  details?: Record<string, unknown>;
}

export interface LineValidationResult {
  valid: boolean;
  errors: ValidationIssue[];
  warnings: ValidationIssue[];
  messageCount: number;
  validCount: number;
}

export interface SessionValidationResult {
  valid: boolean;
  errors: ValidationIssue[];
  warnings: ValidationIssue[];
  messageCount: number;
  validCount: number;
  sessionId: string;
  provider: string;
  startTime?: string;
  endTime?: string;
  duration?: number;
  toolChainIssues: ValidationIssue[];
}

export interface TranscriptValidationReport {
  valid: boolean;
  totalLines: number;
  parsedLines: number;
  invalidJSONLines: number[];
  validMessages: number;
  messageResults: LineValidationResult[];
  errors: { line: number; message: string; details?: Record<string, unknown> }[];
  sessionResult?: SessionValidationResult;
}

const MINUTE_MS = 60_000;
const FUTURE_LIMIT_MS = 1440 * MINUTE_MS;
const PAST_LIMIT_MS = 5 * 365 * 24 * 60 * MINUTE_MS;
const LARGE_GAP_MS = 60 * MINUTE_MS;
const DUPLICATE_PREFIX_LENGTH = 50;

const ERROR_CODES = new Set<ValidationCode>([
  'SCHEMA_VALIDATION_ERROR',
  'INVALID_TOOL_RESULT_MESSAGE_TYPE',
  'INVALID_TOOL_RESULT_ROLE',
  'INVALID_TIMESTAMP_FORMAT',
  'TIMESTAMP_PARSE_ERROR',
  'INVALID_TOOL_USE_INPUT',
  'EMPTY_TOOL_USE_ID',
  'EMPTY_TOOL_RESULT_CONTENT',
  'DUPLICATE_UUID',
  'ORPHAN_TOOL_RESULT',
]);

function issue(
  code: ValidationCode,
  message: string,
  path: string,
  line: number | undefined,
  details?: Record<string, unknown>,
): ValidationIssue {
  const found: ValidationIssue = { severity: ERROR_CODES.has(code) ? 'error' : 'warning', code, message, path };
  if (line !== undefined) found.line = line;
  if (details !== undefined) found.details = details;
  return found;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function bySeverity(issues: ValidationIssue[]): { errors: ValidationIssue[]; warnings: ValidationIssue[] } {
  return {
    errors: issues.filter((found) => found.severity === 'error'),
    warnings: issues.filter((found) => found.severity === 'warning'),
  };
}

function schemaIssue(zodIssue: ZodIssue, line: number): ValidationIssue {
  return issue('SCHEMA_VALIDATION_ERROR', zodIssue.message, zodIssue.path.join('.'), line, { ...zodIssue });
}

function roleIssues(line: CanonicalLine, n: number): ValidationIssue[] {
  const { role, content } = line.message;
  const found: ValidationIssue[] = [];
  if (Array.isArray(content) && content.some((block) => block.type === 'tool_result')) {
    if (line.type !== 'user') {
      found.push(
        issue(
          'INVALID_TOOL_RESULT_MESSAGE_TYPE',
          `tool_result blocks must be in user messages, found in ${line.type} message`,
          'type',
          n,
          { type: line.type, role },
        ),
      );
    }
    if (role !== 'user') {
      found.push(
        issue('INVALID_TOOL_RESULT_ROLE', `tool_result messages must have role "user", found "${role}"`, 'message.role', n, {
          role,
        }),
      );
    }
  }
  if (line.type === 'user' && role !== 'user') {
    found.push(
      issue('MISALIGNED_USER_ROLE', `User message type should have role "user", found "${role}"`, 'message.role', n),
    );
  }
  if (line.type === 'assistant' && role !== 'assistant') {
    found.push(
      issue(
        'MISALIGNED_ASSISTANT_ROLE',
        `Assistant message type should have role "assistant", found "${role}"`,
        'message.role',
        n,
      ),
    );
  }
  return found;
}

function timestampIssues(line: CanonicalLine, n: number): ValidationIssue[] {
  const { timestamp } = line;
  try {
    const instant = parseInstant(timestamp);
    if (!instant) return [issue('INVALID_TIMESTAMP_FORMAT', 'Timestamp is not a valid date', 'timestamp', n, { timestamp })];
    const now = Date.now();
    if (instant.getTime() > now + FUTURE_LIMIT_MS) {
      return [issue('FUTURE_TIMESTAMP', 'Timestamp is more than 1 day in the future', 'timestamp', n, { timestamp })];
    }
    if (instant.getTime() < now - PAST_LIMIT_MS) {
      return [issue('OLD_TIMESTAMP', 'Timestamp is more than 5 years in the past', 'timestamp', n, { timestamp })];
    }
    return [];
  } catch (error) {
    const text = errorText(error);
    return [issue('TIMESTAMP_PARSE_ERROR', `Failed to parse timestamp: ${text}`, 'timestamp', n, { timestamp, error: text })];
  }
}

function toolBlockIssues(line: CanonicalLine, n: number): ValidationIssue[] {
  const { content } = line.message;
  if (!Array.isArray(content)) return [];
  const found: ValidationIssue[] = [];
  content.forEach((block, blockIndex) => {
    const at = `message.content[${blockIndex}]`;
    if (block.type === 'tool_use') {
      try {
        JSON.stringify(block.input);
      } catch (error) {
        const text = errorText(error);
        found.push(
          issue('INVALID_TOOL_USE_INPUT', `tool_use input is not valid JSON: ${text}`, `${at}.input`, n, {
            blockIndex,
            error: text,
          }),
        );
      }
      if (block.id.trim() === '') {
        found.push(issue('EMPTY_TOOL_USE_ID', 'tool_use block has empty ID', `${at}.id`, n, { blockIndex }));
      }
    } else if (block.type === 'tool_result') {
      if (block.tool_use_id.trim() === '') {
        found.push(
          issue('EMPTY_TOOL_USE_ID', 'tool_result block has empty tool_use_id', `${at}.tool_use_id`, n, { blockIndex }),
        );
      }
      if (block.content.trim() === '') {
        found.push(
          issue('EMPTY_TOOL_RESULT_CONTENT', 'tool_result block has empty content', `${at}.content`, n, { blockIndex }),
        );
      }
    }
  });
  return found;
}

function metadataIssues(line: CanonicalLine, n: number): ValidationIssue[] {
  if (line.providerMetadata === undefined) return [];
  const { content } = line.message;
  const contentText = typeof content === 'string' ? content : JSON.stringify(content);
  const metadataText = JSON.stringify(line.providerMetadata);
  if (contentText.length <= DUPLICATE_PREFIX_LENGTH) return [];
  if (!metadataText.includes(contentText.slice(0, DUPLICATE_PREFIX_LENGTH))) return [];
  return [
    issue('DUPLICATE_CONTENT_IN_METADATA', 'Content appears to be duplicated in providerMetadata', 'providerMetadata', n, {
      metadataSize: metadataText.length,
      contentSize: contentText.length,
    }),
  ];
}

export function validateCanonicalLine(line: unknown, lineNumber: number): LineValidationResult {
  const checked = CanonicalLineSchema.safeParse(line);
  if (!checked.success) {
    const errors = checked.error.issues.map((found) => schemaIssue(found, lineNumber));
    return { valid: false, errors, warnings: [], messageCount: 1, validCount: 0 };
  }
  const { data } = checked;
  const { errors, warnings } = bySeverity([
    ...roleIssues(data, lineNumber),
    ...timestampIssues(data, lineNumber),
    ...toolBlockIssues(data, lineNumber),
    ...metadataIssues(data, lineNumber),
  ]);
  const valid = errors.length === 0;
  return { valid, errors, warnings, messageCount: 1, validCount: valid ? 1 : 0 };
}

function duplicateUuidIssues(lines: unknown[]): ValidationIssue[] {
  const positions = new Map<unknown, number[]>();
  lines.forEach((line, index) => {
    const uuid = isRecord(line) ? line.uuid : undefined;
    if (uuid === undefined) return;
    const seen = positions.get(uuid);
    if (seen) seen.push(index);
    else positions.set(uuid, [index]);
  });
  return [...positions]
    .filter(([, indices]) => indices.length > 1)
    .map(([uuid, indices]) =>
      issue(
        'DUPLICATE_UUID',
        `UUID "${String(uuid)}" appears in ${indices.length} messages (indices: ${indices.join(', ')})`,
        'uuid',
        undefined,
        { uuid, messageIndices: indices, count: indices.length },
      ),
    );
}

function contentBlocks(line: unknown): Record<string, unknown>[] {
  if (!isRecord(line) || !isRecord(line.message) || !Array.isArray(line.message.content)) return [];
  return line.message.content.filter(isRecord);
}

function toolChainIssues(lines: unknown[]): ValidationIssue[] {
  const calls = new Set<unknown>();
  for (const line of lines) {
    for (const block of contentBlocks(line)) if (block.type === 'tool_use') calls.add(block.id);
  }
  const answered = new Set<unknown>();
  const found: ValidationIssue[] = [];
  lines.forEach((line, messageIndex) => {
    for (const block of contentBlocks(line)) {
      if (block.type !== 'tool_result') continue;
      const toolUseId = block.tool_use_id;
      const details = { messageIndex, toolUseId, uuid: (line as Record<string, unknown>).uuid };
      const at = `messages[${messageIndex}]`;
      if (!calls.has(toolUseId)) {
        const text = `tool_result references tool_use_id "${String(toolUseId)}" which doesn't exist`;
        found.push(issue('ORPHAN_TOOL_RESULT', text, at, messageIndex + 1, details));
      } else if (answered.has(toolUseId)) {
        const text = `Multiple tool_result blocks for tool_use_id "${String(toolUseId)}"`;
        found.push(issue('DUPLICATE_TOOL_RESULT', text, at, messageIndex + 1, details));
      }
      answered.add(toolUseId);
    }
  });
  return found;
}

function lineInstant(line: unknown): Date | undefined {
  return isRecord(line) ? parseInstant(line.timestamp) : undefined;
}

function timeOrderIssues(lines: unknown[], instants: (Date | undefined)[]): ValidationIssue[] {
  const found: ValidationIssue[] = [];
  for (let messageIndex = 1; messageIndex < lines.length; messageIndex++) {
    const line = lines[messageIndex] as Record<string, unknown>;
    const previous = lines[messageIndex - 1] as Record<string, unknown>;
    const current = instants[messageIndex];
    const before = instants[messageIndex - 1];
    if (!current || !before) continue;
    const gapMs = current.getTime() - before.getTime();
    const at = `messages[${messageIndex}]`;
    if (gapMs < 0) {
      found.push(
        issue('OUT_OF_ORDER_TIMESTAMP', 'Message timestamp is earlier than previous message', at, messageIndex + 1, {
          messageIndex,
          timestamp: line.timestamp,
          previousTimestamp: previous.timestamp,
          uuid: line.uuid,
        }),
      );
    } else if (gapMs > LARGE_GAP_MS) {
      const minutes = Math.round(gapMs / MINUTE_MS);
      found.push(
        issue('LARGE_TIME_GAP', `Large time gap (${minutes} minutes) between messages`, at, messageIndex + 1, {
          messageIndex,
          gapMs,
          uuid: line.uuid,
        }),
      );
    }
  }
  return found;
}

function textField(line: unknown, key: string): string | undefined {
  if (!isRecord(line) || line[key] === undefined || line[key] === null) return undefined;
  return String(line[key]);
}

export function validateCanonicalSession(lines: unknown[]): SessionValidationResult {
  return sessionResult(lines, lines.map((line, index) => validateCanonicalLine(line, index + 1)));
}

/** The session rules over lines whose own results are already known (numbered from 1 in `lines`). */
function sessionResult(lines: unknown[], lineResults: LineValidationResult[]): SessionValidationResult {
  const instants = lines.map(lineInstant);
  const chain = toolChainIssues(lines);
  const sessionIssues = bySeverity([...duplicateUuidIssues(lines), ...chain, ...timeOrderIssues(lines, instants)]);
  const errors = [...lineResults.flatMap((result) => result.errors), ...sessionIssues.errors];
  const warnings = [...lineResults.flatMap((result) => result.warnings), ...sessionIssues.warnings];
  const result: SessionValidationResult = {
    valid: errors.length === 0,
    errors,
    warnings,
    messageCount: lines.length,
    validCount: lineResults.filter((line) => line.valid).length,
    sessionId: textField(lines[0], 'sessionId') ?? '',
    provider: textField(lines[0], 'provider') ?? '',
    toolChainIssues: chain,
  };
  if (lines.length === 0) return result;
  const first = lines[0];
  const last = lines[lines.length - 1];
  result.startTime = textField(first, 'timestamp');
  result.endTime = textField(last, 'timestamp');
  const start = instants[0];
  const end = instants[lines.length - 1];
  if (start && end) result.duration = end.getTime() - start.getTime();
  return result;
}

export function validateTranscriptText(text: string): TranscriptValidationReport {
  const lines = nonBlankLines(text);
  const report: TranscriptValidationReport = {
    valid: true,
    totalLines: lines.length,
    parsedLines: 0,
    invalidJSONLines: [],
    validMessages: 0,
    messageResults: [],
    errors: [],
  };
  const passed: unknown[] = [];
  const passedResults: LineValidationResult[] = [];
  lines.forEach((source, index) => {
    const lineNumber = index + 1;
    let value: unknown;
    try {
      value = JSON.parse(source);
    } catch (error) {
      report.valid = false;
      report.invalidJSONLines.push(lineNumber);
      const reason = error instanceof Error && error.message ? error.message : 'Unknown parse error';
      report.errors.push({ line: lineNumber, message: `JSON parse error: ${reason}` });
      return;
    }
    report.parsedLines++;
    if (!value) return;
    const result = validateCanonicalLine(value, lineNumber);
    report.messageResults.push(result);
    if (result.valid) {
      report.validMessages++;
      passed.push(value);
      // The session counts its lines from 1 without the ones that failed.
      passedResults.push(renumbered(result, passed.length));
      return;
    }
    report.valid = false;
    for (const found of result.errors) report.errors.push(reportedError(found, lineNumber));
  });
  if (passed.length > 0) {
    report.sessionResult = sessionResult(passed, passedResults);
    if (!report.sessionResult.valid) {
      report.valid = false;
      for (const found of report.sessionResult.errors) report.errors.push(reportedError(found, found.line ?? 0));
    }
  }
  return report;
}

function renumbered(result: LineValidationResult, line: number): LineValidationResult {
  if (result.warnings.length === 0) return result;
  return { ...result, warnings: result.warnings.map((found) => ({ ...found, line })) };
}

function reportedError(found: ValidationIssue, line: number): TranscriptValidationReport['errors'][number] {
  return { line, message: `[${found.code}] ${found.message}`, details: found.details };
}
