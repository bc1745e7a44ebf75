// The metric engine and the delayed AI run against the real binary: "session-updated" events settle
// into one metrics row, and a due session gets its analyses from a loopback stand-in of the vendor,
// reached through the fetch plugin with a certificate authority made here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { skipTour, startApp, startBrowser, until } from './app.mjs';
import { sql } from './sessionFixtures.mjs';

const UI = new URL('../ui/', import.meta.url).pathname;
const VENDOR_HOST = 'api.anthropic.com';
const GEMINI_HOST = 'generativelanguage.googleapis.com';

/** A throw-away CA and a server certificate for the vendor host, signed by it. */
function makeCertificates(folder) {
  const run = (...args) => execFileSync('openssl', args, { cwd: folder, stdio: 'pipe' });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '1', '-subj', '/CN=e2e test CA');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', `/CN=${VENDOR_HOST}`);
  execFileSync('sh', ['-c', `printf 'subjectAltName=DNS:${VENDOR_HOST},DNS:${GEMINI_HOST}\\n' > san.ext`], { cwd: folder });
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '1', '-extfile', 'san.ext');
}

const INTENT = { primaryGoal: 'parser', secondaryGoals: [], technologies: ['TypeScript'], challenges: [], taskType: 'feature_development' };
const QUALITY = { score: 72.5, reasoning: 'clear', strengths: ['context'], improvements: [] };
const PHASES = { phases: [{ phaseType: 'execution', startStep: 1, endStep: 2, summary: 'built it', durationMs: 60000 }], pattern: 'execution' };

/** Answers each analysis by the words of its prompt, as the vendor's messages endpoint would. */
async function startVendor(folder) {
  const { readFile } = await import('node:fs/promises');
  const requests = [];
  const server = createServer({ cert: await readFile(join(folder, 'server.pem')), key: await readFile(join(folder, 'server.key')) }, (request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      if (request.headers.host === GEMINI_HOST) {
        requests.push({ host: GEMINI_HOST, path: request.url, headers: request.headers });
        response.setHeader('Content-Type', 'application/json');
        response.end(JSON.stringify({ models: [{ name: 'models/gemini-e2e', displayName: 'Gemini E2E', supportedGenerationMethods: ['generateContent'] }] }));
        return;
      }
      const prompt = JSON.parse(body).messages[0].content;
      requests.push({ host: VENDOR_HOST, path: request.url, headers: request.headers, prompt });
      const answer = prompt.includes('extract')
        ? JSON.stringify(INTENT)
        : prompt.includes('evaluating the quality')
          ? JSON.stringify(QUALITY)
          : prompt.includes('phases')
            ? JSON.stringify(PHASES)
            : 'Summary text.';
      response.setHeader('Content-Type', 'application/json');
      response.end(JSON.stringify({ content: [{ type: 'text', text: answer }], usage: { input_tokens: 1, output_tokens: 1 } }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

const at = (seconds) => new Date(Date.UTC(2026, 11, 1, 10, 0, 0) + seconds * 1000).toISOString();
const line = (uuid, type, content, seconds, usage) => ({
  uuid,
  timestamp: at(seconds),
  type,
  sessionId: 'm',
  provider: 'claude-code',
  message: { role: type, content, ...(usage ? { usage } : {}) },
});
const TRANSCRIPT =
  [
    line('u1', 'user', 'Please add a **parser** for the config file and a test for it', 0),
    line('a1', 'assistant', [{ type: 'tool_use', id: 't1', name: 'Read', input: { file_path: '/p/config.ts' } }], 20, { input_tokens: 1200, output_tokens: 80 }),
    line('r1', 'user', [{ type: 'tool_result', tool_use_id: 't1', content: 'export const config = {}' }], 21),
    line('a2', 'assistant', [{ type: 'tool_use', id: 't2', name: 'Edit', input: { file_path: '/p/config.ts' } }], 60, { input_tokens: 1500, output_tokens: 200 }),
    line('r2', 'user', [{ type: 'tool_result', tool_use_id: 't2', content: 'ok' }], 61),
    line('a3', 'assistant', 'Done: the parser is in place.', 90, { input_tokens: 1700, output_tokens: 40 }),
  ]
    .map((value) => JSON.stringify(value))
    .join('\n') + '\n';

const METRICS_SESSION = 'metrics-session';
const AI_SESSION = 'ai-session';
// Changed while no page was open: its events went to no one.
const UNSEEN_SESSION = 'unseen-session';
const MINUTE = 60_000;

describe('metric engine and AI run', () => {
  let tls, vendor, app, browser, page, fixture;
  const consoleLines = [];

  before(async () => {
    tls = await mkdtemp(join(tmpdir(), 'sessalink-e2e-tls-'));
    makeCertificates(tls);
    vendor = await startVendor(tls);
    app = await startApp(process.env.SESSALINK_BINARY, {
      env: { SESSALINK_TEST_HOST_MAP: `${VENDOR_HOST}=127.0.0.1:${vendor.port};${GEMINI_HOST}=127.0.0.1:${vendor.port}`, SESSALINK_TEST_CA_FILE: join(tls, 'ca.pem') },
      prepare: async (home) => {
        await mkdir(join(home, '.sessalink/fixtures'), { recursive: true });
        for (const id of [METRICS_SESSION, AI_SESSION, UNSEEN_SESSION]) await writeFile(join(home, `.sessalink/fixtures/${id}.jsonl`), TRANSCRIPT);
      },
    });
    fixture = (id) => join(app.home, `.sessalink/fixtures/${id}.jsonl`);
    const insert = `INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, session_start_time,
      session_end_time, core_metrics_status, processing_status, created_at, uploaded_at) VALUES (?, 'claude-code', 'demo', ?, ?, ?, 1, ?, ?, ?, 'pending', ?, ?)`;
    const now = Date.now();
    await sql(app, insert, ['row-m', METRICS_SESSION, `${METRICS_SESSION}.jsonl`, fixture(METRICS_SESSION), now, null, 'pending', now, now]);
    await sql(app, insert, ['row-unseen', UNSEEN_SESSION, `${UNSEEN_SESSION}.jsonl`, fixture(UNSEEN_SESSION), now, null, 'pending', now, now]);
    await sql(app, insert, ['row-ai', AI_SESSION, `${AI_SESSION}.jsonl`, fixture(AI_SESSION), now - 20 * MINUTE, now - 11 * MINUTE, 'completed', now, now]);
    // The page reads the keys from the credential store when it starts.
    for (const [vendorName, key] of [['claude', 'sk-e2e-claude'], ['gemini', 'gm-e2e-key']])
      assert.equal((await app.invoke('plugin:credentials|set', { key: `ai-api-key.${vendorName}`, value: key })).ok, true);
    // Two sessions whose recomputation fails, for the engine's console lines.
    await sql(app, insert, ['row-gone', 'file-gone', 'gone.jsonl', join(app.home, '.sessalink/fixtures/gone.jsonl'), now, null, 'pending', now, now]);
    browser = await startBrowser();
    await browser.context.addInitScript(skipTour);
    page = await browser.newPage();
    page.on('console', (message) => consoleLines.push([message.type(), message.text()]));
    // Events reach the page's schedulers once its event stream is answered; earlier ones are missed.
    const eventStream = page.waitForResponse((response) => new URL(response.url()).pathname === '/events', { timeout: 60_000 });
    await page.goto(app.url('/'));
    await until(() => consoleLines.some(([, text]) => text === '✓ Database ready'), 60_000);
    await eventStream;
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
    await vendor?.close();
    if (tls) await rm(tls, { recursive: true, force: true });
  });

  test('three updates give one metrics row after the quiet period from the last, equal to the metrics tool', async () => {
    const rows = () => sql(app, 'SELECT * FROM session_metrics WHERE session_id = ?', [METRICS_SESSION]);
    const update = async (sessionId) => assert.equal((await app.invoke('plugin:test|emit', { event: 'session-updated', payload: sessionId })).ok, true);
    // The Dashboard's list of latest sessions reads the measured session's row again, not itself whole.
    const listReads = [];
    page.on('request', (request) => {
      const body = new URL(request.url()).pathname === '/ipc' ? JSON.parse(request.postData() ?? '{}') : {};
      if (body.cmd === 'execute_sql' && /^SELECT .* FROM agent_sessions s LEFT JOIN/.test(body.args.sql)) listReads.push({ at: Date.now(), ...body.args });
    });
    await Promise.all(['no-such-session', 'file-gone'].map(update));
    for (let n = 0; n < 3; n += 1) await update(METRICS_SESSION);
    const last = Date.now();
    // The first look that finds the row comes no earlier than the quiet period after the last update.
    await until(async () => (await rows()).length > 0, 60_000);
    assert.ok(Date.now() - last >= 9_500, `the row came ${Date.now() - last} ms after the last update`);
    await until(async () => (await sql(app, 'SELECT core_metrics_status FROM agent_sessions WHERE session_id = ?', [METRICS_SESSION]))[0].core_metrics_status === 'completed', 60_000);
    const stored = await rows();
    assert.equal(stored.length, 1);
    const measuredRead = ({ at, params }) => at - last >= 9_500 && params.includes(METRICS_SESSION);
    await until(() => listReads.some(measuredRead), 30_000);

    const [session] = await sql(app, 'SELECT core_metrics_status, synced_to_server FROM agent_sessions WHERE session_id = ?', [METRICS_SESSION]);
    assert.deepEqual(session, { core_metrics_status: 'completed', synced_to_server: 0 });
    const expected = JSON.parse(execFileSync('npm', ['run', '--silent', 'metrics', '--', fixture(METRICS_SESSION), 'claude-code'], { cwd: UI, encoding: 'utf8' }));
    const differing = Object.entries(expected).filter(([column, value]) => JSON.stringify(stored[0][column]) !== JSON.stringify(value));
    assert.ok(Object.keys(expected).length > 40);
    assert.deepEqual(differing, []);

    const logged = (type, start) => consoleLines.some(([kind, text]) => kind === type && text.startsWith(start));
    const table = [
      ['error', 'Session no-such-session not found in database'],
      ['error', 'Failed to process session file-gone: '],
    ];
    const missing = () => table.filter(([type, start]) => !logged(type, start));
    await until(() => missing().length === 0, 60_000).catch(() => assert.deepEqual(missing(), [], JSON.stringify(consoleLines)));
  });

  test('a session that changed while no page was open gets its metrics once the page opens, without an event', async () => {
    const status = async () => (await sql(app, 'SELECT core_metrics_status FROM agent_sessions WHERE session_id = ?', [UNSEEN_SESSION]))[0].core_metrics_status;
    await until(async () => (await status()) === 'completed', 60_000);
    assert.equal((await sql(app, 'SELECT session_id FROM session_metrics WHERE session_id = ?', [UNSEEN_SESSION])).length, 1);
  });

  test('a session ended 11 minutes ago gets its analyses from the vendor; the score is stored rounded', async () => {
    const session = async () =>
      (await sql(app, 'SELECT processing_status, ai_model_summary, ai_model_quality_score, ai_model_metadata FROM agent_sessions WHERE session_id = ?', [AI_SESSION]))[0];
    await until(async () => (await session()).processing_status === 'completed', 30_000);
    const stored = await session();
    assert.equal(stored.ai_model_summary, 'Summary text.');
    assert.equal(stored.ai_model_quality_score, 73);
    const metadata = JSON.parse(stored.ai_model_metadata);
    assert.deepEqual(Object.keys(metadata), ['intent-extraction', 'quality-assessment']);
    assert.equal(metadata['quality-assessment'].score, 72.5);
    const messages = vendor.requests.filter((request) => request.host === VENDOR_HOST);
    assert.equal(messages.length, 4);
    for (const request of messages) {
      assert.equal(request.path, '/v1/messages');
      assert.equal(request.headers['x-api-key'], 'sk-e2e-claude');
    }
  });

  test('the Settings page lists the Gemini models with the key in its header only', async () => {
    await page.goto(app.url('/settings'));
    await page.getByRole('option', { name: 'Gemini E2E' }).waitFor({ state: 'attached', timeout: 15_000 });
    const gemini = vendor.requests.filter((request) => request.host === GEMINI_HOST);
    assert.ok(gemini.length > 0);
    for (const request of gemini) {
      assert.equal(request.headers['x-goog-api-key'], 'gm-e2e-key');
      assert.doesNotMatch(request.path, /key=/);
    }
  });

  test('a host outside the allow-list is refused over the bridge', async () => {
    const reply = await app.invoke('plugin:http|fetch', { url: 'https://example.com/', method: 'GET' });
    assert.deepEqual(reply, { ok: false, error: 'Fetch refused: https://example.com/ is not in the allowed scope' });
  });
});
