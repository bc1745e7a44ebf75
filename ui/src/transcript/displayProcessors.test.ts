import { describe, expect, it } from 'vitest';
import { PROVIDERS } from '../providers/catalogue';
import type { ParsedMessage } from './parsedSession';
import {
  CanonicalDisplayProcessor,
  DisplayProcessorRegistry,
  GenericDisplayProcessor,
  type DisplayGroup,
} from './displayProcessors';

const when = new Date('2026-12-01T10:00:00Z');

function msg(id: string, type: ParsedMessage['type'], content: ParsedMessage['content'], extra: Partial<ParsedMessage> = {}): ParsedMessage {
  return { id, timestamp: when, type, content, metadata: {}, ...extra };
}
const use = (id: string, callId: string, name = 'Read', providerMetadata?: unknown) =>
  msg(id, 'tool_use', { type: 'structured', toolUse: { type: 'tool_use', id: callId, name, input: { a: 1 } } }, {
    metadata: { providerMetadata },
  });
const result = (id: string, callId: string, linkedTo?: string) =>
  msg(id, 'tool_result', { type: 'structured', toolResult: { type: 'tool_result', tool_use_id: callId, content: 'out' } }, { linkedTo });

const canonical = new CanonicalDisplayProcessor();
const shape = (messages: ParsedMessage[]) =>
  canonical.process(messages).items.map((item) =>
    item.displayType === 'group' ? `${item.id}(${(item as DisplayGroup).messages.map((m) => m.id).join('+')})` : item.id,
  );

describe('tool pairing', () => {
  it.each([
    ['result two items later groups at the call', [use('u', 'c1'), msg('x', 'user', 'hi'), result('r', 'c1')], ['group-u(u+r)', 'x']],
    ['second result for one call stays single', [use('u', 'c1'), result('r1', 'c1'), result('r2', 'c1')], ['group-u(u+r1)', 'r2']],
    ['result before its call stays single', [result('r', 'c1'), use('u', 'c1')], ['r', 'u']],
    ['gemini call pairs by its own message id via linkedTo', [use('g', 'c9', 'Shell', { gemini_type: 'tool_call' }), result('r1', 'c9'), result('r2', 'x', 'g')], ['group-g(g+r2)', 'r1']],
    ['a message reusing a paired id is not shown', [use('u', 'c1'), result('r', 'c1'), msg('r', 'user', 'dup')], ['group-u(u+r)']],
  ])('%s', (_name, messages, expected) => {
    expect(shape(messages)).toEqual(expected);
  });

  it('counts messages and pairs in the metadata', () => {
    const timeline = canonical.process([use('u', 'c1'), result('r', 'c1'), msg('x', 'user', 'hi')]);
    expect(timeline.metadata).toEqual({ totalMessages: 3, groupedPairs: 1, provider: 'canonical' });
  });
});

describe('canonical headers and blocks', () => {
  it.each([
    [use('p', 'c', 'ExitPlanMode'), 'PLN', 'Exit Plan Mode', 'PLANNING'],
    [use('t', 'c', 'TodoWrite'), 'TODO', 'Todo Tracking', 'TRACKING'],
    [use('i', 'c', 'Bash', { has_intention: true, intention_summary: 'List files' }), 'TOOL', 'List files', 'INTENTION'],
    [use('b', 'c', 'Bash'), 'TOOL', 'Bash', undefined],
    [msg('f', 'meta', 'x', { metadata: { providerMetadata: { claude_type: 'file-history-snapshot' } } }), 'FILE', 'File History', 'SNAPSHOT'],
    [msg('s', 'meta', 'sum', { metadata: { providerMetadata: { claude_type: 'summary' } } }), 'SUM', 'Session Summary', 'SUMMARY'],
    [msg('k', 'meta', 'x', { metadata: { providerMetadata: { codex_type: 'event_msg', event_type: 'token_count' } } }), 'TOK', 'Token Usage', 'TOKENS'],
    [msg('th', 'assistant', 'hmm', { metadata: { isThinking: true, provider: 'gemini-code' } }), 'THINK', 'Extended Thinking', undefined],
    [msg('th', 'assistant', 'hmm', { metadata: { isThinking: true, provider: 'gemini' } }), 'THINK', 'Extended Thinking', undefined],
    [msg('th2', 'assistant', 'hmm', { metadata: { isThinking: true, provider: 'claude-code' } }), 'THINK', 'Thinking', undefined],
    [msg('c', 'compact', 'x'), 'MSG', 'Message', undefined],
  ])('%#: %s', (message, icon, title, badge) => {
    const meta = canonical.normalizeMessage(message).displayMetadata;
    expect([meta.icon, meta.title, meta.badge?.text]).toEqual([icon, title, badge]);
  });

  it('draws the intention and token headers as chips', () => {
    const meta = canonical.getDisplayMetadata(use('i', 'c', 'Bash', { has_intention: true, intention_summary: 'x' }));
    expect([meta.hasIconPicture, meta.borderColor]).toEqual([false, 'info']);
  });

  it.each([
    ['slash command without tags', '/compact now', [{ type: 'code', content: '/compact now', metadata: { language: 'bash' } }]],
    [
      'tagged command with empty args',
      '<command-message>review is running</command-message><command-name>/review</command-name><command-args>  </command-args>',
      [
        { type: 'text', content: '**Command:** `/review`' },
        { type: 'text', content: 'review is running' },
      ],
    ],
    [
      'tagged command with args',
      '<command-name>/model</command-name><command-args>opus</command-args>',
      [
        { type: 'text', content: '**Command:** `/model`' },
        { type: 'code', content: 'opus', metadata: { language: 'text' } },
      ],
    ],
  ])('command: %s', (_name, text, blocks) => {
    expect(canonical.getContentBlocks(msg('c', 'command', text))).toEqual(blocks);
  });

  it('gives meta text a collapsed json block and tool calls their structured blocks', () => {
    expect(canonical.getContentBlocks(msg('m', 'meta', 'caveat'))).toEqual([
      { type: 'json', content: 'caveat', metadata: { collapsed: true } },
    ]);
    expect(canonical.getContentBlocks(use('u', 'c1', 'Read'))).toEqual([
      { type: 'tool_use', content: { name: 'Read', input: { a: 1 } }, metadata: { toolName: 'Read', collapsed: true } },
    ]);
    expect(canonical.getContentBlocks(result('r', 'c1'))).toEqual([
      { type: 'tool_result', content: 'out', metadata: { toolUseId: 'c1', collapsed: true } },
    ]);
    expect(canonical.getContentBlocks(msg('e', 'assistant', ''))).toEqual([{ type: 'text', content: '' }]);
  });
});

describe('DisplayProcessorRegistry', () => {
  const registry = new DisplayProcessorRegistry();
  it('finds processors by exact key, containment, else generic', () => {
    expect(registry.getProcessor(' Cursor ').name).toBe('canonical');
    expect(registry.getProcessor('claude').name).toBe('canonical');
    expect(registry.getProcessor('zzz-unknown').name).toBe('generic');
    expect(registry.hasProcessor('claude')).toBe(false);
    expect(registry.getRegisteredProviders()).toEqual([...PROVIDERS.map(({ id }) => id), 'canonical', 'generic']);
  });
});

describe('GenericDisplayProcessor', () => {
  const generic = new GenericDisplayProcessor();
  it('judges unknown content by its shape', () => {
    const tool = msg('t', 'assistant', { function: 'grep', arguments: { q: 1 } } as never);
    expect(generic.normalizeMessage(tool)).toMatchObject({
      role: 'tool',
      displayMetadata: { icon: 'TOOL', title: 'grep', badge: { text: 'UNKNOWN', color: 'warning' } },
      contentBlocks: [{ type: 'tool_use', content: { name: 'grep', input: { q: 1 } } }],
    });
    const event = msg('e', 'assistant', { type: 'status_update', message: 'ok' } as never);
    expect(generic.normalizeMessage(event).displayMetadata).toMatchObject({ title: 'Status Update', badge: { text: 'STATUS_UPDATE' } });
    expect(generic.getContentBlocks(event)).toEqual([{ type: 'text', content: 'ok' }]);
  });
});
