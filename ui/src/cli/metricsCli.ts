// metrics <file.jsonl> <providerId> [gitdiff.json]: prints the metrics row of a canonical
// transcript as one JSON object. The git diff file is the list of FileDiff records that the
// session's git diff command gives.

import { gitDiffDataFrom, type FileDiffStats } from '../metrics/gitDiffData';
import { buildMetricsRow } from '../metrics/metricsRow';
import { ProcessorRegistry } from '../metrics/providerProcessors';
import type { CliIo } from './cliIo';

const USAGE = 'usage: metrics <file.jsonl> <providerId> [gitdiff.json]';

function sessionIdOf(file: string): string {
  const name = file.split(/[/\\]/).pop() ?? file;
  return name.replace(/\.jsonl$/, '');
}

export async function main(args: string[], io: CliIo): Promise<number> {
  const [file, providerId, gitDiffFile] = args;
  if (!file || !providerId || args.length > 3) {
    io.err(USAGE);
    return 2;
  }
  const processor = new ProcessorRegistry().getProcessor(providerId);
  if (!processor) {
    io.err(`No processor found for provider: ${providerId}`);
    return 1;
  }
  try {
    const content = await io.readFile(file);
    const fileDiffs = gitDiffFile ? (JSON.parse(await io.readFile(gitDiffFile)) as FileDiffStats[]) : [];
    const sessionId = sessionIdOf(file);
    const context = {
      sessionId,
      tenantId: 'local',
      userId: 'local',
      provider: providerId,
      gitDiffData: gitDiffDataFrom(fileDiffs),
    };
    const results = processor.processMetrics(content, context);
    const { id: _id, timestamp: _timestamp, created_at: _createdAt, ...row } = buildMetricsRow(sessionId, providerId, results);
    io.out(JSON.stringify(row));
    return 0;
  } catch (error) {
    io.err(error instanceof Error ? error.message : String(error));
    return 1;
  }
}
