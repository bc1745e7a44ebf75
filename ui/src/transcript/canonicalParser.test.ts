import { describe, expect, it } from 'vitest';
import { line, text, thinking, toolResult, toolUse, transcript, at } from '../test/canonicalLines';
import { CanonicalSessionParser } from './canonicalParser';
import { SessionParserRegistry } from './parserRegistry';

const parser = new CanonicalSessionParser();
const parse = (lines: unknown[]) => parser.parseSession(transcript(lines));
const usage = { input_tokens: 10, output_tokens: 5 };

describe('parseSession content checks', () => {
  it.each([
    ['', 'Content is empty'],
    ['  \n\n \t\n', 'Content is empty'],
    ['{"a":1}\n\nnot json\n{}', 'Invalid JSON on line 2'],
    ['{}\n{}\n{"x":', 'Invalid JSON on line 3'],
  ])('rejects %j', (content, message) => {
    expect(() => parser.parseSession(content)).toThrow(message);
  });

  it('leaves out a damaged line after the first three and still counts the others', () => {
    const content = `${transcript([line({ uuid: 'a' }), line({ uuid: 'b', at: 5 }), line({ uuid: 'c', at: 9 })])}\n{"uuid":`;
    const session = parser.parseSession(content);
    expect(session.messages.map((m) => m.id)).toEqual(['a', 'b', 'c']);
    expect(session.metadata).toEqual({ messageCount: 3, lineCount: 4 });
    expect(session.duration).toBe(9000);
  });

  it('names the session from a line without a timestamp and spans every timestamped line', () => {
    const session = parse([
      { sessionId: 'named-early', type: 'summary' },
      line({ uuid: 'a', at: 10 }),
      { uuid: 'x', timestamp: at(0), type: 'system' },
      line({ uuid: 'b', at: 70 }),
    ]);
    expect(session.sessionId).toBe('named-early');
    expect(session.provider).toBe('canonical');
    expect(session.startTime.toISOString()).toBe(at(0));
    expect(session.endTime.toISOString()).toBe(at(70));
    expect(session.messages).toHaveLength(2);
  });
});

describe('message types', () => {
  it.each([
    ['/compact', 'compact'],
    ['/compact keep the parser notes and drop everything about the build', 'command'],
    ['run <command-name>/compact</command-name> now', 'compact'],
    ['[Request interrupted by user]', 'interruption'],
    ['Request interrupted by user for tool use', 'interruption'],
    ['/help', 'command'],
    ['<command-name>review</command-name>', 'command'],
    [' /help', 'user'],
    ['<local-command-stdout>done</local-command-stdout>', 'user'],
    ['', 'user'],
  ])('user text %j is a %s message', (content, type) => {
    expect(parse([line({ content })]).messages.map((m) => m.type)).toEqual([type]);
  });

  it('gives meta for other line types and assistant for assistant lines', () => {
    const session = parse([line({ type: 'meta', content: 'note' }), line({ type: 'assistant', content: '/compact' })]);
    expect(session.messages.map((m) => m.type)).toEqual(['meta', 'assistant']);
  });

  it('drops an empty local command output', () => {
    expect(parse([line({ content: ' <local-command-stdout></local-command-stdout>\n' })]).messages).toEqual([]);
  });
});

describe('block rules', () => {
  it('joins a thinking block and a text block into one assistant message', () => {
    const [message] = parse([line({ type: 'assistant', content: [thinking('plan'), text('answer\n\n\n\n')] })]).messages;
    expect(message.content).toEqual({ type: 'structured', text: 'plan\nanswer\n\n' });
    expect(message.metadata).toMatchObject({ isThinking: true, hasToolUses: false, toolCount: 0 });
  });

  it('splits several thinking blocks, giving the usage to the first one emitted', () => {
    const messages = parse([
      line({ uuid: 't', type: 'assistant', content: [thinking(''), thinking('second'), thinking('third')], usage }),
    ]).messages;
    expect(messages.map((m) => [m.id, m.type, m.metadata.usage])).toEqual([
      ['t-thinking-1', 'assistant', usage],
      ['t-thinking-2', 'assistant', undefined],
    ]);
  });

  it('keeps the text with the usage and only the first of two tool calls', () => {
    const messages = parse([
      line({ uuid: 'u', type: 'assistant', usage, content: [text('Reading'), toolUse('c1', 'Read'), toolUse('c2', 'Edit')] }),
    ]).messages;
    expect(messages.map((m) => [m.id, m.type, m.metadata.role, m.metadata.usage])).toEqual([
      ['u-text', 'assistant', 'assistant', usage],
      ['u', 'tool_use', 'tool', undefined],
    ]);
    expect(messages[1].metadata).toMatchObject({ hasToolUses: true, toolCount: 1, toolUseId: 'c1', isThinking: false });
  });

  it('gives a tool message without text the line usage', () => {
    const [message] = parse([line({ type: 'assistant', usage, content: [toolUse('c1', 'Bash', { command: 'ls' })] })]).messages;
    expect(message.metadata.usage).toEqual(usage);
    expect(message.content).toEqual({ type: 'structured', toolUse: { type: 'tool_use', id: 'c1', name: 'Bash', input: { command: 'ls' } } });
  });

  it.each([
    ['an empty content', [toolResult('c1', '')]],
    ['no tool_use_id', [text('before'), { type: 'tool_result', content: 'out' }]],
  ])('drops a tool result line with %s, text included', (_, content) => {
    expect(parse([line({ content })]).messages).toEqual([]);
  });

  it('links a tool result to its call and keeps the text beside it', () => {
    const messages = parse([line({ uuid: 'r', content: [text('see'), toolResult('c1', 'output', true)] })]).messages;
    expect(messages.map((m) => [m.id, m.type])).toEqual([
      ['r-text', 'user'],
      ['r', 'tool_result'],
    ]);
    expect(messages[1].linkedTo).toBe('c1');
    expect(messages[1].content).toEqual({
      type: 'structured',
      toolResult: { type: 'tool_result', tool_use_id: 'c1', content: 'output', is_error: true },
    });
  });

  it.each([['a text', 'hello'], ['a number', 7], ['a list', ['x']]])('reads a line whose message is %s as one empty text message', (_, message) => {
    const raw = JSON.stringify({ uuid: 'odd', timestamp: '2026-12-01T10:00:00.000Z', type: 'user', sessionId: 's', message });
    const messages = new CanonicalSessionParser().parseSession(raw).messages;
    expect(messages.map((m) => [m.id, m.type, m.content])).toEqual([['odd', 'user', '']]);
  });

  it('yields nothing for an empty list or a list without text', () => {
    expect(parse([line({ content: [] }), line({ content: [{ type: 'image' }] })]).messages).toEqual([]);
  });
});

describe('SessionParserRegistry', () => {
  const registry = new SessionParserRegistry();

  it.each([
    ['Claude-Code ', 'canonical'],
    ['codex', 'canonical'],
    ['', 'canonical'],
    ['gemini-code-cli', 'canonical'],
    ['gpt', undefined],
  ])('finds a parser for %j', (name, found) => {
    expect(registry.getParser(name)?.name).toBe(found);
  });

  it('lists the one provider and detects canonical text', () => {
    expect(registry.getRegisteredProviders()).toEqual(['canonical']);
    expect(registry.detectParser(transcript([line({})]))?.name).toBe('canonical');
    expect(registry.detectParser('{"type":"summary"}')).toBeUndefined();
  });
});
