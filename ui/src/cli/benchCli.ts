// bench:metrics [file.jsonl] [providerId]: times the parse and metrics of a canonical transcript
// (a 20 MB synthetic one without a file), best of five runs.

import { measure, syntheticTranscript } from '../../bench/metrics.bench';
import type { CliIo } from './cliIo';

export async function main(args: string[], io: CliIo): Promise<number> {
  const [file, provider = 'claude-code'] = args;
  const content = file ? await io.readFile(file) : syntheticTranscript(20 * 1024 * 1024);
  const runs = Array.from({ length: 5 }, () => measure(content, provider));
  io.out(JSON.stringify({ bytes: content.length, bestMs: Math.round(Math.min(...runs)), runsMs: runs.map(Math.round) }));
  return 0;
}
