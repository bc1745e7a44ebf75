// validate <file.jsonl>: prints the validation report of a canonical transcript as JSON; the exit
// code is 1 when the report has errors.

import { validateTranscriptText } from '../transcript/validator';
import type { CliIo } from './cliIo';

export async function main(args: string[], io: CliIo): Promise<number> {
  if (args.length !== 1) {
    io.err('usage: validate <file.jsonl>');
    return 2;
  }
  try {
    const report = validateTranscriptText(await io.readFile(args[0]));
    io.out(JSON.stringify(report));
    return report.valid ? 0 : 1;
  } catch (error) {
    io.err(error instanceof Error ? error.message : String(error));
    return 1;
  }
}
