// What the desktop window's tests share: the program's environment in a home of the test's own,
// and a run under a virtual display.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The program's environment with `home` as the user's home, its data and settings beneath it.
export function windowEnv(home, extra = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    ASAN_OPTIONS: 'detect_leaks=0',
    ...extra,
  };
  delete env.SESSALINK_SHELL;
  delete env.GTK_THEME;
  return env;
}

// `command` started under a virtual display of 1280×800, its output gathered as it comes.
export function startOnVirtualDisplay(command, env) {
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', ...command], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { child, output: '' };
  child.stdout.on('data', (chunk) => (run.output += chunk));
  child.stderr.on('data', (chunk) => (run.output += chunk));
  return run;
}

// `command` run to its end under a virtual display: its exit code and output.
export function onVirtualDisplay(command, env) {
  return new Promise((resolve, reject) => {
    const run = startOnVirtualDisplay(command, env);
    run.child.on('error', reject);
    run.child.on('exit', (code) => resolve({ code, output: run.output }));
  });
}

// Runs `body(home)` with a fresh home, removed afterwards. The window's web processes can still
// write their caches into it for a moment after the program ended, so the removal tries again.
export async function inFreshHome(prefix, body) {
  const home = await mkdtemp(join(tmpdir(), prefix));
  try {
    return await body(home);
  } finally {
    await rm(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}
