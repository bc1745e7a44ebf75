// Browser benchmark of the Sessions page over 10,000 sessions: the time from navigation to the
// first cards, and the longest frame while the list loads more as it scrolls.
// Run: SESSALINK_BINARY=build/release/sessalink-desktop node bench/sessions_page.mjs [sessions]
import { startAppAndPage } from '../e2e/app.mjs';
import { insertSessions, sessionRow } from '../e2e/sessionFixtures.mjs';

const COUNT = Number(process.argv[2] ?? 10_000);
const LOADS = 10;

const { app, page, stop } = await startAppAndPage();
try {
  const now = Date.now();
  await insertSessions(app, Array.from({ length: COUNT }, (_, index) => sessionRow(`bench-${index}`, { session_end_time: now - (index + 1) * 60_000 })));

  // A first visit warms the page's files, as a running window has them.
  await page.goto(app.url('/'));
  await page.getByText('Welcome to Sessalink Desktop Manager').waitFor({ timeout: 30_000 });

  const started = Date.now();
  await page.goto(app.url('/sessions'));
  await page.getByTestId('session-card').first().waitFor({ timeout: 60_000 });
  const firstCards = Date.now() - started;

  // Frames are measured in the page: the gap between animation frames while 50 more cards are drawn.
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (time) => {
      window.__frames.push(time - last);
      last = time;
      window.__frameLoop = requestAnimationFrame(tick);
    };
    window.__frameLoop = requestAnimationFrame(tick);
  });
  for (let load = 1; load <= LOADS; load += 1) {
    await page.getByTestId('load-more').scrollIntoViewIfNeeded();
    await page.waitForFunction((count) => document.querySelectorAll('[data-testid="session-card"]').length >= count, 50 * (load + 1));
  }
  const frames = await page.evaluate(() => {
    cancelAnimationFrame(window.__frameLoop);
    return window.__frames;
  });
  const longest = Math.max(...frames);
  console.log(`sessions: ${COUNT}`);
  console.log(`navigation to first cards: ${firstCards} ms (target < 1000 ms)`);
  console.log(`longest frame while loading ${LOADS} x 50 more: ${longest.toFixed(1)} ms over ${frames.length} frames (target <= 100 ms)`);
} finally {
  await stop();
}
