// 300 freshly scanned Claude Code sessions (10 KB to 2 MB each) get their core metrics computed by
// the page's engine after their "session-updated" events settle, in the real binary (browser mode,
// headless Chromium). Reports the longest task while the engine works, and the time of five sidebar
// navigations made meanwhile (click to the next page's heading).
//   node bench/bulk_metrics_bench.mjs <sessalink-desktop> [sessions]
// The binary must come from a build with tests (build/debug, or release with -DBUILD_TESTING=ON):
// the events are pushed through plugin:test|emit, which other builds leave out.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { skipTour, startApp, startBrowser } from '../e2e/app.mjs';
import { insertSessions, sessionRow, sql } from '../e2e/sessionFixtures.mjs';
import { longestTask, taskText, transcript, watchLongTasks } from './transcript_corpus.mjs';

const binary = process.argv[2] ?? process.env.SESSALINK_BINARY;
const COUNT = Number(process.argv[3] ?? 300);
const NAVIGATIONS = [
  ['Projects', 'Projects'],
  ['All Sessions', 'Sessions'],
  ['Dashboard', 'Dashboard'],
  ['Projects', 'Projects'],
  ['All Sessions', 'Sessions'],
];

// Session n grows geometrically from about 10 KB to about 2 MB, as a history of many small sessions and a few long ones.
const sessionBytes = (n) => 10_240 * Math.pow(200, n / Math.max(1, COUNT - 1));
const ids = Array.from({ length: COUNT }, (_, n) => `bulk-${n}`);
const files = ids.map((id, n) => transcript(id, 40, { toolResultBytes: Math.round(sessionBytes(n) / 10) }));

// Clicks a sidebar link and waits, a frame at a time, for the page's heading; gives the milliseconds.
async function navigate([label, heading]) {
  const link = [...document.querySelectorAll('nav a')].find((element) => element.textContent.trim() === label);
  const started = performance.now();
  link.click();
  for (;;) {
    await new Promise(requestAnimationFrame);
    if ([...document.querySelectorAll('main h1')].some((element) => element.textContent.trim() === heading)) return performance.now() - started;
  }
}

const completed = async (app) => Number((await sql(app, "SELECT count(*) AS n FROM agent_sessions WHERE core_metrics_status = 'completed'"))[0].n);

const app = await startApp(binary, {
  prepare: async (home) => {
    await mkdir(join(home, '.sessalink/fixtures'), { recursive: true });
    await Promise.all(ids.map((id, n) => writeFile(join(home, `.sessalink/fixtures/${id}.jsonl`), files[n])));
  },
});
const browser = await startBrowser();
try {
  await insertSessions(app, ids.map((id, n) => sessionRow(id, { file_path: join(app.home, `.sessalink/fixtures/${id}.jsonl`), file_size: files[n].length })));
  await browser.context.addInitScript(skipTour);
  await browser.context.addInitScript(watchLongTasks);
  const page = await browser.newPage();
  await page.goto(app.url('/'));
  await page.getByText('Welcome to Sessalink Desktop Manager').waitFor({ timeout: 60_000 });

  for (const id of ids) {
    const reply = await app.invoke('plugin:test|emit', { event: 'session-updated', payload: id });
    if (!reply.ok) throw new Error(reply.error);
  }
  const emitted = await page.evaluate(() => performance.now());
  while ((await completed(app)) === 0) await new Promise((resolve) => setTimeout(resolve, 50));
  const started = Date.now();
  const times = [];
  for (const target of NAVIGATIONS) {
    times.push(await page.evaluate(navigate, target));
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  const duringNavigations = await completed(app);
  while ((await completed(app)) < COUNT) await new Promise((resolve) => setTimeout(resolve, 100));
  const processingMs = Date.now() - started;
  const tasks = await page.evaluate(() => window.__longTasks);
  const totalMb = files.reduce((sum, file) => sum + file.length, 0) / 1024 / 1024;
  console.log(`${COUNT} sessions, ${totalMb.toFixed(0)} MB: the last metrics row ${processingMs} ms after the first`);
  console.log(`navigations while ${duringNavigations} of ${COUNT} were done: ${times.map((ms) => ms.toFixed(0)).join(', ')} ms (target < 300 ms each)`);
  console.log(`longest task while the engine worked: ${taskText(longestTask(tasks, emitted))} (target <= 100 ms)`);
} finally {
  await browser.stop();
  await app.stop();
}
