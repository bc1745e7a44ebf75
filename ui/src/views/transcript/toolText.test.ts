import { describe, expect, it } from 'vitest';
import { claudeMdMentions, resultPreview, toolSummaryLine, unescapeResultText } from './toolText';

describe('toolSummaryLine', () => {
  it.each([
    ['Bash', { command: 'npm test', description: 'run' }, 'npm test'],
    ['shell', { command: 'ls' }, 'ls'],
    ['Read', { filePath: '/a.ts' }, '/a.ts'],
    ['Edit', { file_path: '/b.ts', filePath: '/c.ts' }, '/b.ts'],
    ['Write', { file_path: 7, filePath: '/c.ts' }, '/c.ts'],
    ['str_replace_editor', { command: 'view', path: '/d.ts' }, 'view: /d.ts'],
    ['str_replace_editor', { path: '/d.ts' }, '/d.ts'],
    ['str_replace_editor', { command: 'view', path: 3 }, 'view'],
    ['MultiEdit', { file_path: '/e.ts', filePath: '/f.ts' }, '/e.ts'],
    ['MultiEdit', { filePath: '/f.ts' }, undefined],
    ['Grep', { pattern: 'TODO', path: 'src' }, 'TODO'],
    ['Glob', { pattern: '**/*.ts' }, '**/*.ts'],
    ['Task', { prompt: 'Find the bug', description: 'search' }, 'Find the bug'],
    ['WebFetch', { url: 'https://x.test', prompt: 'Summarise' }, 'Summarise'],
    ['Bash', { command: ['ls'] }, undefined],
    ['WebSearch', { query: 'q' }, undefined],
    ['Bash', undefined, undefined],
    ['Bash', 'ls', undefined],
  ])('%s %j gives %j', (name, input, summary) => expect(toolSummaryLine(name, input)).toBe(summary));
});

describe('resultPreview', () => {
  it.each([
    ['a'.repeat(100), 'a'.repeat(100)],
    ['b'.repeat(150), `${'b'.repeat(100)}...`],
    [['x', 'y'], 'Array with 2 items'],
    [{ a: 1, b: 2, c: 3 }, 'Object with 3 properties: a, b, c'],
    [{ a: 1, b: 2, c: 3, d: 4, e: 5 }, 'Object with 5 properties: a, b, c...'],
    [42, '42'],
    [null, 'null'],
  ])('%j previews as %j', (content, preview) => expect(resultPreview(content)).toBe(preview));
});

describe('result text', () => {
  it('turns escapes back into characters', () => {
    expect([unescapeResultText('a\\nb\\tc\\rd'), unescapeResultText('C:\\\\dir')]).toEqual(['a\nb\tc\rd', 'C:\\dir']);
  });

  it('counts the CLAUDE.md files of a listing but not commented lines or bare names', () => {
    const listing = ['Contents:', '├── src/CLAUDE.md', '  └── docs/claude.md and CLAUDE.md', '// see CLAUDE.md', 'CLAUDE.md', '- '].join('\n');
    expect(claudeMdMentions(listing)).toHaveLength(2);
  });
});
