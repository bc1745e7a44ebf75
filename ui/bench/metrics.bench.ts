// Parses a canonical transcript and computes its metrics, as the page does after a change.
//   npm run --silent bench:metrics -- <file.jsonl> [providerId]
// Without a file, a 20 MB transcript of Claude Code's shape is made in memory.

import { ProcessorRegistry } from '../src/metrics/providerProcessors';

export function syntheticTranscript(bytes: number): string {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const at = new Date(Date.UTC(2026, 11, 1, 10) + i * 1500).toISOString();
    const base = { timestamp: at, sessionId: 'bench', provider: 'claude-code', cwd: '/work/app', requestId: `r${i >> 2}` };
    const line =
      i % 4 === 0
        ? { uuid: `u${i}`, type: 'user', ...base, message: { role: 'user', content: `Fix the parser in src/parser${i}.ts line ${i}` } }
        : i % 4 === 1
          ? { uuid: `u${i}`, type: 'assistant', ...base, message: { role: 'assistant', content: [{ type: 'text', text: 'Reading the file.' }, { type: 'tool_use', id: `t${i}`, name: 'Read', input: { file_path: `/work/app/src/parser${i}.ts` } }], usage: { input_tokens: 1200, output_tokens: 80, cache_read_input_tokens: 30000 } } }
          : i % 4 === 2
            ? { uuid: `u${i}`, type: 'user', ...base, message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: `t${i - 1}`, content: 'const x = 1;\n'.repeat(400) }] } }
            : { uuid: `u${i}`, type: 'assistant', ...base, message: { role: 'assistant', content: 'Done: the parser now handles it. You are right!', usage: { input_tokens: 1300, output_tokens: 200 } } };
    const text = JSON.stringify(line);
    lines.push(text);
    size += text.length + 1;
  }
  return lines.join('\n');
}

export function measure(content: string, provider = 'claude-code'): number {
  const processor = new ProcessorRegistry().getProcessor(provider)!;
  const context = { sessionId: 'bench', tenantId: 'local', userId: 'local', provider };
  const started = performance.now();
  processor.processMetrics(content, context);
  return performance.now() - started;
}
