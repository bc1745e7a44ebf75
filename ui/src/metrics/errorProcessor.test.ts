import { describe, expect, it } from 'vitest';
import { conversation, session, toolCalls } from '../test/parsedSessions';
import { CanonicalErrorProcessor } from './errorProcessor';

const processor = new CanonicalErrorProcessor();
const errorsOf = (output: unknown, isError?: boolean) =>
  processor.extractErrors(session(toolCalls([['Bash', output, isError]])));

describe('errors in tool results', () => {
  const padding = 'x'.repeat(200);
  it.each([
    ['ls: x: not found', undefined, 'error', 'file_not_found'],
    ['this API is deprecated', true, 'warning', 'general_error'],
    ['ran test_invalid_input: ok', undefined, 'error', 'general_error'],
    ['connection failed', undefined, 'error', 'connection_error'],
    ['file upload: connection failed', undefined, 'error', 'file_operation_error'],
    ['syntax error in file main.c', true, 'error', 'file_operation_error'],
    ['parse error near line 3', true, 'error', 'syntax_error'],
    ['Fatal error: disk full', true, 'fatal', 'general_error'],
    [`${padding} permission denied`, undefined, 'error', 'general_error'],
    [`${padding} unrecoverable failure`, undefined, 'fatal', 'general_error'],
  ])('%j (is_error %s) is one %s of kind %s', (output, isError, severity, category) => {
    const errors = errorsOf(output, isError);
    expect(errors.map((error) => error.severity)).toEqual([severity]);
    expect(processor.categorizeErrors(errors)).toEqual([category]);
  });

  // The indicators are looked for in the lowered text: case does not matter, and the characters
  // that lower into a letter with a mark (İ) or are no ASCII letter (ſ) spell no indicator.
  it.each([
    ['CANNOT OPEN', true],
    ['Unable To read', true],
    ['\u212A: FILE NOT FOUND', true],
    ['İnvalid', false],
    ['ſailed', false],
    ['all good', false],
  ])('%j is an error: %s', (output, expected) => {
    expect(errorsOf(output).length === 1).toBe(expected);
  });

  it('keeps the whole text of a marked result and 200 characters of an unmarked one', () => {
    const long = `failed ${'y'.repeat(300)}`;
    expect(errorsOf(long, true)[0].message).toBe(long);
    expect(errorsOf(long)[0].message).toBe(long.slice(0, 200));
    expect(errorsOf('all good', false)).toEqual([]);
  });
});

it('counts errors, kinds, fatal ones and tips', () => {
  const failing = toolCalls(Array.from({ length: 6 }, (_, i): [string, string] => ['Bash', i === 0 ? 'fatal error: disk full' : 'not found']));
  expect(processor.process(session(failing))).toEqual({
    error_count: 6,
    error_types: ['general_error', 'file_not_found'],
    last_error_message: '',
    recovery_attempts: 0,
    fatal_errors: 1,
    metadata: {
      improvement_tips: [
        'High error rate - consider providing more context or breaking down the task',
        'Fatal errors detected - review error messages and address root causes',
      ],
    },
  });
  expect(processor.process(session(failing.slice(2)))).toMatchObject({ error_count: 5, metadata: { improvement_tips: [] } });
});

it('counts a recovery attempt only when the failing assistant text is followed by a turn', () => {
  const parsed = (last: boolean) =>
    session([
      ...toolCalls([['Read']]),
      { type: 'assistant', content: 'I could not open it', at: 5 },
      ...(last ? [] : [{ type: 'user', content: 'try again', at: 6 }]),
    ]);
  expect(processor.process(parsed(false)).recovery_attempts).toBe(1);
  expect(processor.process(parsed(true)).recovery_attempts).toBe(0);
});

it('gives zeros without metadata when there is no tool result', () => {
  expect(processor.process(conversation('go', 'it failed', 'cannot'))).toEqual({
    error_count: 0,
    error_types: [],
    last_error_message: '',
    recovery_attempts: 0,
    fatal_errors: 0,
  });
});
