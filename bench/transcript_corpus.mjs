// Canonical Claude Code transcripts for the browser benchmarks: a user question, a tool call, its
// result and an answer, repeated; tool results are padded so that a file reaches a wanted size.

const FILLER = 'export function step(value: number): number {\n  return value * 2 + 1; // keeps the compiler busy\n}\n';

function padded(bytes) {
  return FILLER.repeat(Math.ceil(bytes / FILLER.length)).slice(0, bytes);
}

/**
 * `count` lines of session `sessionId`; each tool result carries `toolResultBytes` of file text.
 * Assistant lines carry usage with a growing cached context, as long sessions do.
 */
export function transcript(sessionId, count, { toolResultBytes = 0 } = {}) {
  const start = Date.UTC(2026, 11, 1, 10);
  const lines = [];
  for (let n = 0; n < count; n += 1) {
    const timestamp = new Date(start + n * 1000).toISOString();
    const base = { uuid: `m-${n}`, timestamp, sessionId, provider: 'claude-code' };
    const usage = { input_tokens: 1000 + n, output_tokens: 50, cache_read_input_tokens: Math.min(190_000, 20 * n) };
    const kind = n % 4;
    if (kind === 0) lines.push({ ...base, type: 'user', message: { role: 'user', content: `Question ${n}: please look at **file ${n}.ts** and \`fix\` it` } });
    else if (kind === 1)
      lines.push({ ...base, type: 'assistant', message: { role: 'assistant', content: [{ type: 'tool_use', id: `t-${n}`, name: 'Read', input: { file_path: `/p/file${n}.ts` } }], usage } });
    else if (kind === 2)
      lines.push({ ...base, type: 'user', message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: `t-${n - 1}`, content: `line one\nline two of ${n}\n${padded(toolResultBytes)}` }] } });
    else lines.push({ ...base, type: 'assistant', message: { role: 'assistant', content: `Answer ${n}\n\n- point one\n- point two\n\n\`\`\`ts\nconst x = ${n};\n\`\`\`` }, usage });
  }
  return lines.map((line) => JSON.stringify(line)).join('\n') + '\n';
}

/** The tool-result padding that makes `count` lines about `megabytes` large. */
export function toolResultBytesFor(count, megabytes) {
  const bare = transcript('size', count).length;
  return Math.max(0, Math.round((megabytes * 1024 * 1024 - bare) / Math.ceil(count / 4)));
}

/** Runs in the page from its first script on: keeps every task over 50 ms with its start. */
export function watchLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
}

/** The longest task that started in [from, to) of the page's clock; 0 when none took 50 ms. */
export function longestTask(tasks, from = 0, to = Infinity) {
  return tasks.filter((task) => task.start >= from && task.start < to).reduce((longest, task) => Math.max(longest, task.duration), 0);
}

export const taskText = (ms) => (ms === 0 ? 'none over 50 ms' : `${ms.toFixed(0)} ms`);
