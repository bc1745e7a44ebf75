import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { at, line, text, toolResult, toolUse, transcript } from '../test/canonicalLines';
import { validateCanonicalLine, validateCanonicalSession, validateTranscriptText, type ValidationIssue } from './validator';

// Fixtures sit on 2026-12-01; the clock stands a day later.
beforeEach(() => {
  vi.useFakeTimers({ now: new Date(at(86400)) });
});
afterEach(() => {
  vi.useRealTimers();
});

const summary = (found: ValidationIssue) => [found.code, found.severity, found.message, found.path];
const issuesOf = (lines: unknown[]) => {
  const result = validateCanonicalSession(lines);
  return [...result.errors, ...result.warnings].map(summary);
};

describe('one case per code', () => {
  const longText = 'The quick brown fox jumps over the lazy dog, and then it does so again and again.';
  it.each([
    [
      'a timestamp without milliseconds',
      [line({ at: '2026-12-01T10:00:00Z' })],
      [['SCHEMA_VALIDATION_ERROR', 'error', 'Must be a valid RFC3339/ISO 8601 timestamp', 'timestamp']],
    ],
    [
      'an assistant line holding a tool result',
      [line({ type: 'assistant', content: [toolResult('c1', 'x')] }), line({ type: 'assistant', content: [toolUse('c1', 'Read')] })],
      [
        ['INVALID_TOOL_RESULT_MESSAGE_TYPE', 'error', 'tool_result blocks must be in user messages, found in assistant message', 'type'],
        ['INVALID_TOOL_RESULT_ROLE', 'error', 'tool_result messages must have role "user", found "assistant"', 'message.role'],
      ],
    ],
    [
      'a tool result with another role',
      [line({ type: 'assistant', content: [toolUse('c1', 'Read')] }), line({ role: 'tool', content: [toolResult('c1', 'x')] })],
      [
        ['INVALID_TOOL_RESULT_ROLE', 'error', 'tool_result messages must have role "user", found "tool"', 'message.role'],
        ['MISALIGNED_USER_ROLE', 'warning', 'User message type should have role "user", found "tool"', 'message.role'],
      ],
    ],
    [
      'a user line with the assistant role',
      [line({ role: 'assistant', content: 'hi' })],
      [['MISALIGNED_USER_ROLE', 'warning', 'User message type should have role "user", found "assistant"', 'message.role']],
    ],
    [
      'an assistant line with the user role',
      [line({ type: 'assistant', role: 'user', content: 'hi' })],
      [['MISALIGNED_ASSISTANT_ROLE', 'warning', 'Assistant message type should have role "assistant", found "user"', 'message.role']],
    ],
    [
      'a timestamp two days ahead',
      [line({ at: 3 * 86400 + 1 })],
      [['FUTURE_TIMESTAMP', 'warning', 'Timestamp is more than 1 day in the future', 'timestamp']],
    ],
    [
      'a timestamp six years old',
      [line({ at: '2020-11-01T10:00:00.000Z' })],
      [['OLD_TIMESTAMP', 'warning', 'Timestamp is more than 5 years in the past', 'timestamp']],
    ],
    [
      'a tool_use id of blanks',
      [line({ type: 'assistant', content: [text('go'), toolUse('   ', 'Read')] })],
      [['EMPTY_TOOL_USE_ID', 'error', 'tool_use block has empty ID', 'message.content[1].id']],
    ],
    [
      'a tool_result id of blanks',
      [line({ content: [toolResult(' ', 'x')] })],
      [
        ['EMPTY_TOOL_USE_ID', 'error', 'tool_result block has empty tool_use_id', 'message.content[0].tool_use_id'],
        ['ORPHAN_TOOL_RESULT', 'error', 'tool_result references tool_use_id " " which doesn\'t exist', 'messages[0]'],
      ],
    ],
    [
      'a tool result of blanks',
      [line({ type: 'assistant', content: [toolUse('c1', 'Read')] }), line({ content: [toolResult('c1', ' \n')] })],
      [['EMPTY_TOOL_RESULT_CONTENT', 'error', 'tool_result block has empty content', 'message.content[0].content']],
    ],
    [
      'content repeated in the provider metadata',
      [line({ content: longText, providerMetadata: { raw: { text: longText } } })],
      [['DUPLICATE_CONTENT_IN_METADATA', 'warning', 'Content appears to be duplicated in providerMetadata', 'providerMetadata']],
    ],
    [
      'a uuid on two lines',
      [line({ uuid: 'a' }), line({ uuid: 'b', at: 1 }), line({ uuid: 'a', at: 2 })],
      [['DUPLICATE_UUID', 'error', 'UUID "a" appears in 2 messages (indices: 0, 2)', 'uuid']],
    ],
    [
      'a result without a call',
      [line({}), line({ at: 1, content: [toolResult('ghost', 'x')] })],
      [['ORPHAN_TOOL_RESULT', 'error', 'tool_result references tool_use_id "ghost" which doesn\'t exist', 'messages[1]']],
    ],
    [
      'two results for one call',
      [
        line({ type: 'assistant', content: [toolUse('c1', 'Read')] }),
        line({ at: 1, content: [toolResult('c1', 'x')] }),
        line({ at: 2, content: [toolResult('c1', 'y')] }),
      ],
      [['DUPLICATE_TOOL_RESULT', 'warning', 'Multiple tool_result blocks for tool_use_id "c1"', 'messages[2]']],
    ],
    [
      'a line earlier than the one before',
      [line({ at: 10 }), line({ at: 5 })],
      [['OUT_OF_ORDER_TIMESTAMP', 'warning', 'Message timestamp is earlier than previous message', 'messages[1]']],
    ],
    [
      'lines 61 minutes apart',
      [line({ at: 0 }), line({ at: 61 * 60 })],
      [['LARGE_TIME_GAP', 'warning', 'Large time gap (61 minutes) between messages', 'messages[1]']],
    ],
  ])('%s', (_, lines, expected) => {
    expect(issuesOf(lines)).toEqual(expected);
  });

  it('reports input that cannot be written as JSON', () => {
    const result = validateCanonicalLine(line({ type: 'assistant', content: [toolUse('c1', 'Run', { big: 1n })] }), 4);
    expect(result.errors.map(summary)).toEqual([
      ['INVALID_TOOL_USE_INPUT', 'error', expect.stringMatching(/^tool_use input is not valid JSON: /), 'message.content[0].input'],
    ]);
    expect(result.errors[0]).toMatchObject({ line: 4, details: { blockIndex: 0 } });
  });
});

describe('schema messages', () => {
  const { uuid: _uuid, provider: _provider, ...withoutIds } = line({});
  const { type: _type, ...withoutType } = line({});
  it.each([
    ['no type', withoutType, [["Must be 'user', 'assistant', or 'meta'", 'type']]],
    ['no uuid and no provider', withoutIds, [['Required', 'uuid'], ['Required', 'provider']]],
    ['a tool result whose content is a list', line({ content: [toolResult('c1', [text('x')])] }), [['Invalid input', 'message.content']]],
    ['a block of an unknown type', line({ content: [{ type: 'image' }] }), [['Invalid input', 'message.content']]],
    ['an empty tool_use id', line({ type: 'assistant', content: [toolUse('', 'Read')] }), [['Must not be empty', 'message.content.0.id']]],
    ['an empty text block', line({ content: [text('')] }), [['Must not be empty', 'message.content.0.text']]],
    [
      'bad token counts',
      line({ type: 'assistant', content: 'x', usage: { input_tokens: -1, output_tokens: 1.5 } }),
      [
        ['Number must be greater than or equal to 0', 'message.usage.input_tokens'],
        ['Expected integer, received float', 'message.usage.output_tokens'],
      ],
    ],
    ['a numeric session id', { ...line({}), sessionId: 7 }, [['Expected string, received number', 'sessionId']]],
    ['a null parentUuid is fine, a null cwd is not', { ...line({}), parentUuid: null, cwd: null }, [['Expected string, received null', 'cwd']]],
  ])('%s', (_, value, expected) => {
    const result = validateCanonicalLine(value, 1);
    expect(result.valid).toBe(false);
    expect(result.errors.map((found) => [found.message, found.path])).toEqual(expected);
    expect(result.errors.every((found) => found.code === 'SCHEMA_VALIDATION_ERROR' && found.line === 1)).toBe(true);
  });
});

describe('session rules', () => {
  it('counts a result that answers a later call as no orphan', () => {
    const lines = [line({ content: [toolResult('c1', 'x')] }), line({ type: 'assistant', at: 1, content: [toolUse('c1', 'Read')] })];
    expect(validateCanonicalSession(lines).toolChainIssues).toEqual([]);
  });

  it('gives nothing for lines exactly an hour apart', () => {
    expect(issuesOf([line({ at: 0 }), line({ at: 3600 })])).toEqual([]);
  });

  it('describes the session from its first and last lines', () => {
    expect(validateCanonicalSession([line({ at: 0 }), line({ at: 90 })])).toMatchObject({
      valid: true,
      messageCount: 2,
      validCount: 2,
      sessionId: 's1',
      provider: 'claude-code',
      startTime: at(0),
      endTime: at(90),
      duration: 90000,
    });
    expect(validateCanonicalSession([])).toEqual({
      valid: true,
      errors: [],
      warnings: [],
      messageCount: 0,
      validCount: 0,
      sessionId: '',
      provider: '',
      toolChainIssues: [],
    });
  });
});

describe('validateTranscriptText', () => {
  it('reports line and session errors with their codes, and numbers only non-blank lines', () => {
    const report = validateTranscriptText(
      [
        JSON.stringify(line({ uuid: 'a' })),
        '',
        JSON.stringify(line({ uuid: 'b', at: '2026-12-01T10:00:01Z' })),
        '   ',
        JSON.stringify(line({ uuid: 'a', at: 2 })),
        '{"uuid": "c",',
        'null',
      ].join('\n'),
    );
    expect(report).toMatchObject({ valid: false, totalLines: 5, parsedLines: 4, invalidJSONLines: [4], validMessages: 2 });
    expect(report.messageResults).toHaveLength(3);
    expect(report.errors.map(({ line: n, message }) => [n, message])).toEqual([
      [2, '[SCHEMA_VALIDATION_ERROR] Must be a valid RFC3339/ISO 8601 timestamp'],
      [4, expect.stringMatching(/^JSON parse error: .+/)],
      [0, '[DUPLICATE_UUID] UUID "a" appears in 2 messages (indices: 0, 1)'],
    ]);
  });

  it('keeps warnings in the session result and out of validity', () => {
    const report = validateTranscriptText(transcript([line({ at: 0 }), line({ at: 61 * 60 })]));
    expect(report.valid).toBe(true);
    expect(report.sessionResult?.warnings.map((found) => found.code)).toEqual(['LARGE_TIME_GAP']);
  });

  it('numbers a line warning by the file in the line results and by the passed lines in the session result', () => {
    const future = line({ at: 3 * 86400 });
    const report = validateTranscriptText([JSON.stringify(line({ at: 'yesterday' })), JSON.stringify(future)].join('\n'));
    expect(report.messageResults[1].warnings.map((found) => [found.code, found.line])).toEqual([['FUTURE_TIMESTAMP', 2]]);
    expect(report.sessionResult?.warnings.map((found) => [found.code, found.line])).toEqual([['FUTURE_TIMESTAMP', 1]]);
  });

  it('gives a valid empty report for blank text', () => {
    expect(validateTranscriptText('\n  \n')).toEqual({
      valid: true,
      totalLines: 0,
      parsedLines: 0,
      invalidJSONLines: [],
      validMessages: 0,
      messageResults: [],
      errors: [],
    });
  });
});
