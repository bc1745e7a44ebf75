/* global bench -- the name the benchmark bundle takes in the page */
// Times the parse and metrics of a 20 MB canonical transcript in headless Chromium (Debian's
// /usr/bin/chromium through the browser tests' playwright-core): npm run --silent bench:chromium
import { build } from 'vite';
import { chromium } from '../../e2e/node_modules/playwright-core/index.mjs';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const outDir = mkdtempSync(join(tmpdir(), 'metrics-bench-'));
await build({ configFile: false, logLevel: 'silent', root: fileURLToPath(new URL('..', import.meta.url)),
  build: { outDir, emptyOutDir: true, minify: true,
    lib: { entry: fileURLToPath(new URL('./metrics.bench.ts', import.meta.url)), formats: ['iife'], name: 'bench', fileName: () => 'bench.js' } } });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--headless=new'] });
const page = await browser.newPage();
await page.setContent('<html><body></body></html>');
await page.addScriptTag({ content: readFileSync(`${outDir}/bench.js`, 'utf8') });
const runs = await page.evaluate(() => { const t = bench.syntheticTranscript(20 * 1024 * 1024); return Array.from({ length: 5 }, () => bench.measure(t)); });
console.log(JSON.stringify({ chromiumBestMs: Math.round(Math.min(...runs)), runs: runs.map(Math.round) }));
await browser.close();
rmSync(outDir, { recursive: true, force: true });
