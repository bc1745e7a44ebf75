import { describe, expect, it } from 'vitest';
import { contextReadCounts, previewLines, toContextFile } from './projectFiles';

const file = (relative: string, absolute: string) =>
  toContextFile({ file_name: relative.split('/').pop(), file_path: absolute, relative_path: relative, content: '', size: 1 });

const read = (path: string) =>
  JSON.stringify({ message: { content: [{ type: 'tool_use', name: 'Read', input: { file_path: path } }] } });

describe('contextReadCounts', () => {
  const files = [file('CLAUDE.md', '/repo/CLAUDE.md'), file('docs/AGENTS.md', '/repo/docs/AGENTS.md')];

  it('counts Read calls by absolute path, by relative path and with backslashes', () => {
    const transcript = [
      read('/repo/CLAUDE.md'),
      'not json',
      '',
      read('/repo/CLAUDE.md'),
      read('\\repo\\docs\\AGENTS.md'),
      read('/repo/src/main.ts'),
      JSON.stringify({ message: { content: [{ type: 'tool_use', name: 'Edit', input: { file_path: '/repo/CLAUDE.md' } }] } }),
    ].join('\n');
    const counts = contextReadCounts(transcript, files);
    expect(Object.fromEntries(counts)).toEqual({
      'CLAUDE.md': { toolCalls: 2, messages: 0 },
      'docs/AGENTS.md': { toolCalls: 1, messages: 0 },
    });
  });

  it('matches the extended-length form a Windows scan answers', () => {
    const windows = [file('CLAUDE.md', '\\\\?\\C:\\work\\CLAUDE.md')];
    expect(contextReadCounts(read('C:\\work\\CLAUDE.md'), windows).get('CLAUDE.md')?.toolCalls).toBe(1);
  });

  it('is empty without a transcript or without files', () => {
    expect(contextReadCounts(null, files).size).toBe(0);
    expect(contextReadCounts(read('/repo/CLAUDE.md'), []).size).toBe(0);
  });
});

describe('previewLines', () => {
  it('renders headings, items, gaps and paragraphs and drops fence lines', () => {
    expect(previewLines('# A\n## B\n### C\n- d\n* e\n```ts\n  \nplain #1')).toEqual([
      { kind: 'h1', text: 'A' },
      { kind: 'h2', text: 'B' },
      { kind: 'h3', text: 'C' },
      { kind: 'item', text: 'd' },
      { kind: 'item', text: 'e' },
      { kind: 'gap' },
      { kind: 'paragraph', text: 'plain #1' },
    ]);
  });
});
