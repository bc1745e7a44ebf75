// The real binary in browser mode, driven through Chromium: start-up, a command round trip,
// pushed events, the theme across a reload, and the content security policy.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, startBrowser } from './app.mjs';

const LIGHT_LOADING_BACKGROUND = /rgb\(219, 234, 254\) 0%/;
const DARK_LOADING_BACKGROUND = /rgb\(2, 6, 23\) 0%/;

// Records what the loading layer looked like before the application script drew anything, and
// when it faded and went away.
function recordLoadingScreen() {
  const record = { seen: false, background: null, hiddenAt: null, removedAt: null };
  window.__loadingScreen = record;
  document.addEventListener('DOMContentLoaded', () => {
    const layer = document.getElementById('loading-screen');
    if (!layer) return;
    record.seen = true;
    record.background = getComputedStyle(layer).backgroundImage;
    new MutationObserver(() => {
      if (record.hiddenAt === null && layer.classList.contains('hidden')) record.hiddenAt = performance.now();
      if (record.removedAt === null && !layer.isConnected) record.removedAt = performance.now();
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
}

// Console lines that mean the page broke the security policy or failed outright.
function watchForFaults(page) {
  const faults = [];
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/i.test(message.text())) faults.push(message.text());
  });
  page.on('pageerror', (error) => faults.push(error.message));
  return faults;
}

function expectedAnswerText(reply) {
  return reply.ok ? JSON.stringify(reply.value ?? null, null, 2) : reply.error;
}

describe('browser mode', () => {
  let app;
  let browser;
  let page;
  let faults;

  before(async () => {
    app = await startApp(process.env.SESSALINK_BINARY);
    browser = await startBrowser();
    await browser.context.addInitScript(recordLoadingScreen);
    page = await browser.context.newPage();
    faults = watchForFaults(page);
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
  });

  test('serves the page under a strict policy, shows the loading screen, then the first view', async () => {
    // The window opens the page under this name; the routes must still find the first view.
    const response = await page.goto(app.url('/index.html'), { waitUntil: 'domcontentloaded' });
    const policy = response.headers()['content-security-policy'] ?? '';
    const scripts = /(?:^|;)\s*script-src([^;]*)/.exec(policy)?.[1] ?? '';
    assert.match(scripts, /'self'/, `policy: ${policy}`);
    assert.doesNotMatch(scripts, /'unsafe-inline'|'unsafe-eval'|\*/, `policy: ${policy}`);

    const answer = page.getByTestId('config-answer');
    await answer.waitFor({ timeout: 15_000 });
    await page.locator('#loading-screen').waitFor({ state: 'detached', timeout: 5_000 });

    const loading = await page.evaluate(() => window.__loadingScreen);
    assert.equal(loading.seen, true);
    assert.match(loading.background, LIGHT_LOADING_BACKGROUND);
    assert.ok(loading.removedAt - loading.hiddenAt >= 250, `faded for ${loading.removedAt - loading.hiddenAt} ms`);

    assert.equal(await page.getByRole('banner').getByText('Sessalink', { exact: true }).count(), 1);
    assert.equal(new URL(page.url()).hash, '', 'the token stays out of the address');
    assert.deepEqual(faults, []);
  });

  test('shows what the native side answers to the first command', async () => {
    const reply = await app.invoke('load_config_command');
    assert.equal(typeof reply.ok, 'boolean', `reply: ${JSON.stringify(reply)}`);

    await page.getByRole('button', { name: 'Read again' }).click();

    const answer = page.getByTestId('config-answer');
    await answer.and(page.locator(`[data-kind="${reply.ok ? 'value' : 'error'}"]`)).waitFor();
    assert.equal(await answer.textContent(), expectedAnswerText(reply));
  });

  test('lists an event pushed through the native emitter', async () => {
    const reply = await app.invoke('plugin:test|emit', { event: 'session-updated', payload: 'e2e-session' });
    assert.deepEqual(reply, { ok: true, value: null });

    await page.getByTestId('event-list').getByText('session-updated "e2e-session"').waitFor({ timeout: 10_000 });
  });

  test('lists config-changed when the account settings file changes', async () => {
    const dataFolder = join(app.home, '.sessalink');
    await mkdir(dataFolder, { recursive: true });
    await writeFile(join(dataFolder, 'config.json'), JSON.stringify({ username: 'e2e' }));

    await page.getByTestId('event-list').getByText('config-changed null').first().waitFor({ timeout: 10_000 });
  });

  test('keeps the dark theme across a reload, dark from the loading screen on, on any route path', async () => {
    await page.getByRole('button', { name: 'Switch to dark mode' }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'sessalink-dark');

    await page.goto(app.url('/sessions/not-a-session'), { waitUntil: 'domcontentloaded' });
    await page.getByRole('button', { name: 'Switch to light mode' }).waitFor({ timeout: 15_000 });

    const loading = await page.evaluate(() => window.__loadingScreen);
    assert.match(loading.background, DARK_LOADING_BACKGROUND);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'sessalink-dark');
    assert.deepEqual(faults, []);
  });
});
