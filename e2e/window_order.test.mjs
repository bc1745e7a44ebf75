// The desktop window under a virtual display and browser mode hand the page the same replies and
// events, with their members in the order the native side wrote them; a burst of events reaches the
// window's page whole and in order.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startApp } from './app.mjs';
import { inFreshHome, onVirtualDisplay, windowEnv } from './window.mjs';

const DECLARED_CONFIG_START = ['apiKey', 'serverUrl', 'username'];
const DECLARED_PROGRESS = ['provider', 'phase', 'current', 'total', 'message'];

// Runs in the window's page: one reply and one event as the transport delivers them (as JSON text,
// or as a value the way the window once delivered them).
const PROBE = `
  const read = (delivered) => (typeof delivered === 'string' ? JSON.parse(delivered) : delivered);
  const post = (cmd, args) => window.webkit.messageHandlers.sessalink.postMessage({ cmd, args }).then(read);
  const payloads = [];
  const deliver = window.__sessalinkEmit;
  window.__sessalinkEmit = (event, payload) => {
    if (event === 'rescan-progress') payloads.push(payload);
    deliver(event, payload);
  };
  const config = await post('load_config_command', {});
  await post('scan_historical_sessions', { providerId: 'claude-code' });
  for (let i = 0; i < 50 && payloads.length === 0; i++) await new Promise((done) => setTimeout(done, 100));
  return JSON.stringify({
    config: Object.keys(config.value),
    progress: payloads.length ? Object.keys(read(payloads[0])) : null,
  });
`;

// What `probe` returns, run in the window's page.
async function inWindow(probe, extraEnv = {}) {
  return inFreshHome('sessalink-window-home-', async (home) => {
    const env = windowEnv(home, { SESSALINK_TEST_PROBE: probe, ...extraEnv });
    const { code, output } = await onVirtualDisplay([process.env.SESSALINK_BINARY], env);
    const result = /^Probe result: (.*)$/m.exec(output);
    assert.ok(code === 0 && result, `the window gave no probe result (exit ${code}):\n${output}`);
    return JSON.parse(result[1]);
  });
}

// The first rescan-progress payload on the event stream, while `trigger` runs.
async function firstProgressEvent(app, trigger) {
  const controller = new AbortController();
  const response = await fetch(new URL(`/events?token=${app.token}`, app.base), { signal: controller.signal });
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  await trigger();
  let buffered = '';
  try {
    for (;;) {
      const { value, done } = await reader.read();
      assert.ok(!done, 'the event stream ended before a rescan-progress event');
      buffered += value;
      for (const line of buffered.split('\n')) {
        if (!line.startsWith('data: ')) continue;
        const message = JSON.parse(line.slice(6));
        if (message.event === 'rescan-progress') return message.payload;
      }
    }
  } finally {
    controller.abort();
  }
}

async function browserView(binary) {
  const app = await startApp(binary);
  try {
    const config = await app.invoke('load_config_command');
    const progress = await firstProgressEvent(app, () => app.invoke('scan_historical_sessions', { providerId: 'claude-code' }));
    return { config: Object.keys(config.value), progress: Object.keys(progress) };
  } finally {
    await app.stop();
  }
}

test('the window keeps the members of replies and events in the native order, as browser mode does', async () => {
  const binary = process.env.SESSALINK_BINARY;
  const browser = await browserView(binary);
  assert.deepEqual(browser.config.slice(0, 3), DECLARED_CONFIG_START);
  assert.deepEqual(browser.progress, DECLARED_PROGRESS);

  assert.deepEqual(await inWindow(PROBE), browser);
});

// Runs in the window's page: emits a burst through the real emitter and gives the order it arrived in.
const BURST = 300;
const BURST_PROBE = `
  const arrived = [];
  const deliver = window.__sessalinkEmit;
  window.__sessalinkEmit = (event, payload) => {
    if (event === 'session-updated') arrived.push(JSON.parse(payload));
    deliver(event, payload);
  };
  const post = (cmd, args) => window.webkit.messageHandlers.sessalink.postMessage({ cmd, args });
  await Promise.all(Array.from({ length: ${BURST} }, (_, current) =>
    post('plugin:test|emit', { event: 'session-updated', payload: \`session-\${current}\` })));
  for (let i = 0; i < 300 && arrived.length < ${BURST}; i++) await new Promise((done) => setTimeout(done, 100));
  return JSON.stringify(arrived);
`;

test("a burst of events reaches the window's page whole and in order", async () => {
  const arrived = await inWindow(BURST_PROBE, { SESSALINK_TEST_EMIT: '1' });
  assert.deepEqual(arrived, Array.from({ length: BURST }, (_, current) => `session-${current}`));
});
