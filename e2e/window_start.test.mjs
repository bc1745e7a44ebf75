// The real window under a virtual display, from the moment it maps: it is never a blank white page
// while its web process starts and draws the page, but the loading screen's colours at once.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

const WATCH_SECONDS = 8;

// The window's lower right corner (inside the main area once the page is drawn), sampled from the
// moment the window maps, with the program run beside the sampler on one virtual display.
function cornerColours(binary, sampler) {
  return new Promise((resolve, reject) => {
    const script = `"$0" & app=$!; "$1" Sessalink ${WATCH_SECONDS} 12 12; status=$?; kill $app; wait $app; exit $status`;
    const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' };
    delete env.SESSALINK_SHELL;
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', 'sh', '-c', script, binary, sampler], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, colours: output.match(/^#[0-9a-f]{6}$/gm) ?? [], output }));
  });
}

// White or the toolkit's near-white window background: a page not drawn yet.
const blank = (colour) => [1, 3, 5].every((at) => parseInt(colour.slice(at, at + 2), 16) >= 0xf0);

test('from the moment it maps, the window shows the loading colours, never a blank white', async () => {
  const home = await mkdtemp(join(tmpdir(), 'sessalink-window-home-'));
  const saved = process.env.HOME;
  process.env.HOME = home;
  try {
    const { code, colours, output } = await cornerColours(process.env.SESSALINK_BINARY, process.env.SESSALINK_WINDOW_COLOURS);
    assert.equal(code, 0, output);
    assert.ok(colours.length > 0, `no colour sampled:\n${output}`);
    assert.deepEqual([...new Set(colours.filter(blank))], [], `colours seen: ${[...new Set(colours)].join(' ')}`);
  } finally {
    process.env.HOME = saved;
    await rm(home, { recursive: true, force: true });
  }
});
