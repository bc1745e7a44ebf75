// Opens one huge Claude Code session (made by the shared corpus generator, read in by the native
// scan) in the session page of the real binary (browser mode, headless Chromium) and reports when
// the header first counts its messages, and the longest main-thread task from the navigation until
// the transcript is in whole and validated. Targets: a count within 2 s, no task over 100 ms.
//   node bench/big_session_open_bench.mjs <sessalink-desktop> [megabytes, default 136]
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { skipTour, startApp, startBrowser } from '../e2e/app.mjs';
import { longestTask, taskText, watchLongTasks } from './transcript_corpus.mjs';

const binary = process.argv[2] ?? process.env.SESSALINK_BINARY;
const MEGABYTES = Number(process.argv[3] ?? 136);
const CORPUS = process.env.CLAUDE_CORPUS ?? new URL('../../shared/bench/claude_corpus.py', import.meta.url).pathname;
const WAIT_MS = 300_000;
const SETTLE_MS = 3000;

// Runs in the page from its first script on: notes each count that the header shows, with its time.
function watchCount() {
  window.__counts = [];
  const check = () => {
    const header = document.querySelector('[data-testid="session-header"]')?.textContent ?? '';
    const count = /(\d+) msg/.exec(header)?.[1];
    const last = window.__counts.at(-1);
    if (count !== undefined && count !== last?.count) window.__counts.push({ count, at: performance.now() });
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

// The transcript is in whole once its validation is in (the raw tab's title names the outcome), the
// header counts its messages as the parse did, and the list holds the whole timeline: the first
// view's hundred lines make no list this high.
const whole = () => {
  const title = document.querySelector('[data-tab="raw-jsonl"]')?.getAttribute('title') ?? '';
  const list = document.querySelector('[data-testid="message-list"]');
  const height = Math.max(list?.scrollHeight ?? 0, document.querySelector('main')?.scrollHeight ?? 0);
  return /\((Valid|Validation)/.test(title) && window.__counts.at(-1)?.count === window.__parsedCount && height > 100_000;
};

/** Loads the Sessions page afresh, lets it settle, and clicks the session's card; the page's clock at the click. */
async function openFromSessions(page, sessionId) {
  await page.goto('about:blank');
  await page.goto(app.url('/sessions'));
  const card = page.locator(`[data-testid="session-card"][data-session-id="${sessionId}"]`);
  await card.waitFor({ timeout: WAIT_MS });
  await page.waitForTimeout(SETTLE_MS);
  const opened = await page.evaluate(() => performance.now());
  await card.click();
  return opened;
}

const app = await startApp(binary, {
  prepare: async (home) => {
    execFileSync('python3', [CORPUS, '--home', home, '--small', '0', '--large', '0', '--huge-mb', String(MEGABYTES)], { stdio: 'inherit' });
    await mkdir(join(home, '.sessalink/providers'), { recursive: true });
    const claude = { enabled: true, homeDirectory: join(home, '.claude'), projectSelection: 'ALL', selectedProjects: [], lastScanned: null, syncMode: 'Nothing' };
    await writeFile(join(home, '.sessalink/providers/claude-code.json'), JSON.stringify(claude));
  },
});
const browser = await startBrowser();
try {
  const scan = await app.invoke('scan_historical_sessions', { providerId: 'claude-code' });
  if (!scan.ok) throw new Error(scan.error);
  let sessionId;
  for (const end = Date.now() + WAIT_MS; !sessionId && Date.now() < end; await new Promise((resolve) => setTimeout(resolve, 500))) {
    const rows = await app.invoke('execute_sql', { sql: "SELECT session_id FROM agent_sessions WHERE provider = 'claude-code'", params: [] });
    sessionId = rows.ok ? rows.value[0]?.session_id : undefined;
  }
  if (!sessionId) throw new Error('the scan stored no session');

  await browser.context.addInitScript(skipTour);
  await browser.context.addInitScript(watchLongTasks);
  await browser.context.addInitScript(watchCount);
  const page = await browser.newPage();
  // A first visit loads the page's scripts into the cache, as a running application has them.
  // It also finds the whole count: the last one, once no other followed for a while.
  await openFromSessions(page, sessionId);
  await page.waitForFunction(
    (settleMs) => {
      const last = window.__counts.at(-1);
      const title = document.querySelector('[data-tab="raw-jsonl"]')?.getAttribute('title') ?? '';
      return /\((Valid|Validation)/.test(title) && last && last.count !== '0' && performance.now() - last.at > settleMs;
    },
    SETTLE_MS,
    { timeout: WAIT_MS, polling: 100 },
  );
  const parsedCount = await page.evaluate(() => window.__counts.at(-1).count);
  await browser.context.addInitScript((count) => (window.__parsedCount = count), parsedCount);
  const opened = await openFromSessions(page, sessionId);
  await page.waitForFunction(whole, null, { timeout: WAIT_MS, polling: 100 });
  const { counts, tasks, end } = await page.evaluate(() => ({ counts: window.__counts, tasks: window.__longTasks, end: performance.now() }));
  const since = (at) => `${(at - opened).toFixed(0)} ms`;
  if (process.env.BENCH_TASKS) console.log(tasks.filter((task) => task.start >= opened).map((task) => `${since(task.start)}: ${task.duration} ms`).join(", "));
  const first = counts.find(({ count, at }) => at >= opened && count !== '0');
  const last = counts.at(-1);
  console.log(`${MEGABYTES} MB Claude Code session, opened from the Sessions page`);
  console.log(`first message count shown: ${first ? `${first.count} msg after ${since(first.at)}` : 'none'} (target: within 2000 ms)`);
  console.log(`whole count: ${last?.count} msg after ${since(last.at)}; validated after ${since(end)}`);
  console.log(`longest main-thread task from the click until then: ${taskText(longestTask(tasks, opened, end))} (target: none over 100 ms)`);
} finally {
  await browser.stop();
  await app.stop();
}
