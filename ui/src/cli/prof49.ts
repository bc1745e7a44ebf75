import { readFileSync } from 'node:fs';
import { ProcessorRegistry } from '../metrics/providerProcessors';
import { nonBlankLines } from '../transcript/jsonLines';
import type { CliIo } from './cliIo';
export async function main(args: string[], io: CliIo): Promise<number> {
  const processor = new ProcessorRegistry().getProcessor('claude-code')!;
  const text = readFileSync(args[0], 'utf8');
  for (let round = 0; round < Number(args[1] ?? 1); round++) {
    const t0 = performance.now();
    const reading = processor.reading();
    for (let at = 0; at < text.length; ) { const end = text.indexOf('\n', at + 65536); const stop = end < 0 ? text.length : end + 1; for (const l of nonBlankLines(text.slice(at, stop))) reading.add(l); at = stop; }
    const t1 = performance.now();
    const session = reading.session();
    processor.measure(session, { sessionId: 'x', tenantId: 'local', userId: 'local', provider: 'claude-code' });
    io.out(`read+parse ${(t1 - t0).toFixed(0)} ms, measure ${(performance.now() - t1).toFixed(0)} ms`);
  }
  return 0;
}
