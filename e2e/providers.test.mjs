// The Overview, a provider's page and the Dashboard against the real binary, with a real Claude Code
// session copied into the temporary home.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFile, chmod, cp, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { eachTheme, startAppAndPage, until, writeAccount, skipWithoutRealFixtures } from './app.mjs';

const SCENARIO = new URL('../../shared/fixtures/real/claude-code/b-bash/', import.meta.url).pathname;
const FIXTURE_PREFIX = '/home/dev/projects/';
const SESSION_ID = 'c37bbaed-d3d4-4f3c-9291-477237f5ca82';

/** The scenario's .claude folder with its working folder moved below the temporary home. */
async function copyClaudeProject(home) {
  const projects = join(home, 'projects') + '/';
  const encode = (path) => path.replaceAll('/', '-');
  const source = join(SCENARIO, '.claude/projects');
  for (const folder of await readdir(source)) {
    const target = join(home, '.claude/projects', folder.replace(encode(FIXTURE_PREFIX), encode(projects)));
    await mkdir(target, { recursive: true });
    for (const file of await readdir(join(source, folder))) {
      const text = await readFile(join(source, folder, file), 'utf8');
      await writeFile(join(target, file), text.replaceAll(FIXTURE_PREFIX, projects));
    }
  }
  const { cwd } = JSON.parse(await readFile(join(SCENARIO, 'scenario.json'), 'utf8'));
  await mkdir(cwd.replace(FIXTURE_PREFIX, projects), { recursive: true });
}

async function prepare(home) {
  await writeAccount(home, { apiKey: 'e2e-key', username: 'ann', serverUrl: 'https://service.invalid' });
  await copyClaudeProject(home);
  await mkdir(join(home, '.sessalink/providers'), { recursive: true });
  const claude = { enabled: false, homeDirectory: '', projectSelection: 'ALL', selectedProjects: [], lastScanned: null, syncMode: 'Nothing' };
  await writeFile(join(home, '.sessalink/providers/claude-code.json'), JSON.stringify(claude));
}

/** Root ignores mode bits, so the folder is made immutable instead. */
async function setWritable(folder, writable) {
  if (process.getuid?.() === 0) execFileSync('chattr', [writable ? '-i' : '+i', folder]);
  else await chmod(folder, writable ? 0o755 : 0o555);
}

async function ok(app, cmd, args = {}) {
  const reply = await app.invoke(cmd, args);
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

const sessionCount = async (app) => (await ok(app, 'execute_sql', { sql: 'SELECT COUNT(*) AS n FROM agent_sessions', params: [] }))[0].n;


describe('providers and home views', { skip: skipWithoutRealFixtures(SCENARIO) }, () => {
  let app;
  let page;
  let session;

  before(async () => {
    session = await startAppAndPage(prepare);
    ({ app, page } = session);
  });

  after(async () => {
    await session?.stop();
  });

  test('the Overview lists the six providers in order; an unknown provider lands there', async () => {
    await page.goto(app.url('/provider/nope'));
    await page.getByRole('heading', { name: 'Overview', exact: true }).waitFor({ timeout: 15_000 });
    assert.equal(new URL(page.url()).pathname, '/overview');
    const ids = await page.locator('main article[data-provider], article[data-provider]').evaluateAll((cards) => cards.map((card) => card.dataset.provider));
    assert.deepEqual(ids, ['claude-code', 'github-copilot', 'opencode', 'codex', 'gemini-code', 'cursor']);
  });

  test('a provider without its home is shown as not installed', async () => {
    await page.goto(app.url('/provider/cursor'));
    await page.getByText('Provider Not Installed').waitFor({ timeout: 10_000 });
    assert.equal(await page.locator('[data-provider="cursor"]').first().getAttribute('data-available'), 'false');
  });

  test('enabling watches; a line appended to the session reaches the Dashboard; pause and resume', async () => {
    await page.goto(app.url('/provider/claude-code'));
    const enabled = page.getByRole('switch', { name: 'Enabled' });
    await enabled.waitFor({ timeout: 10_000 });
    await until(() => enabled.isEnabled());
    await enabled.check();
    await page.getByText('Watching files').waitFor();
    assert.equal((await ok(app, 'get_claude_watcher_status')).is_running, true);

    await page.getByRole('link', { name: 'Dashboard', exact: true }).click();
    await page.getByText('Welcome to Sessalink Desktop Manager').waitFor();
    const folder = (await readdir(join(app.home, '.claude/projects')))[0];
    const file = join(app.home, '.claude/projects', folder, `${SESSION_ID}.jsonl`);
    const lines = (await readFile(file, 'utf8')).trim().split('\n');
    const last = JSON.parse(lines.at(-1));
    await appendFile(file, `${JSON.stringify({ ...last, uuid: crypto.randomUUID(), parentUuid: last.uuid, timestamp: new Date().toISOString() })}\n`);
    await page.locator(`[data-session-id="${SESSION_ID}"]`).waitFor({ timeout: 15_000 });

    await page.getByTestId('active-providers').getByRole('link', { name: 'Claude Code' }).click();
    await page.getByRole('button', { name: 'Pause Watching' }).click();
    await page.getByText('Not watching').waitFor();
    assert.equal((await ok(app, 'get_claude_watcher_status')).is_running, false);
    await page.getByRole('button', { name: 'Resume Watching' }).click();
    await page.getByText('Watching files').waitFor();
    assert.equal((await ok(app, 'get_claude_watcher_status')).is_running, true);
  });

  test('"Metrics Only" asks first: Cancel keeps "Nothing", Enable saves it', async () => {
    await page.goto(app.url('/provider/claude-code'));
    const metrics = page.getByRole('radio', { name: 'Metrics Only' });
    await until(() => metrics.isEnabled());
    const saved = async () => (await ok(app, 'load_provider_config_command', { providerId: 'claude-code' })).syncMode;

    await metrics.click();
    await page.getByRole('dialog').getByText('Enable Privacy-Aware Sync?').waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.getByRole('radio', { name: 'Nothing' }).isChecked(), true);
    assert.equal(await saved(), 'Nothing');

    await metrics.click();
    await page.getByRole('dialog').getByRole('button', { name: 'Enable' }).click();
    await until(async () => (await saved()) === 'Metrics Only');
    await page.getByRole('radio', { name: 'Nothing' }).click();
    await until(async () => (await saved()) === 'Nothing');
  });

  test('Rescan shows its progress and completes; Clear & Rescan asks, clears and rescans', async () => {
    await page.goto(app.url('/provider/claude-code'));
    const rescan = page.getByRole('button', { name: 'Rescan', exact: true });
    await until(() => rescan.isEnabled());
    await rescan.click();
    const panel = page.getByTestId('rescan-progress');
    await panel.getByText('Scan Complete', { exact: true }).waitFor({ timeout: 15_000 });
    const completedAt = Date.now();
    await panel.waitFor({ state: 'detached' });
    const lingered = Date.now() - completedAt;
    assert.ok(lingered > 2_000, `panel lingered ${lingered} ms`);
    assert.ok((await sessionCount(app)) >= 1);

    await page.getByRole('button', { name: 'Clear & Rescan' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Clear All Claude Code Sessions?').waitFor();
    await dialog.getByRole('button', { name: 'Clear & Rescan' }).click();
    await panel.getByText('Scan Complete', { exact: true }).waitFor({ timeout: 15_000 });
    assert.ok((await sessionCount(app)) >= 1);
  });

  test('a failed save shows the error and the saved settings', async () => {
    await page.goto(app.url('/provider/claude-code'));
    const selected = page.getByRole('radio', { name: 'Selected only' });
    await until(() => selected.isEnabled());
    const folder = join(app.home, '.sessalink/providers');
    await setWritable(folder, false);
    try {
      await selected.click();
      await page.getByText(/^Failed to save settings: /).waitFor();
      await until(() => page.getByRole('radio', { name: 'All projects' }).isChecked());
    } finally {
      await setWritable(folder, true);
    }
  });

  test('the Dashboard counts what the database holds', async () => {
    await page.goto(app.url('/'));
    const total = page.getByTestId('total-sessions');
    const count = await sessionCount(app);
    await until(async () => (await total.textContent()) === String(count));
    assert.ok(count >= 1);
    await page.getByTestId('active-providers').getByText('Claude Code').waitFor();
    assert.equal(await page.getByTestId('latest-sessions').getByTestId('session-card').count(), Math.min(5, count));
  });

  test('screenshots of the Dashboard, the Overview and the Claude Code page', async () => {
    await eachTheme(page, app, '/', () => page.getByTestId('latest-sessions').waitFor(), 'dashboard');
    await eachTheme(page, app, '/overview', () => page.getByText('All projects').waitFor(), 'overview');
    await eachTheme(page, app, '/provider/claude-code', () => page.getByText('Watching files').waitFor(), 'provider-claude-code');
  });
});
