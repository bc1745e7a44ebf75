// Opens a 10,000-message transcript in the Transcript tab of the real binary (browser mode, headless
// Chromium) and reports the time until the first message card is drawn, until the whole transcript
// is in (the header counts its messages), and the longest frame while the list is then scrolled to
// its end. With a size in MB, tool results are padded to make the file that large.
//   node bench/transcript_browser_bench.mjs <sessalink-desktop> [messages] [megabytes]
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { skipTour, startApp, startBrowser } from '../e2e/app.mjs';
import { toolResultBytesFor, transcript } from './transcript_corpus.mjs';

const binary = process.argv[2] ?? process.env.SESSALINK_BINARY;
const MESSAGES = Number(process.argv[3] ?? 10_000);
const MEGABYTES = process.argv[4] === undefined ? undefined : Number(process.argv[4]);
const SESSION = 'bench-10k';

// Runs in the page from its first script on: notes when the first card is in the document, and when
// the header counts the whole transcript's messages.
function watchFirstCard() {
  const check = () => {
    if (window.__firstCardMs === undefined && document.querySelector('[data-testid="message-card"]')) window.__firstCardMs = performance.now();
    if (window.__wholeMs === undefined && /[1-9]\d* msg/.test(document.querySelector('[data-testid="session-header"]')?.textContent ?? '')) window.__wholeMs = performance.now();
    if (window.__firstCardMs === undefined || window.__wholeMs === undefined) requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

// Scrolls the page's main area, where the list scrolls, a view at a time, one step per frame, and
// gives the longest frame.
async function scrollToEnd() {
  const area = document.querySelector('main');
  const frames = [];
  let last = await new Promise(requestAnimationFrame);
  while (area.scrollTop + area.clientHeight < area.scrollHeight - 1) {
    area.scrollTop += area.clientHeight;
    const now = await new Promise(requestAnimationFrame);
    frames.push(now - last);
    last = now;
  }
  return { longest: Math.max(...frames), frames: frames.length };
}

const app = await startApp(binary, {
  prepare: async (home) => {
    await mkdir(join(home, '.sessalink/fixtures'), { recursive: true });
    await writeFile(join(home, `.sessalink/fixtures/${SESSION}.jsonl`), transcript(SESSION, MESSAGES, { toolResultBytes: MEGABYTES ? toolResultBytesFor(MESSAGES, MEGABYTES) : 0 }));
  },
});
const browser = await startBrowser();
try {
  const now = Date.now();
  const reply = await app.invoke('execute_sql', {
    sql: `INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, session_start_time, created_at, uploaded_at)
          VALUES ('bench', 'claude-code', 'bench', ?, ?, ?, 1, ?, ?, ?)`,
    params: [SESSION, `${SESSION}.jsonl`, join(app.home, `.sessalink/fixtures/${SESSION}.jsonl`), now, now, now],
  });
  if (!reply.ok) throw new Error(reply.error);
  await browser.context.addInitScript(skipTour);
  await browser.context.addInitScript(watchFirstCard);
  const page = await browser.newPage();
  // A first visit loads the page's scripts into the cache, as a running application has them.
  const loaded = () => page.waitForFunction(() => window.__firstCardMs !== undefined && window.__wholeMs !== undefined, null, { timeout: 120_000 });
  await page.goto(app.url(`/sessions/${SESSION}`));
  await loaded();
  await page.goto('about:blank');
  await page.goto(app.url(`/sessions/${SESSION}`));
  await loaded();
  const { firstCardMs, wholeMs } = await page.evaluate(() => ({ firstCardMs: window.__firstCardMs, wholeMs: window.__wholeMs }));
  const cards = await page.getByTestId('message-card').count();
  const { longest, frames } = await page.evaluate(scrollToEnd);
  console.log(`${MESSAGES} messages${MEGABYTES ? ` (${MEGABYTES} MB)` : ''}: first card drawn ${firstCardMs.toFixed(0)} ms after navigation (${cards} cards in the page), whole transcript in ${wholeMs.toFixed(0)} ms`);
  console.log(`scrolled to the end in ${frames} frames; longest frame ${longest.toFixed(1)} ms`);
} finally {
  await browser.stop();
  await app.stop();
}
