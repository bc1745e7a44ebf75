import { expect, it } from 'vitest';
import { session, toolCalls } from '../test/parsedSessions';
import { GitDiffMetricProcessor } from './gitDiffProcessor';

const processor = new GitDiffMetricProcessor();

function withDiff(files: { additions?: number; deletions?: number }[], minutes: number, tools: number) {
  const parsed = session([
    ...toolCalls(Array.from({ length: tools }, (): [string] => ['Bash'])),
    { type: 'meta', content: 'end', at: minutes * 60 },
  ]);
  parsed.metadata.gitDiff = { files: files.map((stats, i) => ({ path: `f${i}`, stats })) };
  return parsed;
}

const usage = (linesRead: number, reads: number) => ({ usage: { metadata: { total_lines_read: linesRead, read_operations: reads } } });

it('relates the worked example diff to the work spent, without a tip', () => {
  const metrics = processor.processWithExistingMetrics(
    withDiff([{ additions: 30, deletions: 5 }, { additions: 10, deletions: 0 }], 20, 12),
    usage(450, 6),
  );
  expect(metrics).toEqual({
    git_total_files_changed: 2,
    git_lines_added: 40,
    git_lines_removed: 5,
    git_lines_modified: 45,
    git_net_lines_changed: 35,
    git_lines_read_per_line_changed: 10,
    git_reads_per_file_changed: 3,
    git_lines_changed_per_minute: 2.25,
    git_lines_changed_per_tool_use: 3.75,
    total_lines_read: 450,
    metadata: { improvement_tips: [] },
  });
});

it('leaves out the ratios of files without line changes and of nothing read', () => {
  const metrics = processor.processWithExistingMetrics(withDiff([{}, { additions: 0, deletions: 0 }], 0, 3), {});
  expect(metrics).toEqual({
    git_total_files_changed: 2,
    git_lines_added: 0,
    git_lines_removed: 0,
    git_lines_modified: 0,
    git_net_lines_changed: 0,
    git_lines_changed_per_minute: 0,
    git_lines_changed_per_tool_use: 0,
    metadata: { improvement_tips: [] },
  });
});

it.each([
  [11, 4, 0.5, [
    'High read-to-change ratio - AI read lots of code for few changes. Be more specific about file locations.',
    'Multiple reads per file - AI struggled to find right code. Include function/class names.',
    'Low lines per tool - many tools for small changes. Consider consolidating requests.',
  ]],
  [4, 0, 6, ['Excellent navigation efficiency! AI found and modified code quickly.', 'Great tool efficiency - significant changes with minimal tool use.']],
  [0, 3, 0, []],
])('tips for %d lines read per change, %d reads per file, %d lines per tool', (perLine, perFile, perTool, tips) => {
  expect(processor.generateTips(perLine, perFile, perTool)).toEqual(tips);
});

it('gives zeros without git data', () => {
  expect(processor.processWithExistingMetrics(session([{ content: 'go' }]), {})).toMatchObject({
    git_total_files_changed: 0,
    metadata: { improvement_tips: [] },
  });
});
