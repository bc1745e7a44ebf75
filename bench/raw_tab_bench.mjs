// Opens a large transcript (default 30 MB, 3,000 messages) in the Raw JSONL tab of the real binary
// (browser mode, headless Chromium): the time until the first raw line and the validation report are
// drawn, the longest task while both load, and the longest task and frame while the raw view is
// scrolled to its end.
//   node bench/raw_tab_bench.mjs <sessalink-desktop> [messages] [megabytes]
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { skipTour, startApp, startBrowser } from '../e2e/app.mjs';
import { longestTask, taskText, toolResultBytesFor, transcript, watchLongTasks } from './transcript_corpus.mjs';

const binary = process.argv[2] ?? process.env.SESSALINK_BINARY;
const MESSAGES = Number(process.argv[3] ?? 3_000);
const MEGABYTES = Number(process.argv[4] ?? 30);
const SESSION = 'bench-raw';

// Runs in the page from its first script on: opens the Raw tab as soon as it is there and notes when
// its first line and the validation report are in the document.
function openRawTab() {
  const check = () => {
    document.querySelector('[data-tab="raw-jsonl"][aria-selected="false"]')?.click();
    const view = document.querySelector('[data-testid="raw-view"]');
    if (window.__firstLineMs === undefined && view?.textContent) window.__firstLineMs = performance.now();
    if (window.__reportMs === undefined && document.querySelector('[data-testid="raw-tab"] [data-testid="validation-report"]')) window.__reportMs = performance.now();
    if (window.__firstLineMs === undefined || window.__reportMs === undefined) requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

// Scrolls the raw view a view at a time, one step per frame; gives its clock span and longest frame.
async function scrollToEnd() {
  const view = document.querySelector('[data-testid="raw-view"]');
  const from = performance.now();
  let last = await new Promise(requestAnimationFrame);
  let longest = 0;
  let frames = 0;
  while (view.scrollTop + view.clientHeight < view.scrollHeight - 1) {
    view.scrollTop += view.clientHeight;
    const now = await new Promise(requestAnimationFrame);
    longest = Math.max(longest, now - last);
    frames += 1;
    last = now;
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
  return { from, to: performance.now(), longest, frames };
}

const text = transcript(SESSION, MESSAGES, { toolResultBytes: toolResultBytesFor(MESSAGES, MEGABYTES) });
const app = await startApp(binary, {
  prepare: async (home) => {
    await mkdir(join(home, '.sessalink/fixtures'), { recursive: true });
    await writeFile(join(home, `.sessalink/fixtures/${SESSION}.jsonl`), text);
  },
});
const browser = await startBrowser();
try {
  const now = Date.now();
  const reply = await app.invoke('execute_sql', {
    sql: `INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, session_start_time, created_at, uploaded_at)
          VALUES ('bench', 'claude-code', 'bench', ?, ?, ?, ?, ?, ?, ?)`,
    params: [SESSION, `${SESSION}.jsonl`, join(app.home, `.sessalink/fixtures/${SESSION}.jsonl`), text.length, now, now, now],
  });
  if (!reply.ok) throw new Error(reply.error);
  await browser.context.addInitScript(skipTour);
  await browser.context.addInitScript(watchLongTasks);
  await browser.context.addInitScript(openRawTab);
  const page = await browser.newPage();
  const loaded = () => page.waitForFunction(() => window.__firstLineMs !== undefined && window.__reportMs !== undefined, null, { timeout: 300_000 });
  // A first visit loads the page's scripts into the cache, as a running application has them.
  await page.goto(app.url(`/sessions/${SESSION}`));
  await loaded();
  await page.goto('about:blank');
  await page.goto(app.url(`/sessions/${SESSION}`));
  await loaded();
  const { firstLineMs, reportMs } = await page.evaluate(() => ({ firstLineMs: window.__firstLineMs, reportMs: window.__reportMs }));
  const scroll = await page.evaluate(scrollToEnd);
  const tasks = await page.evaluate(() => window.__longTasks);
  console.log(`${MESSAGES} messages, ${(text.length / 1024 / 1024).toFixed(1)} MB`);
  console.log(`first raw line ${firstLineMs.toFixed(0)} ms, validation report ${reportMs.toFixed(0)} ms after navigation (targets < 1000, < 2000 ms)`);
  console.log(`longest task while loading: ${taskText(longestTask(tasks, 0, scroll.from))} (target <= 100 ms)`);
  console.log(`scrolled to the end in ${scroll.frames} frames: longest task ${taskText(longestTask(tasks, scroll.from, scroll.to))}, longest frame ${scroll.longest.toFixed(1)} ms`);
} finally {
  await browser.stop();
  await app.stop();
}
