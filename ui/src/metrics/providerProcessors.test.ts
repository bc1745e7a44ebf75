import { afterEach, describe, expect, it, vi } from 'vitest';
import { line, text, toolResult, toolUse, transcript } from '../test/canonicalLines';
import { PROVIDERS } from '../providers/catalogue';
import { ProcessorRegistry } from './providerProcessors';

const registry = new ProcessorRegistry();
const processor = (id: string) => registry.getProcessor(id)!;
const context = (provider: string, gitDiffData?: { files: { path: string; stats: object }[] }) => ({
  sessionId: 's1',
  tenantId: 'local',
  userId: 'local',
  provider,
  gitDiffData,
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('content checks', () => {
  const plain = '{"a":1}\n{"b":2}\n{"c":3}';
  const canonical = (extra: object = {}) => line({ ...extra });
  const gemini = (extra: object) => line({ provider: 'gemini-code', ...extra });
  it.each([
    ['codex', '  \n', 'Content is empty'],
    ['codex', plain, undefined],
    ['cursor', plain, 'No valid canonical messages found'],
    ['codex', '{"a":1}\nnot json\n{}', 'Invalid JSON on line 2: not json'],
    ['claude-code', '{"a":1}\nnot json\n{}', 'No valid Claude Code message lines found'],
    ['claude-code', `${transcript([canonical()])}\nnot json`, 'Invalid JSON on line 2'],
    ['claude-code', 'x\ny', 'No valid JSON lines found in content'],
    ['claude-code', transcript([{ type: 'summary', uuid: 'x' }, { type: 'summary' }, { type: 'summary' }, canonical()]), undefined],
    ['gemini-code', plain, 'No valid canonical messages found with required fields (uuid, timestamp, type, message)'],
    [
      'gemini-code',
      transcript([canonical(), canonical(), canonical(), gemini({})]),
      'No Gemini-specific fields found in messages (provider=gemini-code or providerMetadata)',
    ],
    ['gemini-code', transcript([line({ providerMetadata: { has_thoughts: true } })]), undefined],
  ])('%s: %j', (id, content, message) => {
    const parse = () => processor(id).parseSession(content);
    if (message) expect(parse).toThrow(message);
    else expect(parse).not.toThrow();
  });

  it('names the provider on the parsed session', () => {
    expect(processor('opencode').parseSession(transcript([line({})])).provider).toBe('opencode');
  });
});

describe('processMetrics', () => {
  const work = transcript([
    line({ content: 'Fix it', at: 0 }),
    line({ type: 'assistant', content: [text('on it'), toolUse('c1', 'Read')], at: 1, usage: { input_tokens: 5 } }),
    line({ content: [toolResult('c1', 'a\nb')], at: 2 }),
    line({ type: 'assistant', content: 'done', at: 3 }),
  ]);
  const files = [{ path: 'a.ts', stats: { additions: 0, deletions: 0 } }, { path: 'b.png', stats: {} }];

  it('runs the families in order and adds git changes for Claude Code only', () => {
    const families = (id: string) => processor(id).processMetrics(work, context(id, { files })).map((r) => r.metricType);
    const base = ['performance', 'engagement', 'quality', 'usage', 'error', 'context-management'];
    expect(families('claude-code')).toEqual([...base, 'git-diff']);
    expect(families('codex')).toEqual(base);
    const diff = processor('claude-code').processMetrics(work, context('claude-code', { files })).at(-1)!;
    expect(diff.metrics).toMatchObject({ git_total_files_changed: 2, git_lines_modified: 0, total_lines_read: 2 });
  });

  it('drops a failing family and warns when none succeeded', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const claude = processor('claude-code');
    vi.spyOn(claude.getMetricProcessors()[0], 'process').mockImplementation(() => {
      throw new Error('broken');
    });
    expect(claude.processMetrics(work, context('claude-code')).map((r) => r.metricType)).not.toContain('performance');
    const noMessages = transcript([{ uuid: 'u', type: 'user', sessionId: 's1', timestamp: '2026-12-01T10:00:00.000Z' }]);
    expect(processor('codex').processMetrics(noMessages, context('codex'))).toEqual([]);
    expect(errors).toHaveBeenCalledWith('⚠ WARNING: NO processors succeeded for session s1!');
  });

  it('finds processors by exact id only', () => {
    expect(['claude', 'Claude-Code', 'gemini'].map((id) => registry.getProcessor(id))).toEqual([null, null, null]);
    expect([...registry.processors.keys()]).toEqual(PROVIDERS.map(({ id }) => id));
  });
});
