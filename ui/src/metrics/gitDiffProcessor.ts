// Relates the code a session changed, as its git diff shows it, to the work the assistant spent.

import type { ParsedSession } from '../transcript/parsedSession';
import { isRecord } from '../transcript/jsonLines';
import { BaseMetricProcessor, twoDecimals, type Metrics } from './metricProcessor';

export interface GitDiffFile {
  path: string;
  stats: { additions?: number; deletions?: number };
}

export interface GitDiffData {
  files: GitDiffFile[];
}

/** The `metrics` of the other families by name; only `usage` is read. */
export type ExistingMetrics = Partial<Record<'performance' | 'usage' | 'error' | 'engagement' | 'quality', Metrics>>;

const number = (value: unknown) => (typeof value === 'number' ? value : 0);

function usageCount(existing: ExistingMetrics, key: string): number {
  const metadata = existing.usage?.metadata;
  return isRecord(metadata) ? number(metadata[key]) : 0;
}

function toolCount(session: ParsedSession): number {
  return session.messages.reduce((total, message) => {
    const { hasToolUses, toolCount: count } = message.metadata;
    return hasToolUses === true || number(count) > 0 ? total + number(count) : total;
  }, 0);
}

export class GitDiffMetricProcessor extends BaseMetricProcessor {
  readonly name = 'git-diff';
  readonly metricType = 'git-diff';

  process(session: ParsedSession): Metrics {
    return this.processWithExistingMetrics(session, {});
  }

  processWithExistingMetrics(session: ParsedSession, existing: ExistingMetrics): Metrics {
    const diff = session.metadata.gitDiff as Partial<GitDiffData> | undefined;
    const files = Array.isArray(diff?.files) ? diff.files : undefined;
    if (!files) {
      return {
        git_total_files_changed: 0,
        git_lines_added: 0,
        git_lines_removed: 0,
        git_lines_modified: 0,
        git_net_lines_changed: 0,
        metadata: { improvement_tips: [] },
      };
    }
    const added = files.reduce((total, file) => total + number(file.stats?.additions), 0);
    const removed = files.reduce((total, file) => total + number(file.stats?.deletions), 0);
    const modified = added + removed;
    const linesRead = usageCount(existing, 'total_lines_read');
    const tools = toolCount(session);
    const minutes = session.duration / 60000;
    const perLineChanged = modified > 0 ? twoDecimals(linesRead / modified) : 0;
    const perFile = files.length > 0 ? twoDecimals(usageCount(existing, 'read_operations') / files.length) : 0;
    const perTool = tools > 0 ? twoDecimals(modified / tools) : 0;
    const metrics: Metrics = {
      git_total_files_changed: files.length,
      git_lines_added: added,
      git_lines_removed: removed,
      git_lines_modified: modified,
      git_net_lines_changed: added - removed,
      git_lines_changed_per_minute: session.duration > 0 ? twoDecimals(modified / minutes) : 0,
      git_lines_changed_per_tool_use: perTool,
      metadata: { improvement_tips: this.generateTips(perLineChanged, perFile, perTool) },
    };
    // A ratio of 0 and no lines read are left out, so that they are stored as NULL.
    if (perLineChanged !== 0) metrics.git_lines_read_per_line_changed = perLineChanged;
    if (perFile !== 0) metrics.git_reads_per_file_changed = perFile;
    if (linesRead !== 0) metrics.total_lines_read = linesRead;
    return metrics;
  }

  generateTips(linesReadPerChange: number, readsPerFile: number, linesPerTool: number): string[] {
    const tips: string[] = [];
    if (linesReadPerChange > 10) {
      tips.push('High read-to-change ratio - AI read lots of code for few changes. Be more specific about file locations.');
    } else if (linesReadPerChange > 0 && linesReadPerChange < 5) {
      tips.push('Excellent navigation efficiency! AI found and modified code quickly.');
    }
    if (readsPerFile > 3) tips.push('Multiple reads per file - AI struggled to find right code. Include function/class names.');
    if (linesPerTool > 0 && linesPerTool < 1) {
      tips.push('Low lines per tool - many tools for small changes. Consider consolidating requests.');
    } else if (linesPerTool > 5) {
      tips.push('Great tool efficiency - significant changes with minimal tool use.');
    }
    return tips;
  }
}
