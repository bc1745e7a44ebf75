// The window's calls over app://localhost/ipc, the way the page calls the browser bridge: a metrics
// worker reads its transcripts itself, none reaches the page's thread, and only the app's own page
// may call.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { until } from './app.mjs';
import { inFreshHome, onVirtualDisplay, startOnVirtualDisplay, windowEnv } from './window.mjs';

const line = (uuid, type, content, seconds, usage) =>
  JSON.stringify({
    uuid,
    timestamp: new Date(Date.UTC(2026, 11, 1, 10, 0, seconds)).toISOString(),
    type,
    sessionId: 's',
    message: { role: type, content, ...(usage ? { usage } : {}) },
  });
const TRANSCRIPT = [
  line('u1', 'user', 'Please add a parser for the config file', 0),
  line('a1', 'assistant', [{ type: 'tool_use', id: 't1', name: 'Read', input: { file_path: '/p/config.ts' } }], 20, { input_tokens: 1200, output_tokens: 80 }),
  line('r1', 'user', [{ type: 'tool_result', tool_use_id: 't1', content: 'export const config = {}' }], 21),
  line('a2', 'assistant', 'Done: the parser is in place.', 90, { input_tokens: 1700, output_tokens: 40 }),
].join('\n');

// One session read alone (get_session_content), two read together (get_session_contents): their
// updates come in one task, so the first one's row is read while the others wait for theirs.
const SESSIONS = ['alone', 'pair-1', 'pair-2'];

// Runs in the window's page once it shows: the three sessions' metrics computed by the engine, and
// every command the page's own thread sent meanwhile, by message or by fetch.
const metricsProbe = (fixtures) => `
  const until = async (what, check) => {
    for (const deadline = Date.now() + 120000; Date.now() < deadline; await new Promise((done) => setTimeout(done, 100)))
      if (await check()) return;
    throw new Error('timed out waiting for ' + what);
  };
  const handler = window.webkit.messageHandlers.sessalink;
  const post = handler.postMessage.bind(handler);
  const call = async (cmd, args) => {
    const reply = JSON.parse(await post({ cmd, args }));
    if (!reply.ok) throw new Error(cmd + ': ' + reply.error);
    return reply.value;
  };
  await until('the page', () => !document.getElementById('loading-screen') && document.querySelector('main'));

  const posted = new Set();
  const fetched = new Set();
  handler.postMessage = (message) => {
    posted.add(message.cmd);
    return post(message);
  };
  const fetchInPage = window.fetch;
  window.fetch = (input, init) => {
    fetched.add(init?.body ? JSON.parse(init.body).cmd : String(input));
    return fetchInPage(input, init);
  };

  const now = Date.now();
  for (const id of ${JSON.stringify(SESSIONS)})
    await call('execute_sql', {
      sql: "INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, session_start_time, core_metrics_status, processing_status, created_at, uploaded_at) VALUES (?, 'claude-code', 'demo', ?, ?, ?, 1, ?, 'pending', 'pending', ?, ?)",
      params: ['row-' + id, id, id + '.jsonl', ${JSON.stringify(fixtures)} + '/' + id + '.jsonl', now, now, now],
    });
  for (const id of ${JSON.stringify(SESSIONS)}) window.__sessalinkEmit('session-updated', JSON.stringify(id));
  const completed = () =>
    call('execute_sql', { sql: "SELECT session_id FROM agent_sessions WHERE core_metrics_status = 'completed' ORDER BY session_id", params: [] });
  await until('the metrics', async () => (await completed()).length === ${SESSIONS.length});
  const measured = await call('execute_sql', { sql: 'SELECT session_id FROM session_metrics ORDER BY session_id', params: [] });
  return JSON.stringify({
    completed: (await completed()).map((row) => row.session_id),
    measured: measured.map((row) => row.session_id),
    posted: [...posted],
    fetched: [...fetched],
  });
`;

async function probeWindow(home, probe, extra = {}) {
  const { code, output } = await onVirtualDisplay([process.env.SESSALINK_BINARY], windowEnv(home, { SESSALINK_TEST_PROBE: probe, ...extra }));
  const result = /^Probe result: (.*)$/m.exec(output);
  assert.ok(code === 0 && result, `the window gave no probe result (exit ${code}):\n${output}`);
  return { result: JSON.parse(result[1]), output };
}

test('the metrics worker reads its transcripts over app:// itself: the page’s thread never asks for one', () =>
  inFreshHome('sessalink-window-calls-', async (home) => {
    const fixtures = join(home, '.sessalink/fixtures');
    await mkdir(fixtures, { recursive: true });
    for (const id of SESSIONS) await writeFile(join(fixtures, `${id}.jsonl`), TRANSCRIPT);

    const { result } = await probeWindow(home, metricsProbe(fixtures));

    assert.deepEqual(result.completed, [...SESSIONS].sort());
    assert.deepEqual(result.measured, [...SESSIONS].sort());
    assert.ok(result.posted.includes('execute_sql'), JSON.stringify(result.posted));
    assert.deepEqual(result.posted.filter((cmd) => cmd.startsWith('get_session_content')), []);
    assert.deepEqual(result.fetched, []);
  }));

// Runs in the app's page: what app:// answers to calls that are not a page's calls.
const REFUSALS_PROBE = `
  const answer = async (init) => {
    const response = await fetch('/ipc', init);
    return [response.status, await response.text()];
  };
  const json = { 'Content-Type': 'application/json' };
  const call = JSON.stringify({ cmd: 'load_config_command', args: {} });
  return JSON.stringify({
    post: (await answer({ method: 'POST', headers: json, body: call }))[0],
    get: await answer({}),
    put: await answer({ method: 'PUT', headers: json, body: call }),
    oversized: await answer({ method: 'POST', headers: json, body: JSON.stringify({ cmd: 'x'.repeat(16 * 1024 * 1024), args: {} }) }),
    notJson: await answer({ method: 'POST', headers: json, body: 'load_config_command' }),
  });
`;

// Another site's page in the window: it can send a call to app:// without reading the reply.
const FOREIGN_PAGE = `<!doctype html><script>
  (async () => {
    const call = JSON.stringify({ cmd: 'load_config_command', args: {} });
    const sent = await fetch('app://localhost/ipc', { method: 'POST', mode: 'no-cors', body: call }).then(
      (response) => response.type,
      (error) => String(error),
    );
    await fetch('/report', { method: 'POST', body: JSON.stringify({ sent }) });
  })();
</script>`;

async function foreignPageInWindow(home) {
  let report = null;
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      if (request.url === '/report') report = JSON.parse(body);
      response.setHeader('Content-Type', 'text/html');
      response.end(request.url === '/' ? FOREIGN_PAGE : '');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // The program as a job of a shell that prints its process id, to be stopped by it.
  const run = startOnVirtualDisplay(
    ['sh', '-c', '"$0" & echo "pid $!"; wait $!', process.env.SESSALINK_BINARY],
    windowEnv(home, { SESSALINK_TEST_FOREIGN_PAGE: `http://127.0.0.1:${server.address().port}/` }),
  );
  const exited = new Promise((resolve) => run.child.on('exit', resolve));
  try {
    await until(() => report && /Refused a call on app:/.test(run.output), 60_000).catch(() => assert.fail(`no report and refusal:\n${run.output}`));
    return { report, output: run.output };
  } finally {
    const pid = /^pid (\d+)$/m.exec(run.output);
    try {
      if (pid) process.kill(Number(pid[1]), 'SIGTERM');
    } catch {
      // It has ended already.
    }
    await exited;
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
}

test('app:// answers only POSTs of a bounded size from the app’s own page', async () => {
  const fromApp = await inFreshHome('sessalink-window-refusals-', async (home) => (await probeWindow(home, REFUSALS_PROBE)).result);
  assert.deepEqual(fromApp, {
    post: 200,
    get: [405, 'Method Not Allowed'],
    put: [405, 'Method Not Allowed'],
    oversized: [413, 'Payload Too Large'],
    notJson: [200, fromApp.notJson[1]],
  });
  assert.match(JSON.parse(fromApp.notJson[1]).error, /^invalid request: /);

  const foreign = await inFreshHome('sessalink-window-foreign-', foreignPageInWindow);
  assert.deepEqual(foreign.report, { sent: 'opaque' });
  assert.match(foreign.output, /Refused a call on app:\/\/ status=403 reason="the view does not show the app's page"/);
});
