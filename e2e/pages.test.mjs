// The Settings, Upload Queue and Logs pages against the real binary in browser mode, and the
// start-up gate when the database cannot be opened.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { eachTheme, startApp, startAppAndPage, startBrowser, writeAccount } from './app.mjs';
import { sql } from './sessionFixtures.mjs';

const CONFIG_STORAGE = 'sessalink-config-storage';

const logLine = (message, level = 'INFO', details) =>
  JSON.stringify({ timestamp: '2026-03-04T05:06:07+00:00', level, provider: 'system', message, ...(details ? { details } : {}) });

async function signedInWithLogs(home) {
  // No tenant: the upload processor leaves the seeded queue alone.
  await writeAccount(home, { apiKey: 'e2e-key', username: 'ann', serverUrl: 'https://service.invalid' });
  // Only sessions whose provider uploads transcripts are listed as pending.
  await mkdir(join(home, '.sessalink/providers'), { recursive: true });
  const claude = { enabled: false, homeDirectory: '', projectSelection: 'ALL', selectedProjects: [], lastScanned: null, syncMode: 'Transcript and Metrics' };
  await writeFile(join(home, '.sessalink/providers/claude-code.json'), JSON.stringify(claude));
  await mkdir(join(home, '.sessalink/logs'), { recursive: true });
  const lines = [logLine('first'), logLine('second', 'WARN', { count: 3 }), logLine('third', 'ERROR')];
  await writeFile(join(home, '.sessalink/logs/system.log'), `${lines.join('\n')}\n`);
}

const HOUR = 3_600_000;

async function seedQueue(app) {
  const now = Date.now();
  const insert = `INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size,
    session_start_time, session_end_time, sync_failed_reason, created_at, uploaded_at) VALUES (?, 'claude-code', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`;
  const rows = [
    ['row-failed', 'demo', 'f0000000-failed', 1023, 'HTTP 500: the service failed'],
    ['row-small', 'demo', 'a1111111-pending', 1536, null],
    ['row-large', 'other', 'b2222222-pending', 1048576, null],
  ];
  for (const [id, project, session, size, reason] of rows) {
    await sql(app, insert, [id, project, session, `${session}.jsonl`, `/tmp/${session}.jsonl`, size, now - 2 * HOUR, now - HOUR, reason, now, now]);
  }
}

describe('pages', () => {
  let app;
  let page;
  let session;

  before(async () => {
    session = await startAppAndPage(signedInWithLogs);
    ({ app, page } = session);
  });

  after(async () => {
    await session?.stop();
  });

  test('Settings: sliders at their defaults, a legacy key moved, a new key kept only in the credential store', async () => {
    await page.goto(app.url('/settings'));
    await page.getByRole('heading', { name: 'Settings', exact: true }).waitFor({ timeout: 15_000 });

    const debounce = page.getByRole('slider', { name: 'Core Metrics Debounce' });
    assert.deepEqual(await debounce.evaluate((input) => [input.min, input.max, input.step, input.value]), ['5', '60', '5', '10']);
    const delay = page.getByRole('slider', { name: 'AI Processing Delay' });
    assert.deepEqual(await delay.evaluate((input) => [input.min, input.max, input.step, input.value]), ['1', '60', '1', '10']);
    assert.equal(await page.getByTestId('slider-s-value').innerText(), '10s');

    const preferred = page.getByRole('combobox', { name: 'Preferred AI Provider' });
    const claudeOption = preferred.locator('option[value="claude"]');
    assert.equal(await claudeOption.innerText(), 'Claude (no key configured)');
    assert.equal(await claudeOption.isDisabled(), true);

    // A key that an earlier version left in local storage.
    await page.evaluate((key) => {
      const systemConfig = { aiProcessingDelayMinutes: 10, coreMetricsDebounceSeconds: 10 };
      window.localStorage.setItem(key, JSON.stringify({ state: { systemConfig, aiApiKeys: { claude: 'sk-legacy-claude' } }, version: 0 }));
    }, CONFIG_STORAGE);
    await page.reload();
    await page.getByText('✓ Claude API key configured').waitFor({ timeout: 15_000 });
    assert.deepEqual(await app.invoke('plugin:credentials|get', { key: 'ai-api-key.claude' }), { ok: true, value: 'sk-legacy-claude' });
    const stored = await page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)), CONFIG_STORAGE);
    assert.deepEqual(Object.keys(stored.state), ['systemConfig']);
    assert.equal(await claudeOption.isDisabled(), false);

    await page.getByLabel('OpenAI API Key', { exact: true }).fill('sk-e2e-openai');
    await page.getByRole('button', { name: 'Save OpenAI API Key' }).click();
    await page.getByText('✓ OpenAI API key configured').waitFor();
    assert.deepEqual(await app.invoke('plugin:credentials|get', { key: 'ai-api-key.openai' }), { ok: true, value: 'sk-e2e-openai' });
    const everything = await page.evaluate(() => JSON.stringify({ ...window.localStorage }));
    assert.doesNotMatch(everything, /sk-e2e-openai|sk-legacy-claude/);
    assert.equal(await page.getByRole('combobox', { name: 'OpenAI Model' }).inputValue(), 'gpt-4o-mini');

    await debounce.fill('30');
    const saved = await page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)), CONFIG_STORAGE);
    assert.equal(saved.state.systemConfig.coreMetricsDebounceSeconds, 30);

    await eachTheme(page, app, '/settings', () => page.getByText('✓ OpenAI API key configured').waitFor({ timeout: 15_000 }), 'settings');
  });

  test('Upload Queue: counters, failed rows first, sizes, and the bulk retry at the next refresh', async () => {
    await seedQueue(app);
    await page.goto(app.url('/upload-queue'));
    const footer = page.getByText(/^Showing \d+ items/);
    await footer.waitFor({ timeout: 15_000 });
    assert.equal(await footer.innerText(), 'Showing 3 items (1 failed, 2 pending)');
    assert.equal(await page.getByTestId('counter-Pending').innerText(), 'Pending\n2');
    assert.equal(await page.getByTestId('counter-Failed').innerText(), 'Failed\n1');

    const rows = page.getByTestId('queue-row');
    const row = (index) => rows.nth(index).innerText();
    assert.match(await row(0), /^Failed \(3\/3\)\s+f0000000\s+claude-code\s+1023 B\s+HTTP 500: the service failed\s+demo/);
    assert.match(await row(1), /^Pending\s+a1111111\s+claude-code\s+1\.5 KB/);
    assert.match(await row(2), /^Pending\s+b2222222\s+claude-code\s+1\.0 MB/);

    await eachTheme(page, app, '/upload-queue', () => footer.waitFor({ timeout: 15_000 }), 'upload-queue');

    await page.getByRole('button', { name: 'Retry All Failed' }).click();
    await page.getByText('Showing 3 items (0 failed, 3 pending)').waitFor({ timeout: 10_000 });
    assert.equal(await page.getByRole('button', { name: 'Retry All Failed' }).isDisabled(), true);
  });

  test('Upload Queue: a failed action leaves the page as the next refresh shows it', async () => {
    await sql(app, 'DELETE FROM agent_sessions WHERE id = ?', ['row-large']);
    const removeThird = page.getByTestId('queue-row').nth(2).getByRole('button', { name: 'Remove from queue' });
    // The page may already show the removal; a click on the stale row fails natively.
    if (await removeThird.count()) await removeThird.click().catch(() => {});
    await page.getByText('Showing 2 items (0 failed, 2 pending)').waitFor({ timeout: 10_000 });
  });

  test('Logs: the newest entries of a chosen source with the count line', async () => {
    await page.goto(app.url('/logs'));
    await page.getByRole('heading', { name: 'Logs', exact: true }).waitFor({ timeout: 15_000 });
    await page.getByRole('combobox', { name: 'Source' }).selectOption('system');

    await page.getByText('Showing 3 most recent log entries').waitFor({ timeout: 10_000 });
    const lines = await page.getByTestId('log-line').allInnerTexts();
    assert.equal(lines.length, 3);
    assert.match(lines[0], /^2026-03-04 05:06:07\s+ERROR\s+system\s+third$/);
    assert.match(lines[1], /WARN\s+system\s+second\s*\{"count":3\}$/);

    await eachTheme(
      page,
      app,
      '/logs',
      async () => {
        await page.getByRole('combobox', { name: 'Source' }).selectOption('system');
        await page.getByText('Showing 3 most recent log entries').waitFor({ timeout: 10_000 });
      },
      'logs',
    );
  });
});

describe('a database that cannot be opened', () => {
  test('leaves the window on the "Database Error" box with the cause', async () => {
    const app = await startApp(process.env.SESSALINK_BINARY, {
      // A folder where the database file belongs.
      prepare: (home) => mkdir(join(home, '.local/share/com.sessalink.desktop/sessalink.db'), { recursive: true }),
    });
    const browser = await startBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(app.url('/settings'));
      const box = page.getByRole('alert');
      await box.getByText('Database Error').waitFor({ timeout: 15_000 });
      assert.match(await box.innerText(), /Failed to initialize database: .+/);
      assert.equal(await page.getByRole('navigation').count(), 0);
      assert.equal(await page.getByRole('banner').count(), 0);
    } finally {
      await browser.stop();
      await app.stop();
    }
  });
});
