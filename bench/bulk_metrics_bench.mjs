// 300 freshly scanned Claude Code sessions (10 KB to 2 MB each) get their core metrics computed by
// the page's engine after their "session-updated" events settle, in the real binary (browser mode,
// headless Chromium). Reports the longest task while the engine works, and the time of five sidebar
// navigations made meanwhile (click to the next page's heading).
//   node bench/bulk_metrics_bench.mjs <sessalink-desktop> [sessions]
// The binary must come from a build with tests (build/debug, or release with -DBUILD_TESTING=ON):
// the events are pushed through plugin:test|emit, which other builds leave out.
// With --corpus, the generated Claude Code corpus of ../shared/bench/claude_corpus.py (about 1 GB,
// made into the folder given, or into $TMPDIR/sessalink-claude-corpus, once; the working folders its
// sessions name are made, as the scan imports only sessions whose folder exists) is scanned with the
// page open instead; reports the seconds from the scan's reply to the last metrics row, MB/s, the
// longest task meanwhile and five navigations' times (sessions whose metrics fail are counted out
// once no row has come for a minute); then the same sessions through "Process All → Core Metrics
// Only" on the Sessions page: its seconds, MB/s and longest task.
//   node bench/bulk_metrics_bench.mjs <sessalink-desktop> --corpus[=<folder>]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { mkdir, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { skipTour, startApp, startBrowser } from '../e2e/app.mjs';
import { insertSessions, sessionRow, sql } from '../e2e/sessionFixtures.mjs';
import { longestTask, taskText, transcript, watchLongTasks } from './transcript_corpus.mjs';

const binary = process.argv[2] ?? process.env.SESSALINK_BINARY;
const corpusArgument = process.argv.slice(3).find((argument) => argument.startsWith('--corpus'));
const COUNT = corpusArgument ? 0 : Number(process.argv[3] ?? 300);
const NAVIGATIONS = [
  ['Projects', 'Projects'],
  ['All Sessions', 'Sessions'],
  ['Dashboard', 'Dashboard'],
  ['Projects', 'Projects'],
  ['All Sessions', 'Sessions'],
];
const CORPUS_GENERATOR = join(dirname(fileURLToPath(import.meta.url)), '../../shared/bench/claude_corpus.py');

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

// A session whose metrics fail gets no row: the wait ends once no row has come for this long.
const STALLED_MS = 60_000;

/** Waits until `total` sessions have their metrics, or none has come for STALLED_MS; gives how many have them. */
async function allCompleted(app, total) {
  let done = await completed(app);
  for (let changed = Date.now(); done < total && Date.now() - changed < STALLED_MS; ) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = await completed(app);
    if (now !== done) changed = Date.now();
    done = now;
  }
  return done;
}

async function navigationsWhileWorking(app, page, total) {
  while ((await completed(app)) === 0) await new Promise((resolve) => setTimeout(resolve, 50));
  const times = [];
  for (const target of NAVIGATIONS) {
    times.push(await page.evaluate(navigate, target));
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  const done = await completed(app);
  return `navigations while ${done} of ${total} were done: ${times.map((ms) => ms.toFixed(0)).join(', ')} ms (target < 300 ms each)`;
}

/**
 * Makes the working folders the corpus's sessions name (under /home/dev/work): a session whose
 * project folder does not exist is not imported.
 */
function makeProjectFolders(claudeHome) {
  const projects = join(claudeHome, 'projects');
  for (const project of readdirSync(projects)) {
    const [file] = readdirSync(join(projects, project)).filter((name) => name.endsWith('.jsonl'));
    const cwd = /"cwd":"([^"]+)"/.exec(readFileSync(join(projects, project, file), 'utf8').slice(0, 65_536))?.[1];
    if (cwd) mkdirSync(cwd, { recursive: true });
  }
}

/** The corpus's home folder, generated on first use (deterministic: the same files every time). */
function corpusHome() {
  const folder = corpusArgument.includes('=') ? corpusArgument.slice(corpusArgument.indexOf('=') + 1) : join(tmpdir(), 'sessalink-claude-corpus');
  if (!existsSync(join(folder, '.claude/projects'))) execFileSync('python3', [CORPUS_GENERATOR, '--home', folder], { stdio: 'inherit' });
  return folder;
}

function folderBytes(folder) {
  return readdirSync(folder, { recursive: true })
    .map((entry) => statSync(join(folder, entry)))
    .reduce((sum, stats) => sum + (stats.isFile() ? stats.size : 0), 0);
}

/** "Process All → Core Metrics Only" on the Sessions page over every session, their rows cleared first. */
async function processAllRun(app, page, total) {
  await sql(app, 'DELETE FROM session_metrics');
  await sql(app, "UPDATE agent_sessions SET core_metrics_status = 'pending'");
  await page.goto(app.url('/sessions'));
  await page.getByRole('button', { name: 'Process All' }).waitFor({ timeout: 60_000 });
  // The count comes with the first cards; the whole list a moment later, and the run takes what is loaded.
  await page.getByText(`${total} sessions found`).waitFor({ timeout: 60_000 });
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await page.getByRole('button', { name: 'Process All' }).click();
  const from = await page.evaluate(() => performance.now());
  const started = Date.now();
  await page.getByRole('dialog').getByText('Core Metrics Only').click();
  await page.getByText('Bulk core metrics complete!').waitFor({ timeout: 600_000 });
  const seconds = (Date.now() - started) / 1000;
  const [{ bytes, done }] = await sql(app, "SELECT sum(file_size) AS bytes, count(*) AS done FROM agent_sessions WHERE core_metrics_status = 'completed'");
  const tasks = await page.evaluate(() => window.__longTasks);
  console.log(`Process All → Core Metrics Only: ${done} of ${total} sessions in ${seconds.toFixed(1)} s (${(Number(bytes) / 1e6 / seconds).toFixed(0)} MB/s)`);
  console.log(`longest task while it ran: ${taskText(longestTask(tasks, from))} (target <= 100 ms)`);
}

async function corpusRun() {
  const claudeHome = join(corpusHome(), '.claude');
  const megabytes = folderBytes(claudeHome) / 1e6;
  makeProjectFolders(claudeHome);
  const app = await startApp(binary, {
    prepare: async (home) => {
      await mkdir(join(home, '.sessalink/providers'), { recursive: true });
      await symlink(claudeHome, join(home, '.claude'));
      const settings = { enabled: true, homeDirectory: '~/.claude', projectSelection: 'ALL', selectedProjects: [], lastScanned: null, syncMode: 'Nothing' };
      await writeFile(join(home, '.sessalink/providers/claude-code.json'), JSON.stringify(settings));
    },
  });
  const browser = await startBrowser();
  try {
    await browser.context.addInitScript(skipTour);
    await browser.context.addInitScript(watchLongTasks);
    const page = await browser.newPage();
    await page.goto(app.url('/'));
    await page.getByText('Welcome to Sessalink Desktop Manager').waitFor({ timeout: 60_000 });
    const scanStarted = Date.now();
    const scan = await app.invoke('scan_historical_sessions', { providerId: 'claude-code' });
    if (!scan.ok) throw new Error(scan.error);
    const replied = Date.now();
    const repliedOnPage = await page.evaluate(() => performance.now());
    // The watcher, started with the provider enabled, saves some of the sessions itself: the scan's reply lists only the others.
    const total = Number((await sql(app, 'SELECT count(*) AS n FROM agent_sessions'))[0].n);
    console.log(`scan: ${total} sessions, ${megabytes.toFixed(0)} MB in ${((replied - scanStarted) / 1000).toFixed(1)} s`);
    const navigations = await navigationsWhileWorking(app, page, total);
    const done = await allCompleted(app, total);
    if (done < total) {
      const missing = await sql(app, "SELECT file_size FROM agent_sessions WHERE core_metrics_status IS NOT 'completed'");
      console.log(`${total - done} sessions got no metrics row (${missing.map((row) => (Number(row.file_size) / 1e6).toFixed(0)).join(', ')} MB)`);
    }
    const [rows] = await sql(
      app,
      "SELECT min(core_metrics_processed_at) AS first, max(core_metrics_processed_at) AS last, sum(file_size) AS bytes FROM agent_sessions WHERE core_metrics_status = 'completed'",
    );
    const seconds = (Number(rows.last) - replied) / 1000;
    const working = (Number(rows.last) - Number(rows.first)) / 1000;
    const tasks = await page.evaluate(() => window.__longTasks);
    console.log(`all metrics ${seconds.toFixed(1)} s after the scan's reply (target 20 s, 10 of them the quiet period)`);
    console.log(`${(Number(rows.bytes) / 1e6 / working).toFixed(0)} MB/s from the first metrics row to the last (${working.toFixed(1)} s)`);
    console.log(navigations);
    console.log(`longest task after the scan's reply: ${taskText(longestTask(tasks, repliedOnPage))} (target <= 100 ms)`);
    await processAllRun(app, page, total);
  } finally {
    await browser.stop();
    await app.stop();
  }
}

if (corpusArgument) {
  await corpusRun();
  process.exit(0);
}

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
  const navigations = await navigationsWhileWorking(app, page, COUNT);
  while ((await completed(app)) < COUNT) await new Promise((resolve) => setTimeout(resolve, 100));
  const processingMs = Date.now() - started;
  const tasks = await page.evaluate(() => window.__longTasks);
  const totalMb = files.reduce((sum, file) => sum + file.length, 0) / 1024 / 1024;
  console.log(`${COUNT} sessions, ${totalMb.toFixed(0)} MB: the last metrics row ${processingMs} ms after the first`);
  console.log(navigations);
  console.log(`longest task while the engine worked: ${taskText(longestTask(tasks, emitted))} (target <= 100 ms)`);
} finally {
  await browser.stop();
  await app.stop();
}
