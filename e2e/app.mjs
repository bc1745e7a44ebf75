// Starts the real application in browser mode under a throw-away home folder, and Chromium.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const ADDRESS_LINE = /Sessalink is running at (http:\/\/127\.0\.0\.1:\d+\/)#token=(\S+)/;
const START_TIMEOUT_MS = 60_000;

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Runs the binary with SESSALINK_SHELL=browser until `stop()`; resolves once it printed its address.
 * `prepare(home)` may lay files into the temporary home before the application starts; `env` adds
 * variables to the application's environment.
 */
export async function startApp(binary, { prepare, env: extraEnv = {} } = {}) {
  if (!binary) throw new Error('SESSALINK_BINARY names no binary');
  const home = await mkdtemp(join(tmpdir(), 'sessalink-e2e-home-'));
  await prepare?.(home);
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    SESSALINK_SHELL: 'browser',
    SESSALINK_BRIDGE_PORT: '0',
    // Lets a test push an event through the real emitter (plugin:test|emit).
    SESSALINK_TEST_EMIT: '1',
    // Secrets stay in the process: test machines have no Secret Service.
    SESSALINK_TEST_CREDENTIALS: 'memory',
    ...extraEnv,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.SESSALINK_BRIDGE_TOKEN;

  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const collect = (chunk) => (output += chunk.toString());
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);

  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address line within ${START_TIMEOUT_MS} ms:\n${output}`)), START_TIMEOUT_MS);
    const check = () => {
      const match = ADDRESS_LINE.exec(output);
      if (!match) return;
      clearTimeout(timer);
      resolve({ base: match[1], token: match[2] });
    };
    child.stdout.on('data', check);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the app exited (${code ?? signal}) before printing its address:\n${output}`));
    });
  });

  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    ...address,
    home,
    pid: child.pid,
    url: (path = '/') => `${new URL(path, address.base)}#token=${address.token}`,
    output: () => output,
    /** Sends one command straight to the bridge, as the page does. */
    async invoke(cmd, args = {}) {
      const response = await fetch(new URL('/ipc', address.base), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${address.token}` },
        body: JSON.stringify({ cmd, args }),
      });
      return response.json();
    },
    /** Sends the signal and resolves with how the process ended and how long that took, in ms. */
    async interrupt(signal = 'SIGINT') {
      const started = performance.now();
      child.kill(signal);
      const code = await exited;
      return { code, ms: performance.now() - started };
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exited;
        clearTimeout(killer);
      }
      await rm(home, { recursive: true, force: true });
    },
  };
}

/** A fresh Chromium profile with a light system colour preference. */
export async function startBrowser() {
  const profile = await mkdtemp(join(tmpdir(), 'sessalink-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.SESSALINK_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    colorScheme: 'light',
  });
  // One generous deadline for every wait on a page: a busy machine is slow, and a wait that is met
  // costs only its own time.
  context.setDefaultTimeout(30_000);
  return {
    context,
    /** A page whose console warnings are collected, for the messages the page logs. */
    async newPage() {
      const page = await context.newPage();
      page.warnings = [];
      page.on('console', (message) => message.type() === 'warning' && page.warnings.push(message.text()));
      return page;
    },
    async stop() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Saves a picture of the page into the build folder (SESSALINK_SCREENSHOT_DIR), when one is named. */
export async function saveScreenshot(page, name) {
  const folder = process.env.SESSALINK_SCREENSHOT_DIR;
  if (!folder) return;
  await mkdir(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

/** Writes the account settings file as the sign-in would. */
export async function writeAccount(home, account) {
  const folder = join(home, '.sessalink');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'config.json'), JSON.stringify(account));
}

/** A finished tour, so that it does not cover the page a test looks at. */
export function skipTour() {
  window.localStorage.setItem(
    'sessalink-onboarding-storage',
    JSON.stringify({ state: { hasCompletedTour: true, isTourRunning: false, currentStepIndex: 0 }, version: 0 }),
  );
}

/** Loads the address as a new document, even when only its fragment differs from the current one. */
export async function openFresh(page, url) {
  await page.goto('about:blank');
  await page.goto(url);
}

/** The window sizes the pages are looked at in. */
export const SCREEN_SIZES = [
  { width: 1024, height: 700 },
  { width: 1280, height: 800 },
];

/**
 * Opens the path afresh in the light and the dark theme, at each of the screen sizes, and saves a
 * picture of each; the page keeps its own size afterwards.
 */
export async function eachTheme(page, app, path, ready, name) {
  const own = page.viewportSize();
  try {
    for (const size of SCREEN_SIZES) {
      await page.setViewportSize(size);
      for (const theme of ['light', 'dark']) {
        await page.evaluate((value) => window.localStorage.setItem('theme', `sessalink-${value}`), theme);
        await openFresh(page, app.url(path));
        await ready();
        await page.locator('#loading-screen').waitFor({ state: 'detached' });
        await saveScreenshot(page, `${name}-${theme}-${size.width}x${size.height}`);
      }
    }
  } finally {
    if (own) await page.setViewportSize(own);
  }
  await page.evaluate(() => window.localStorage.setItem('theme', 'sessalink-light'));
}

/** The application and a Chromium page on it with the tour finished; `stop()` ends both. */
export async function startAppAndPage(prepare) {
  const app = await startApp(process.env.SESSALINK_BINARY, { prepare });
  const browser = await startBrowser();
  await browser.context.addInitScript(skipTour);
  const page = await browser.newPage();
  return { app, page, stop: async () => { await browser.stop(); await app.stop(); } };
}

/** Polls `check` every `interval` ms until it holds. */
export async function until(check, timeout = 10_000, interval = 100) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`not reached within ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// The `skip` option of a suite that reads the shared real fixtures at `folder`: skipped when they
// are absent, except under CI=true, where their absence fails the run instead of passing unseen.
export function skipWithoutRealFixtures(folder) {
  if (existsSync(folder)) return false;
  if (process.env.CI === 'true') throw new Error(`the shared real fixtures are absent: ${folder}`);
  return 'the shared fixtures are absent';
}
