// Runs one of the command-line tools of src/cli/ with node, loading the page's own TypeScript
// modules through Vite's module runner (no build step, nothing compiled twice).
//   node scripts/run-ts.mjs src/cli/<tool>.ts <arguments…>
import { readFile } from 'node:fs/promises';
import { runnerImport } from 'vite';

const [entry, ...args] = process.argv.slice(2);
const { module } = await runnerImport(entry, { configFile: false, logLevel: 'silent' });
const code = await module.main(args, {
  readFile: (path) => readFile(path, 'utf8'),
  out: (text) => process.stdout.write(`${text}\n`),
  err: (text) => process.stderr.write(`${text}\n`),
});
// The runner's environment keeps the event loop alive for a while; the output is written.
process.exit(code);
