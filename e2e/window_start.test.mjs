// The real window under a virtual display, from the moment it maps: it is never a blank white page
// while its web process starts and draws the page, but the loading screen's colours at once, in the
// theme the user last chose.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { inFreshHome, onVirtualDisplay, windowEnv } from './window.mjs';

const WATCH_SECONDS = 8;

// The window's own colours before the page draws, as the window paints them.
const DARK = '#020617';
const LIGHT = '#dbeafe';

// The window's lower right corner (inside the main area once the page is drawn), sampled from the
// moment the window maps, with the program run beside the sampler on one virtual display.
async function cornerColours(binary, sampler, home) {
  const script = `"$0" & app=$!; "$1" Sessalink ${WATCH_SECONDS} 12 12; status=$?; kill $app; wait $app; exit $status`;
  const { code, output } = await onVirtualDisplay(['sh', '-c', script, binary, sampler], windowEnv(home));
  return { code, colours: output.match(/^#[0-9a-f]{6}$/gm) ?? [], output };
}


async function sampledColours(home) {
  const run = await cornerColours(process.env.SESSALINK_BINARY, process.env.SESSALINK_WINDOW_COLOURS, home);
  assert.equal(run.code, 0, run.output);
  assert.ok(run.colours.length > 0, `no colour sampled:\n${run.output}`);
  return run.colours;
}

// The corner's colours in a fresh home prepared by `prepare(home)`.
const startColours = (prepare = async () => {}) =>
  inFreshHome('sessalink-window-home-', async (home) => {
    await prepare(home);
    return sampledColours(home);
  });

// Once the page has asked for its own theme at start, asks for `theme` as a user's choice does.
const chooseTheme = (theme) => `
  for (let i = 0; i < 600 && !document.documentElement.hasAttribute('data-theme'); i++)
    await new Promise((done) => setTimeout(done, 50));
  const reply = await window.webkit.messageHandlers.sessalink.postMessage({
    cmd: 'plugin:window|set_theme',
    args: { theme: ${JSON.stringify(theme)} },
  });
  return typeof reply === 'string' ? reply : JSON.stringify(reply);
`;

const rememberTheme = (theme) => async (home) => {
  const folder = join(home, '.local/share/com.sessalink.desktop');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'window-theme'), theme);
};

// GTK reads the desktop's preference from its settings file when no settings daemon runs.
async function preferDarkDesktop(home) {
  const folder = join(home, '.config/gtk-3.0');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n');
}

// White or the toolkit's near-white window background: a page not drawn yet.
const blank = (colour) => [1, 3, 5].every((at) => parseInt(colour.slice(at, at + 2), 16) >= 0xf0);

// The first of the window's own two loading colours that shows.
const firstLoadingColour = (colours) => colours.find((colour) => colour === DARK || colour === LIGHT);

test('from the moment it maps, the window shows the loading colours, never a blank white', async () => {
  const colours = await startColours();
  assert.deepEqual([...new Set(colours.filter(blank))], [], `colours seen: ${[...new Set(colours)].join(' ')}`);
  assert.equal(firstLoadingColour(colours), LIGHT, 'a light desktop without a chosen theme starts light');
});

test('a desktop that prefers dark starts dark when no theme was chosen', async () => {
  const colours = await startColours(preferDarkDesktop);
  assert.equal(firstLoadingColour(colours), DARK, `colours seen: ${[...new Set(colours)].join(' ')}`);
});

test('a saved dark theme on a light desktop starts dark', async () => {
  const colours = await startColours(rememberTheme('dark'));
  assert.equal(firstLoadingColour(colours), DARK, `colours seen: ${[...new Set(colours)].join(' ')}`);
});

test('a saved light theme on a dark desktop starts light', async () => {
  const colours = await startColours(async (home) => {
    await preferDarkDesktop(home);
    await rememberTheme('light')(home);
  });
  assert.equal(firstLoadingColour(colours), LIGHT, `colours seen: ${[...new Set(colours)].join(' ')}`);
});

test('a theme chosen in the page is the first colour of the next start', async () => {
  await inFreshHome('sessalink-window-home-', async (home) => {
    const env = windowEnv(home, { SESSALINK_TEST_PROBE: chooseTheme('dark') });
    const { code, output } = await onVirtualDisplay([process.env.SESSALINK_BINARY], env);
    const result = /^Probe result: (.*)$/m.exec(output);
    assert.ok(code === 0 && result, `the window gave no probe result (exit ${code}):\n${output}`);
    assert.deepEqual(JSON.parse(result[1]), { ok: true, value: null });
    const next = await sampledColours(home);
    assert.equal(firstLoadingColour(next), DARK, `colours seen: ${[...new Set(next)].join(' ')}`);
  });
});
