// Starts the real application in browser mode under a throw-away home folder, and Chromium.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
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

/** Runs the binary with SESSALINK_SHELL=browser until `stop()`; resolves once it printed its address. */
export async function startApp(binary) {
  if (!binary) throw new Error('SESSALINK_BINARY names no binary');
  const home = await mkdtemp(join(tmpdir(), 'sessalink-e2e-home-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    SESSALINK_SHELL: 'browser',
    SESSALINK_BRIDGE_PORT: '0',
    // Lets a test push an event through the real emitter (plugin:test|emit).
    SESSALINK_TEST_EMIT: '1',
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
  return {
    context,
    async stop() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
