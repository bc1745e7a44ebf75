// The Sessions page and the session detail against the real binary in browser mode, over
// databases that the tests fill themselves.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { eachTheme, openFresh, saveScreenshot, skipTour, startAppAndPage, startBrowser, until, writeAccount } from './app.mjs';
import { insertMetrics, insertSessions, sessionRow, sql } from './sessionFixtures.mjs';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
// A Wednesday afternoon, local time.
const WEDNESDAY = new Date(2024, 2, 13, 15, 30);
const at = (day, hour = 0, minute = 0, second = 0, ms = 0) => new Date(2024, 2, day, hour, minute, second, ms).getTime();

const line = (uuid, type, seconds, content) => ({
  uuid,
  timestamp: new Date(Date.UTC(2024, 2, 10, 9) + seconds * 1000).toISOString(),
  type,
  sessionId: 'detail',
  provider: 'claude-code',
  message: { role: type, content },
});

const TRANSCRIPT = [
  line('u1', 'user', 0, [{ type: 'text', text: 'Please fix the failing parser test.' }]),
  line('a1', 'assistant', 4, [
    { type: 'text', text: 'I will track the work first.' },
    { type: 'tool_use', id: 'todo1', name: 'TodoWrite', input: { todos: [{ content: 'Fix the parser', status: 'in_progress', activeForm: 'Fixing the parser' }] } },
  ]),
  line('u2', 'user', 6, [{ type: 'tool_result', tool_use_id: 'todo1', content: 'Todos updated' }]),
  line('a2', 'assistant', 12, [{ type: 'text', text: 'The parser now accepts an empty line. **All tests pass.**' }]),
];

const PHASES = {
  phases: [{ phaseType: 'initial_specification', startStep: 1, endStep: 1, stepCount: 1, summary: 'The user asks for a fix.', durationMs: 4000 }],
  totalPhases: 1,
  totalSteps: 4,
  sessionDurationMs: 12000,
  pattern: '[Initial Specification] → [Execution]',
};

// Long enough that its page scrolls in any window.
const LONG_TRANSCRIPT = '.sessalink/sessions/claude-code/demo/long.jsonl';
const LONG = Array.from({ length: 60 }, (_, index) => line(`long-${index}`, index % 2 ? 'assistant' : 'user', index, [{ type: 'text', text: `Step ${index} of the long session.` }]));

async function prepare(home) {
  await writeAccount(home, { apiKey: 'e2e-key', username: 'ann', serverUrl: 'https://service.invalid' });
  await mkdir(join(home, '.sessalink/providers'), { recursive: true });
  const config = (syncMode) => ({ enabled: false, homeDirectory: '', projectSelection: 'ALL', selectedProjects: [], lastScanned: null, syncMode });
  await writeFile(join(home, '.sessalink/providers/claude-code.json'), JSON.stringify(config('Nothing')));
  await mkdir(join(home, '.sessalink/sessions/claude-code/demo'), { recursive: true });
  await writeFile(join(home, '.sessalink/sessions/claude-code/demo/detail.jsonl'), `${TRANSCRIPT.map((entry) => JSON.stringify(entry)).join('\n')}\n`);
  await writeFile(join(home, LONG_TRANSCRIPT), `${LONG.map((entry) => JSON.stringify(entry)).join('\n')}\n`);
  await mkdir(join(home, 'work/demo'), { recursive: true });
  await writeFile(join(home, 'work/demo/CLAUDE.md'), '# Demo\nKeep tests green.\n');
}

const cards = (page) => page.getByTestId('session-card');


describe('sessions', () => {
  let app;
  let page;
  let session;

  before(async () => {
    session = await startAppAndPage(prepare);
    ({ app, page } = session);
    // Each visit of this page starts from unfiltered lists, whatever another test left stored.
    await page.addInitScript(() => ['sessions.dateFilter', 'sessions.providerFilter', 'sessions.activeFilter'].forEach((key) => window.localStorage.removeItem(key)));
  });

  after(async () => {
    await session?.stop();
  });

  test('120 sessions load 50 at a time as the list scrolls', async () => {
    const base = Date.now() - 30 * 24 * HOUR;
    await insertSessions(app, Array.from({ length: 120 }, (_, index) => sessionRow(`bulk-${String(index).padStart(3, '0')}`, { session_end_time: base + index * MINUTE })));
    await page.goto(app.url('/sessions'));
    await page.getByText('120 sessions found').waitFor({ timeout: 15_000 });
    await until(async () => (await cards(page).count()) === 50);
    // Latest end first.
    assert.equal(await cards(page).first().getAttribute('data-session-id'), 'bulk-119');
    for (const shown of [100, 120]) {
      await page.getByTestId('load-more').scrollIntoViewIfNeeded();
      await until(async () => (await cards(page).count()) === shown);
    }
    await page.getByText('All 120 sessions loaded').waitFor();
    assert.equal(await page.getByTestId('load-more').count(), 0);
    await saveScreenshot(page, 'sessions-page-scrolled');

    // A card clicked 1,600 px down opens its session at the top, header first: on the first open,
    // and on the next, when the session is already read and its page is drawn at once.
    await sql(app, "UPDATE agent_sessions SET file_path = ? WHERE session_id LIKE 'bulk-%'", [join(app.home, LONG_TRANSCRIPT)]);
    for (const visit of ['first', 'again']) {
      // The cards are drawn some at a time: scroll until the main area holds the place.
      await until(() => page.locator('main').evaluate((main) => {
        main.scrollTo({ top: 1600 });
        return Math.abs(main.scrollTop - 1600) < 1;
      }), 30_000);
      const clicked = await page.evaluate(() => {
        const main = document.querySelector('main').getBoundingClientRect();
        return document.elementFromPoint(main.left + main.width / 2, main.top + main.height / 2)?.closest('[data-session-id]')?.getAttribute('data-session-id');
      });
      await page.locator(`[data-testid="session-card"][data-session-id="${clicked}"]`).click();
      await page.getByTestId('message-card').first().waitFor();
      assert.equal(await page.locator('main').evaluate((main) => main.scrollTop), 0, visit);
      assert.equal(await page.getByRole('heading', { name: 'Session Detail' }).isVisible(), true, visit);
      await page.goBack();
      await page.getByText('120 sessions found').waitFor();
    }
    await sql(app, "DELETE FROM agent_sessions WHERE session_id LIKE 'bulk-%'");
  });

  test('three hundred session updates with the list open read the changed rows a few times, not once each, and never the whole list', async () => {
    await insertSessions(app, Array.from({ length: 20 }, (_, index) => sessionRow(`burst-${index}`)));
    const loads = [];
    const reads = [];
    const onConsole = (message) => message.text().startsWith('[useLocalSessions] Loaded') && loads.push(Date.now());
    const onRequest = (request) => {
      if (!request.url().endsWith('/ipc')) return;
      const { cmd, args } = JSON.parse(request.postData() ?? '{}');
      if (cmd === 'execute_sql' && String(args?.sql).startsWith('SELECT s.session_id')) reads.push({ at: Date.now(), sql: args.sql });
    };
    page.on('console', onConsole);
    page.on('request', onRequest);
    try {
      await openFresh(page, app.url('/sessions'));
      await until(() => loads.length > 0, 30_000);
      const loadsBefore = loads.length;
      const readsBefore = reads.length;
      // Twenty at a time, as twenty sessions would change together.
      for (let round = 0; round < 15; round += 1) {
        const updates = Array.from({ length: 20 }, (_, index) => app.invoke('plugin:test|emit', { event: 'session-updated', payload: `burst-${index}` }));
        assert.ok((await Promise.all(updates)).every((reply) => reply.ok));
      }
      const lastUpdate = Date.now();
      // The reaction to the end of the burst comes after its last event.
      await until(() => reads.some(({ at }) => at > lastUpdate), 30_000);
      const during = reads.slice(readsBefore);
      assert.ok(during.length <= 30, `the list was read ${during.length} times for 300 updates`);
      assert.ok(
        during.every(({ sql }) => sql.includes('s.session_id IN (')),
        'every read asks for the changed sessions alone',
      );
      assert.equal(loads.length, loadsBefore, 'the whole list was not read again');
    } finally {
      page.off('console', onConsole);
      page.off('request', onRequest);
      await sql(app, "DELETE FROM agent_sessions WHERE session_id LIKE 'burst-%'");
    }
  });

  test('date filters on a Wednesday: by end time, by start time only while running', async () => {
    await insertSessions(app, [
      sessionRow('over-midnight', { provider: 'cursor', session_start_time: at(12, 23), session_end_time: at(13, 0, 10) }),
      sessionRow('yesterday-late', { provider: 'cursor', session_start_time: at(12, 22), session_end_time: at(12, 23, 59, 59, 999) }),
      sessionRow('running-25h', { provider: 'cursor', session_start_time: WEDNESDAY.getTime() - 25 * HOUR, session_end_time: null }),
      sessionRow('sunday-last', { provider: 'cursor', session_start_time: at(10, 23), session_end_time: at(10, 23, 59, 59, 999) }),
      sessionRow('saturday', { provider: 'cursor', session_start_time: at(9, 10), session_end_time: at(9, 11) }),
    ]);
    // The clock belongs to the browser context: this test has a context of its own, whose time
    // starts on the Wednesday and runs on from there.
    const browser = await startBrowser();
    await browser.context.addInitScript(skipTour);
    const page = await browser.newPage();
    await page.clock.install({ time: WEDNESDAY });
    await page.goto(app.url('/sessions?provider=cursor'));
    const from = page.locator('input[aria-label="From"]');
    const to = page.locator('input[aria-label="To"]');
    const found = (text) => page.getByTestId('sessions-count').getByText(text, { exact: true }).waitFor({ timeout: 15_000 });
    await found('5 sessions found');
    const shown = async () => (await cards(page).evaluateAll((elements) => elements.map((element) => element.dataset.sessionId))).sort();
    const cases = [
      ['today', ['over-midnight']],
      // A running session counts by its start: this one started yesterday afternoon.
      ['yesterday', ['running-25h', 'yesterday-late']],
      ['last24hrs', ['over-midnight', 'yesterday-late']],
      ['this-week', ['over-midnight', 'running-25h', 'sunday-last', 'yesterday-late']],
      ['last-week', ['saturday']],
    ];
    for (const [option, expected] of cases) {
      await page.getByRole('combobox', { name: 'Date filter' }).selectOption(option);
      await found(`${expected.length} session${expected.length === 1 ? '' : 's'} found`);
      assert.deepEqual(await shown(), expected, option);
    }
    await page.getByRole('combobox', { name: 'Date filter' }).selectOption('range');
    // A fresh range starts and ends today.
    assert.equal(await from.inputValue(), '2024-03-13');
    assert.equal(await to.inputValue(), '2024-03-13');
    await from.fill('2024-03-10');
    await to.fill('2024-03-10');
    await found('1 session found');
    assert.deepEqual(await shown(), ['sunday-last']);
    // The filter outlives the page.
    await page.reload();
    await found('1 session found');
    assert.equal(await from.inputValue(), '2024-03-10');
    // A cleared field is an open bound, and stays so after a restart.
    await from.fill('');
    await found('2 sessions found');
    assert.deepEqual(await shown(), ['saturday', 'sunday-last']);
    await page.reload();
    await found('2 sessions found');
    assert.equal(await from.inputValue(), '');
    assert.deepEqual(JSON.parse(await page.evaluate(() => window.localStorage.getItem('sessions.dateFilter'))), { option: 'range', range: { to: '2024-03-10' } });
    await eachTheme(page, app, '/sessions?provider=cursor', () => found('2 sessions found'), 'sessions-range-open');
    await browser.stop();
    await sql(app, "DELETE FROM agent_sessions WHERE provider = 'cursor'");
  });

  test('queuing a session of a provider that syncs nothing opens its sync setting and queues nothing', async () => {
    await insertSessions(app, [sessionRow('queue-me', { sync_failed_reason: null })]);
    await openFresh(page, app.url('/sessions'));
    const card = page.locator('[data-session-id="queue-me"]');
    await card.getByRole('button', { name: 'Click to sync to server' }).click();
    await page.waitForURL((url) => url.pathname === '/provider/claude-code' && url.hash === '#sync-mode');
    await page.getByText('Nothing was queued: Claude Code is set to sync nothing. Choose a sync mode to upload its sessions.').waitFor();
    assert.equal(await page.getByText('Session queued for upload').count(), 0);
  });

  test('processing without a vendor key says metrics were calculated and no AI analysis ran', async () => {
    await insertSessions(app, [
      sessionRow('detail', {
        file_path: join(app.home, '.sessalink/sessions/claude-code/demo/detail.jsonl'),
        session_start_time: Date.UTC(2024, 2, 10, 9),
        session_end_time: Date.UTC(2024, 2, 10, 9, 0, 12),
      }),
    ]);
    await openFresh(page, app.url('/sessions'));
    await page.locator('[data-session-id="detail"]').getByRole('button', { name: 'Pending AI Processing' }).click();
    await page.getByText('Metrics calculated! AI processing skipped (no API key configured).').waitFor({ timeout: 15_000 });
    const [row] = await sql(app, 'SELECT COUNT(*) AS n FROM session_metrics WHERE session_id = ?', ['detail']);
    assert.equal(row.n, 1);
  });

  test('Process All offers the two processing modes and runs the chosen one', async () => {
    await sql(app, "DELETE FROM agent_sessions WHERE session_id <> 'detail'");
    await sql(app, 'DELETE FROM session_metrics');
    await openFresh(page, app.url('/sessions'));
    await cards(page).first().waitFor({ timeout: 15_000 });
    const dialog = page.getByRole('dialog');
    await page.getByRole('button', { name: 'Process All' }).click();
    await dialog.getByText('Core Metrics Only').waitFor();
    await dialog.getByText('Full Processing (Core + AI)').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await sql(app, 'SELECT COUNT(*) AS n FROM session_metrics'), [{ n: 0 }]);

    await page.getByRole('button', { name: 'Process All' }).click();
    await dialog.getByText('Core Metrics Only').click();
    await page.getByText('Bulk core metrics complete! 1 sessions processed successfully.').waitFor({ timeout: 20_000 });
    assert.deepEqual(await sql(app, 'SELECT session_id FROM session_metrics'), [{ session_id: 'detail' }]);
    assert.deepEqual(await sql(app, 'SELECT core_metrics_status FROM agent_sessions'), [{ core_metrics_status: 'completed' }]);
  });

  test('the Metrics tab writes durations, a blank utilisation and the fatal-error colours', async () => {
    await sql(app, 'DELETE FROM session_metrics');
    const fatal = [
      ['fatal-0', 0, 'text-success'],
      ['fatal-1', 1, 'text-warning'],
      ['fatal-2', 2, 'text-error'],
    ];
    await insertSessions(app, fatal.map(([id]) => sessionRow(id)));
    for (const [id, count] of fatal) {
      await insertMetrics(app, id, {
        response_latency_ms: 12000,
        task_completion_time_ms: 65000,
        total_input_tokens: 1000,
        context_utilization_percent: 0,
        error_count: count,
        fatal_errors: count,
      });
    }
    const value = (label) => page.locator(`[data-label="${label}"] [data-testid="metric-value"]`);
    for (const [id, , colour] of fatal) {
      await page.goto(app.url(`/sessions/${id}`));
      await page.locator('[data-tab="metrics"]').click();
      await value('Response Latency').waitFor({ timeout: 15_000 });
      assert.equal(await value('Response Latency').innerText(), '12.0s');
      assert.equal(await value('Task Completion Time').innerText(), '1.1m');
      assert.equal(await value('Context Usage').innerText(), 'N/A');
      assert.match(await value('Fatal Errors').getAttribute('class'), new RegExp(colour));
    }
    await sql(app, "DELETE FROM agent_sessions WHERE session_id LIKE 'fatal-%'");
  });

  test('screenshots of the Sessions page and of the session detail on each tab, light and dark', async () => {
    const cwd = join(app.home, 'work/demo');
    await sql(app, 'INSERT INTO projects (id, name, github_repo, cwd, type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)', [
      'project-demo', 'demo', 'git@github.com:o/r.git', cwd, 'git', Date.now(), Date.now(),
    ]);
    const metadata = {
      'quality-assessment': { improvements: ['Run the whole suite before finishing'], strengths: ['Tracked the work with todos'] },
      'intent-extraction': { taskType: 'bug_fix', primaryGoal: 'Fix the failing parser test', technologies: ['TypeScript'] },
    };
    await sql(
      app,
      `UPDATE agent_sessions SET project_id = ?, cwd = ?, git_branch = ?, first_commit_hash = ?, latest_commit_hash = ?, ai_model_summary = ?,
        ai_model_quality_score = ?, ai_model_metadata = ?, ai_model_phase_analysis = ?, processing_status = 'completed' WHERE session_id = ?`,
      ['project-demo', cwd, 'main', 'a1b2c3d4e5f60718293a4b5c6d7e8f9012345678', 'f0e1d2c3b4a5968778695a4b3c2d1e0f12345678',
        'Fixed the parser so that an empty line is accepted.', 85, JSON.stringify(metadata), JSON.stringify(PHASES), 'detail'],
    );
    await insertMetrics(app, 'detail', {
      response_latency_ms: 2400,
      task_completion_time_ms: 12000,
      total_input_tokens: 18250,
      context_utilization_percent: 9,
      error_count: 1,
      fatal_errors: 0,
    });
    await insertSessions(app, [
      sessionRow('failed-sync', { project_name: 'other', sync_failed_reason: 'HTTP 500: the service failed', processing_status: 'failed' }),
      sessionRow('metrics-only', { project_name: 'other', file_path: '', ai_model_quality_score: 62 }),
    ]);

    // The Repository tile opens an ssh remote as its https page.
    await page.goto(app.url('/sessions/detail'));
    const repository = page.getByRole('link', { name: /github\.com\/o\/r/ });
    await repository.waitFor({ timeout: 15_000 });
    assert.equal(await repository.getAttribute('href'), 'https://github.com/o/r');

    const tabs = ['transcript', 'phase-timeline', 'metrics', 'context', 'todos', 'changes', 'raw-jsonl'];
    for (const theme of ['light', 'dark']) {
      await page.evaluate((value) => window.localStorage.setItem('theme', `sessalink-${value}`), theme);
      await openFresh(page, app.url('/sessions'));
      await cards(page).first().waitFor({ timeout: 15_000 });
      await page.locator('#loading-screen').waitFor({ state: 'detached' });
      await saveScreenshot(page, `sessions-${theme}`);

      await openFresh(page, app.url('/sessions/detail'));
      await page.getByTestId('session-header').waitFor({ timeout: 15_000 });
      await page.locator('#loading-screen').waitFor({ state: 'detached' });
      for (const tab of tabs) {
        await page.locator(`[data-tab="${tab}"]`).click();
        await page.locator(`[data-tab="${tab}"][aria-selected="true"]`).waitFor();
        await until(async () => (await page.locator('main .animate-spin').count()) === 0);
        await saveScreenshot(page, `session-detail-${tab}-${theme}`);
      }
    }
    await page.evaluate(() => window.localStorage.setItem('theme', 'sessalink-light'));
  });
});
