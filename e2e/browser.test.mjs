// The real binary in browser mode, driven through Chromium: start-up under the security policy,
// the loading screen, the frame with its routes and sidebar, the account in the header, the tour
// and the theme across a reload.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openFresh, saveScreenshot, SCREEN_SIZES, startApp, startBrowser, until, writeAccount } from './app.mjs';

const TOUR_STEP_COUNT = 15;

const LIGHT_LOADING_BACKGROUND = /rgb\(219, 234, 254\) 0%/;
const DARK_LOADING_BACKGROUND = /rgb\(2, 6, 23\) 0%/;

// The theme's background gradient as the style sheet gives it, without stops.
const LIGHT_APP_BACKGROUND = /^linear-gradient\(135deg, rgb\(219, 234, 254\), /;
const DARK_APP_BACKGROUND = /^linear-gradient\(135deg, rgb\(2, 6, 23\), /;

// The background drawn near the window's lower right corner: that of the first element there,
// from the top, with a background of its own.
function cornerBackground() {
  for (let at = document.elementFromPoint(innerWidth - 12, innerHeight - 12); at; at = at.parentElement) {
    const style = getComputedStyle(at);
    if (style.backgroundImage !== 'none') return style.backgroundImage;
    if (style.backgroundColor !== 'rgba(0, 0, 0, 0)') return style.backgroundColor;
  }
  return 'none';
}

// Records what the loading layer looked like before the application script drew anything, when
// it faded and went away, and when the layout and the tour first showed.
function recordStartUp() {
  const record = { seen: false, background: null, hiddenAt: null, removedAt: null, layoutAt: null, tourAt: null };
  window.__startUp = record;
  document.addEventListener('DOMContentLoaded', () => {
    const layer = document.getElementById('loading-screen');
    record.seen = Boolean(layer);
    if (layer) record.background = getComputedStyle(layer).backgroundImage;
    new MutationObserver(() => {
      const now = performance.now();
      if (layer && record.hiddenAt === null && layer.classList.contains('hidden')) record.hiddenAt = now;
      if (layer && record.removedAt === null && !layer.isConnected) record.removedAt = now;
      if (record.layoutAt === null && document.querySelector('header')) record.layoutAt = now;
      if (record.tourAt === null && document.querySelector('[data-testid="tour"]')) record.tourAt = now;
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

const PROVIDER_CONFIG = { enabled: true, homeDirectory: '~/.claude', projectSelection: 'ALL', selectedProjects: [], lastScanned: null, syncMode: 'Nothing' };

// Claude Code enabled with an existing home; the other providers keep their defaults (disabled).
async function claudeInstalled(home) {
  await mkdir(join(home, '.claude'), { recursive: true });
  await mkdir(join(home, '.sessalink/providers'), { recursive: true });
  await writeFile(join(home, '.sessalink/providers/claude-code.json'), JSON.stringify(PROVIDER_CONFIG));
}

describe('browser mode', () => {
  let app;
  let browser;
  let page;
  let faults;

  before(async () => {
    app = await startApp(process.env.SESSALINK_BINARY, { prepare: claudeInstalled });
    browser = await startBrowser();
    await browser.context.addInitScript(recordStartUp);
    page = await browser.newPage();
    faults = watchForFaults(page);
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
  });

  const tour = () => page.getByTestId('tour').getByRole('dialog');
  const startUp = () => page.evaluate(() => window.__startUp);

  test('serves the page under a strict policy, fades the loading screen, then opens the tour a second after the layout', async () => {
    // The window opens the page under this name; the routes must still find the first view.
    const response = await page.goto(app.url('/index.html'), { waitUntil: 'domcontentloaded' });
    const policy = response.headers()['content-security-policy'] ?? '';
    const scripts = /(?:^|;)\s*script-src([^;]*)/.exec(policy)?.[1] ?? '';
    assert.match(scripts, /'self'/, `policy: ${policy}`);
    assert.doesNotMatch(scripts, /'unsafe-inline'|'unsafe-eval'|\*/, `policy: ${policy}`);
    // Images may also come from https addresses (the account's picture), and from nowhere else.
    const images = /(?:^|;)\s*img-src([^;]*)/.exec(policy)?.[1] ?? '';
    assert.deepEqual(images.trim().split(/\s+/), ["'self'", 'data:', 'blob:', 'https:'], `policy: ${policy}`);

    await page.getByRole('heading', { name: 'Dashboard' }).waitFor({ timeout: 15_000 });
    await page.locator('#loading-screen').waitFor({ state: 'detached' });
    await tour().filter({ hasText: 'Welcome to Sessalink!' }).waitFor();

    const record = await startUp();
    assert.equal(record.seen, true);
    assert.match(record.background, LIGHT_LOADING_BACKGROUND);
    assert.ok(record.removedAt - record.hiddenAt >= 250, `faded for ${record.removedAt - record.hiddenAt} ms`);
    const tourDelay = record.tourAt - record.layoutAt;
    assert.ok(tourDelay >= 900, `the tour opened ${tourDelay} ms after the layout`);
    assert.equal(new URL(page.url()).hash, '', 'the token stays out of the address');
    assert.equal(new URL(page.url()).pathname, '/');
    await saveScreenshot(page, 'tour-welcome-light');
    assert.deepEqual(faults, []);
  });

  test('"Skip Tour" keeps the tour away after a reload; "Take a tour" starts it again and walks the provider page', async () => {
    await tour().getByRole('button', { name: 'Skip Tour' }).click();
    // The page's timers run on a clock driven from here: the tour's start-up delay passes at once.
    await page.clock.install();
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor({ timeout: 15_000 });
    await page.clock.runFor(5_000);
    assert.equal(await page.getByTestId('tour').count(), 0);

    page.warnings.length = 0;
    await page.getByRole('button', { name: 'Take a tour' }).click();
    await tour().filter({ hasText: 'Welcome to Sessalink!' }).waitFor();
    await tour().getByRole('button', { name: 'Next (Step 1 of 15)' }).click();
    await tour().filter({ hasText: 'Active Providers' }).waitFor();
    await tour().getByRole('button', { name: 'Next (Step 2 of 15)' }).click();
    await tour().getByRole('button', { name: 'Next (Step 3 of 15)' }).click();

    for (const [step, title] of [[4, 'Home Directory'], [5, 'Enable Provider'], [6, 'File Watching'], [7, 'Provider Logs']]) {
      await tour().filter({ hasText: title }).waitFor();
      assert.equal(new URL(page.url()).pathname, '/provider/claude-code');
      await tour().getByRole('button', { name: `Next (Step ${step} of 15)` }).click();
    }
    await tour().filter({ hasText: 'Click Next to view all your tracked AI coding sessions.' }).waitFor();
    assert.deepEqual(page.warnings.filter((text) => text === 'Tour target not found, advancing step'), []);

    await page.keyboard.press('Escape');
    await page.getByTestId('tour').waitFor({ state: 'detached' });
  });

  test('shows "Login" signed out, the account after config.json changes, and signs out', async () => {
    const header = page.getByRole('banner');
    await header.getByRole('button', { name: 'Login' }).waitFor();

    // The policy lets the picture be fetched; the address cannot be reached, so the letter stands in.
    const avatarUrl = 'https://avatars.invalid/ann.png';
    await writeAccount(app.home, { apiKey: 'e2e-key', username: 'ann', serverUrl: 'https://service.invalid', avatarUrl });
    await header.getByText('@ann').waitFor({ timeout: 10_000 });
    assert.equal(await header.getByText('ann', { exact: true }).count(), 1);
    await header.getByText('A', { exact: true }).waitFor();
    assert.equal(await header.getByRole('img', { name: 'ann' }).count(), 0);
    assert.deepEqual(faults.filter((text) => text.includes(avatarUrl)), []);
    await saveScreenshot(page, 'header-avatar-letter-light');
    assert.equal(await page.getByRole('button', { name: 'Visit Sessalink' }).count(), 1);

    await header.getByRole('button', { name: 'Logout' }).click();
    await header.getByRole('button', { name: 'Login' }).waitFor({ timeout: 10_000 });
    assert.equal(await header.getByText('@ann').count(), 0);
  });

  test('leaves an unknown path with the frame and an empty main area', async () => {
    await page.goto(app.url('/nowhere'));
    await page.getByRole('banner').waitFor({ timeout: 15_000 });
    assert.equal((await page.getByRole('main').innerText()).trim(), '');
  });

  test('navigates from every sidebar item and marks it active', async () => {
    const nav = page.getByRole('navigation', { name: 'Main' });
    // The label is the item's last line (provider items start with their mark).
    const current = nav.locator('[aria-current="page"]');
    // Waits for the item to be marked, then checks that it is the only one.
    const expectActive = async (label) => {
      await current.filter({ hasText: label }).waitFor();
      const labels = (await current.allInnerTexts()).map((text) => text.trim().split('\n').at(-1));
      assert.deepEqual(labels, [label]);
    };
    const items = [
      ['Dashboard', '/'],
      ['All Sessions', '/sessions'],
      ['Projects', '/projects'],
      ['Upload Queue', '/upload-queue'],
      ['Settings', '/settings'],
    ];
    for (const [label, path] of items) {
      await nav.getByRole('link', { name: label, exact: true }).click();
      await page.waitForURL((url) => url.pathname + url.search === path);
      await expectActive(label);
    }

    // Claude Code is installed and enabled: its sessions. Codex is disabled: its settings page.
    const claude = nav.locator('[data-provider="claude-code"]');
    await claude.and(page.locator('[data-available="true"]')).waitFor();
    await claude.getByRole('link').click();
    await page.waitForURL((url) => url.pathname + url.search === '/sessions?provider=claude-code');
    await expectActive('Claude Code');

    const codex = nav.locator('[data-provider="codex"]');
    await codex.and(page.locator('[data-available="false"]')).waitFor();
    await codex.getByRole('link').click();
    await page.waitForURL((url) => url.pathname === '/provider/codex');
    await expectActive('OpenAI Codex');
    assert.equal(await codex.getByRole('button', { name: 'OpenAI Codex settings' }).isVisible(), true);
  });

  test('keeps the dark theme across a reload, dark from the loading screen on', async () => {
    await page.goto(app.url('/'));
    await page.getByRole('button', { name: 'Switch to dark mode' }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'sessalink-dark');

    await page.goto(app.url('/sessions/not-a-session'), { waitUntil: 'domcontentloaded' });
    await page.getByRole('button', { name: 'Switch to light mode' }).waitFor({ timeout: 15_000 });

    assert.match((await startUp()).background, DARK_LOADING_BACKGROUND);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'sessalink-dark');
    assert.deepEqual(faults, []);
  });

  test('steps 12 and 13 of the tour stand clear of the card they explain', async () => {
    const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    const own = page.viewportSize();
    try {
      for (const size of SCREEN_SIZES) {
        await page.setViewportSize(size);
        for (const [index, path, target] of [[12, '/settings', 'ai-processing'], [13, '/', 'sync-status-card']]) {
          const state = { hasCompletedTour: false, isTourRunning: true, currentStepIndex: index };
          await page.evaluate((value) => window.localStorage.setItem('sessalink-onboarding-storage', JSON.stringify({ state: value, version: 0 })), state);
          await openFresh(page, app.url(path));
          await tour().getByRole('button', { name: `Next (Step ${index + 1} of ${TOUR_STEP_COUNT})` }).waitFor();
          await page.locator('#loading-screen').waitFor({ state: 'detached' });
          const card = page.locator(`[data-tour="${target}"]`);
          // The card finds its place once the page has settled and, when it must, scrolled.
          await until(async () => !overlaps(await tour().boundingBox(), await card.boundingBox()), 15_000);
          await saveScreenshot(page, `tour-step-${index}-${size.width}x${size.height}`);
        }
      }
    } finally {
      await page.setViewportSize(own);
      await page.keyboard.press('Escape');
    }
  });

  test('while the database still opens, the window keeps the loading colours after the loading screen goes', async () => {
    await page.goto(app.url('/'), { waitUntil: 'domcontentloaded' }); // the page's storage holds the theme
    // The open is held, as on a busy machine, until the loading screen has gone.
    const held = [];
    const release = () => held.splice(0).forEach((resolve) => resolve());
    await page.route('**/ipc', async (route) => {
      if (route.request().postDataJSON()?.cmd === 'plugin:sql|load') await new Promise((resolve) => held.push(resolve));
      await route.fallback().catch(() => {}); // the page may have moved on meanwhile
    });
    const own = page.viewportSize();
    try {
      for (const size of SCREEN_SIZES) {
        await page.setViewportSize(size);
        for (const [theme, loading] of [['light', LIGHT_APP_BACKGROUND], ['dark', DARK_APP_BACKGROUND]]) {
          await page.evaluate((name) => window.localStorage.setItem('theme', `sessalink-${name}`), theme);
          await openFresh(page, app.url('/'));
          await page.getByText('Initializing database...').waitFor();
          await page.locator('#loading-screen').waitFor({ state: 'detached' });
          assert.match(await page.evaluate(cornerBackground), loading, `${theme} at ${size.width}×${size.height}`);
          await saveScreenshot(page, `start-up-gate-${theme}-${size.width}x${size.height}`);
          release();
          await page.getByRole('banner').waitFor();
        }
      }
    } finally {
      release();
      await page.unroute('**/ipc');
      await page.setViewportSize(own);
    }
  });

  test('saves the Dashboard frame in both themes', async () => {
    for (const theme of ['light', 'dark']) {
      await page.evaluate((name) => window.localStorage.setItem('theme', `sessalink-${name}`), theme);
      await openFresh(page, app.url('/'));
      await page.getByRole('heading', { name: 'Dashboard' }).waitFor({ timeout: 15_000 });
      await page.locator('#loading-screen').waitFor({ state: 'detached' });
      await saveScreenshot(page, `dashboard-${theme}`);
    }
  });
});

// A new user's home: no assistant installed, no provider enabled.
describe('the tour on a fresh home', () => {
  let app;
  let browser;
  let page;

  before(async () => {
    app = await startApp(process.env.SESSALINK_BINARY);
    browser = await startBrowser();
    page = await browser.newPage();
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
  });

  const tour = () => page.getByTestId('tour').getByRole('dialog');
  const primaryButton = (index) => tour().getByRole('button', { name: index === TOUR_STEP_COUNT - 1 ? 'Finish' : `Next (Step ${index + 1} of ${TOUR_STEP_COUNT})` });

  test('opened without its token, the page says to open the printed address', async () => {
    const bare = await browser.newPage();
    await bare.goto(app.base);
    const notice = bare.getByRole('alert');
    await notice.filter({ hasText: 'Access Token Missing' }).waitFor({ timeout: 15_000 });
    const text = await notice.innerText();
    assert.ok(text.includes(`Sessalink is running at ${app.base}#token=…`), text);
    await bare.close();
  });

  for (const [width, height, theme] of [[1024, 700, 'light'], [1280, 800, 'dark']]) {
    test(`walks every step with its card inside a ${width}×${height} window (${theme})`, async () => {
      await page.setViewportSize({ width, height });
      // The stored theme and a tour never taken, as a new user's first start.
      await openFresh(page, app.url('/'));
      await page.evaluate((name) => {
        window.localStorage.removeItem('sessalink-onboarding-storage');
        window.localStorage.setItem('theme', `sessalink-${name}`);
      }, theme);
      await openFresh(page, app.url('/'));
      await page.getByText('Enable one of these providers to begin:').waitFor({ timeout: 15_000 });
      page.warnings.length = 0;

      for (let index = 0; index < TOUR_STEP_COUNT; index += 1) {
        await primaryButton(index).waitFor({ timeout: 5_000 });
        const card = await tour().boundingBox();
        const inside = card.x >= 0 && card.y >= 0 && card.x + card.width <= width && card.y + card.height <= height;
        assert.ok(inside, `step ${index} at ${JSON.stringify(card)}`);
        if ([2, 13, 14].includes(index)) await saveScreenshot(page, `tour-step-${index}-${theme}`);
        await primaryButton(index).click();
      }
      await page.getByTestId('tour').waitFor({ state: 'detached' });
      assert.deepEqual(page.warnings.filter((text) => text === 'Tour target not found, advancing step'), []);
    });
  }
});
