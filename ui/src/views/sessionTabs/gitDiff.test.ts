import { afterEach, describe, expect, it, vi } from 'vitest';
import { toChangedFile, validHunks } from './gitDiff';

const HUNK = '--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n-one\n+uno\n+dos';

describe('validHunks', () => {
  afterEach(() => vi.restoreAllMocks());

  it('keeps well-formed hunks, ends each with a line feed and reports the others', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const file = toChangedFile({
      new_path: 'a.txt',
      hunks: [HUNK, `${HUNK}\n`, '   \n', '--- a/a.txt\n+++ b/a.txt\n-one', '@@ -1 +1 @@\n-one\n+uno'],
    });
    expect(validHunks(file)).toEqual([`${HUNK}\n`, `${HUNK}\n`]);
    expect(warn.mock.calls.map(([message]) => message)).toEqual(Array(3).fill('Invalid hunk format for a.txt:'));
    expect(warn.mock.calls[2][1]).toBe('@@ -1 +1 @@\n-one\n+uno');
  });

  it('cuts the reported hunk to its first 200 characters', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    validHunks(toChangedFile({ new_path: 'b', hunks: ['x'.repeat(500)] }));
    expect(warn.mock.calls[0][1]).toHaveLength(200);
  });
});

describe('toChangedFile', () => {
  it('fills what the reply leaves out', () => {
    expect(toChangedFile({ change_type: 'added' })).toEqual({
      oldPath: '',
      newPath: '',
      changeType: 'added',
      language: null,
      hunks: [],
      stats: { additions: 0, deletions: 0 },
      isBinary: false,
      oldContent: null,
      newContent: null,
    });
  });
});
