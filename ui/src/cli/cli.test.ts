import { expect, it } from 'vitest';
import { line, toolUse, transcript } from '../test/canonicalLines';
import type { CliIo } from './cliIo';
import { main as metrics } from './metricsCli';
import { main as validate } from './validateCli';

function io(files: Record<string, string>) {
  const output = { out: [] as string[], err: [] as string[] };
  const fake: CliIo = {
    readFile: async (path) => {
      if (!(path in files)) throw new Error(`ENOENT: no such file or directory, open '${path}'`);
      return files[path];
    },
    out: (text) => output.out.push(text),
    err: (text) => output.err.push(text),
  };
  return { fake, output };
}

const session = transcript([
  line({ content: 'go', at: 0 }),
  line({ type: 'assistant', content: [toolUse('c1', 'Edit')], at: 60 }),
]);
const fileDiffs = JSON.stringify([{ old_path: 'a.ts', new_path: 'a.ts', stats: { additions: 4, deletions: 2 } }]);

it('prints the metrics row without its write-time columns, with the git changes given', async () => {
  const { fake, output } = io({ '/t/abc.jsonl': session, '/t/diff.json': fileDiffs });
  expect(await metrics(['/t/abc.jsonl', 'claude-code', '/t/diff.json'], fake)).toBe(0);
  const row = JSON.parse(output.out[0]);
  expect(row).not.toHaveProperty('id');
  expect(row).not.toHaveProperty('timestamp');
  expect(row).not.toHaveProperty('created_at');
  expect(row).toMatchObject({ session_id: 'abc', provider: 'claude-code', git_lines_modified: 6, git_lines_changed_per_minute: 6 });
});

it.each([
  [['/t/abc.jsonl', 'claude'], 1, 'No processor found for provider: claude'],
  [['/t/missing.jsonl', 'codex'], 1, "ENOENT: no such file or directory, open '/t/missing.jsonl'"],
  [['/t/abc.jsonl'], 2, 'usage: metrics <file.jsonl> <providerId> [gitdiff.json]'],
])('metrics %j fails with %i', async (args, code, message) => {
  const { fake, output } = io({ '/t/abc.jsonl': session });
  expect(await metrics(args, fake)).toBe(code);
  expect(output).toEqual({ out: [], err: [message] });
});

it('prints the validation report and exits 1 only when it has errors', async () => {
  const broken = `${session}\n${JSON.stringify(line({ at: '2026-12-01T10:00:00Z' }))}`;
  const { fake, output } = io({ '/ok.jsonl': session, '/bad.jsonl': broken });
  expect(await validate(['/ok.jsonl'], fake)).toBe(0);
  expect(await validate(['/bad.jsonl'], fake)).toBe(1);
  const [good, bad] = output.out.map((text) => JSON.parse(text));
  expect(good).toMatchObject({ valid: true, totalLines: 2 });
  expect(bad.errors).toEqual([
    expect.objectContaining({ line: 3, message: '[SCHEMA_VALIDATION_ERROR] Must be a valid RFC3339/ISO 8601 timestamp' }),
  ]);
});
