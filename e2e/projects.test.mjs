// The Projects page and the project detail with its Context, Claude and Changes tabs, over a git
// repository and a database that the test builds.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { eachTheme, openFresh, saveScreenshot, startAppAndPage, until, writeAccount } from './app.mjs';
import { sql } from './sessionFixtures.mjs';

const DAY = 86_400_000;

function git(repo, ...args) {
  return execFileSync('git', ['-C', repo, ...args], {
    encoding: 'utf8',
    // The machine's own git settings (signing, hooks, default branch) stay out of the fixture.
    env: {
      ...process.env,
      GIT_CONFIG_GLOBAL: '/dev/null',
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_AUTHOR_NAME: 't',
      GIT_AUTHOR_EMAIL: 't@e.invalid',
      GIT_COMMITTER_NAME: 't',
      GIT_COMMITTER_EMAIL: 't@e.invalid',
    },
  }).trim();
}

/** Commit A; commit B changing a.ts by +2/-1; an untracked 3-line b.txt; two context files; a .claude folder. */
async function buildRepository(repo) {
  await mkdir(join(repo, 'docs'), { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  await writeFile(join(repo, 'a.ts'), 'const one = 1;\nconst two = 2;\n');
  await writeFile(join(repo, 'CLAUDE.md'), '# Project rules\n\n- Run the tests first\n- Keep commits small\n\n```sh\nmake test\n```\n');
  await writeFile(join(repo, 'docs/AGENTS.md'), '## Agents\n\nRead the README.\n');
  await mkdir(join(repo, '.claude/commands'), { recursive: true });
  await mkdir(join(repo, '.claude/skills/review'), { recursive: true });
  await writeFile(join(repo, '.claude/commands/deploy.md'), '---\ndescription: Ship the current branch\n---\nDeploy it.\n');
  await writeFile(join(repo, '.claude/skills/review/SKILL.md'), '---\nname: review\ndescription: Reviews a change\n---\n# Review\n');
  await writeFile(join(repo, '.claude/settings.json'), '{\n  "permissions": { "allow": ["Bash(make test)"] }\n}\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'A');
  const first = git(repo, 'rev-parse', 'HEAD');
  await writeFile(join(repo, 'a.ts'), 'const one = 1;\nconst TWO = 2;\nconst three = 3;\n');
  git(repo, 'commit', '-q', '-am', 'B');
  const latest = git(repo, 'rev-parse', 'HEAD');
  await writeFile(join(repo, 'b.txt'), 'x\ny\nz\n');
  return { first, latest };
}

async function seedProjects(app, repo) {
  const created = Date.UTC(2024, 2, 10, 12);
  const insertProject = 'INSERT INTO projects (id, name, github_repo, cwd, type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)';
  await sql(app, insertProject, ['p-main', 'sessalink-demo', 'git@github.com:o/r.git', repo, 'nodejs', created, created + 3 * DAY]);
  await sql(app, insertProject, ['p-local', 'local-only', 'file:///srv/git/local.git', '/nonexistent/local', 'java', created, created]);
  const rows = Array.from({ length: 73 }, (_, i) => i);
  const values = rows.map(() => "(?, 'claude-code', 'sessalink-demo', ?, ?, ?, 10, ?, ?, ?, 'p-main', ?, ?, ?)").join(', ');
  const params = rows.flatMap((i) => {
    const start = created + i * 3_600_000;
    const id = `session-${String(i).padStart(3, '0')}`;
    return [id, id, `${id}.jsonl`, `/tmp/${id}.jsonl`, start, start + 600_000, 600_000, repo, start, start];
  });
  await sql(
    app,
    `INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, session_start_time,
      session_end_time, duration_ms, project_id, cwd, created_at, uploaded_at) VALUES ${values}`,
    params,
  );
}

describe('projects', () => {
  let session;
  let app;
  let page;
  let repo;
  let commits;
  const opened = [];

  before(async () => {
    session = await startAppAndPage(async (home) => {
      repo = join(home, 'work/sessalink-demo');
      commits = await buildRepository(repo);
      // Signed in without a tenant, so that the upload processor leaves the sessions alone; Claude
      // Code uploads, so that its sessions can be queued.
      await writeAccount(home, { apiKey: 'e2e-key', username: 'ann', serverUrl: 'https://service.invalid' });
      await mkdir(join(home, '.sessalink/providers'), { recursive: true });
      const claude = { enabled: false, homeDirectory: '', projectSelection: 'ALL', selectedProjects: [], lastScanned: null, syncMode: 'Transcript and Metrics' };
      await writeFile(join(home, '.sessalink/providers/claude-code.json'), JSON.stringify(claude));
    });
    ({ app, page } = session);
    // Nothing leaves the test machine: the page's open requests are recorded and answered here.
    await page.route('**/ipc', async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.cmd !== 'plugin:opener|open_url') return route.fallback();
      opened.push(body.args.url);
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value: null }) });
    });
    await seedProjects(app, repo);
  });

  // The click resolves before the page's open request reaches the route above.
  async function clickAndAwaitOpen(target) {
    const answered = page.waitForResponse((response) => response.request().postData()?.includes('plugin:opener|open_url'));
    await target.click();
    await answered;
  }

  after(async () => {
    await session?.stop();
  });

  test('Projects page: a card per project, the repository opened as https and a file address left as text', async () => {
    await page.goto(app.url('/projects'));
    await page.getByTestId('project-count').waitFor({ timeout: 15_000 });
    assert.equal(await page.getByTestId('project-count').innerText(), '2 projects found');
    const card = page.getByTestId('project-card').filter({ hasText: 'sessalink-demo' });
    assert.equal(await card.getByTestId('project-type').innerText(), 'Node.js');
    assert.match(await card.innerText(), /73 sessions/);
    assert.match(await card.innerText(), /Last activity: Mar 13, 2024/);

    const local = page.getByTestId('project-card').filter({ hasText: 'local-only' });
    assert.equal(await local.getByTestId('project-type').innerText(), 'java');
    assert.equal(await local.getByTestId('repository-text').innerText(), 'file:///srv/git/local');

    const repoButton = card.getByTestId('repository-button');
    assert.equal(await repoButton.innerText(), 'o/r');
    await clickAndAwaitOpen(repoButton);
    assert.deepEqual(opened, ['https://github.com/o/r']);
    // The button opens the repository, not the card.
    assert.equal(new URL(page.url()).pathname, '/projects');

    await eachTheme(page, app, '/projects', () => page.getByTestId('project-card').first().waitFor(), 'projects-page');
  });

  test('Project detail: fifty most recent sessions, the context and Claude files, and the uncommitted changes', async () => {
    opened.length = 0;
    await page.goto(app.url('/projects/p-main'));
    await page.getByTestId('project-sessions-shown').waitFor({ timeout: 15_000 });
    assert.equal(await page.getByTestId('project-sessions-shown').innerText(), 'Showing 50 of 73 sessions (most recent)');
    assert.equal(await page.getByTestId('session-card').count(), 50);
    assert.equal(await page.getByTestId('session-card').first().getAttribute('data-session-id'), 'session-072');
    assert.equal(
      await page.getByTestId('project-dates').innerText(),
      'Created Mar 10, 2024 • Updated Mar 13, 2024 • 73 sessions',
    );
    await clickAndAwaitOpen(page.getByRole('button', { name: 'View on GitHub' }));
    assert.deepEqual(opened, ['https://github.com/o/r']);
    await eachTheme(page, app, '/projects/p-main', () => page.getByTestId('session-card').first().waitFor(), 'project-detail');

    await page.getByRole('tab', { name: 'Context' }).click();
    assert.equal(await page.getByTestId('context-count').innerText(), '2 files found');
    assert.deepEqual(await page.getByTestId('context-file-path').allInnerTexts(), ['CLAUDE.md', 'docs/AGENTS.md']);
    await page.getByTestId('context-file').first().getByRole('button').first().click();
    await page.getByTestId('highlighted-code').waitFor();
    await saveScreenshotBothThemes(page, 'project-context-tab');

    await page.getByRole('tab', { name: /Claude/ }).click();
    const summary = await page.getByTestId('claude-summary').innerText();
    for (const part of ['3 files', '1 command', '1 skill', '1 config file']) assert.ok(summary.includes(part), summary);
    await page.getByRole('button', { name: 'Expand All' }).click();
    await page.getByTestId('highlighted-code').first().waitFor();
    await saveScreenshotBothThemes(page, 'project-claude-tab');

    // The project's Changes tab: its working directory against HEAD, so only the untracked file.
    await page.getByRole('tab', { name: 'Changes' }).click();
    await page.getByTestId('changes-files').waitFor();
    assert.equal(await page.getByTestId('changes-files').innerText(), '1 file changed');
    assert.deepEqual(await page.getByTestId('changed-file-path').allInnerTexts(), ['b.txt']);
  });

  test('Recent Sessions: live sessions from the tracker, its own date window, rating, a sync failure and queueing for upload', async () => {
    await sql(app, "UPDATE agent_sessions SET sync_failed_reason = 'HTTP 500: the service failed' WHERE session_id = 'session-071'");
    // The tracker learns of a live session on the Sessions page and keeps it while the window moves on.
    await openFresh(page, app.url('/sessions'));
    await page.getByTestId('session-card').first().waitFor({ timeout: 15_000 });
    assert.equal((await app.invoke('plugin:test|emit', { event: 'session-updated', payload: 'session-070' })).ok, true);
    await page.locator('[data-session-id="session-070"]').getByText('LIVE').waitFor();
    await page.getByRole('link', { name: 'Projects' }).click();
    await page.getByTestId('project-card').filter({ hasText: 'sessalink-demo' }).click();

    const shown = page.getByTestId('project-sessions-shown');
    const card = (id) => page.locator(`[data-session-id="${id}"]`);
    await card('session-070').getByText('LIVE').waitFor({ timeout: 15_000 });
    const activeOnly = page.getByRole('switch', { name: /Active Only/ });
    await activeOnly.check();
    assert.equal(await shown.innerText(), 'Showing 1 of 1 session');
    assert.equal(await page.getByTestId('tracked-count').innerText(), '1');
    await saveScreenshotBothThemes(page, 'project-sessions-active');
    await activeOnly.uncheck();

    // A window without sessions keeps the controls, so that it can be changed back.
    await page.getByLabel('Date filter').selectOption('today');
    await page.getByText('No sessions found', { exact: true }).waitFor();
    assert.equal(await shown.innerText(), 'Showing 0 of 0 sessions');
    await page.getByLabel('Date filter').selectOption('all');
    await until(async () => (await shown.innerText()) === 'Showing 50 of 73 sessions (most recent)');

    await card('session-072').getByRole('button', { name: 'Click to rate' }).click();
    await page.getByRole('button', { name: 'Thumbs Up' }).click();
    await page.getByText('Rating saved', { exact: true }).waitFor();
    assert.deepEqual(await sql(app, "SELECT rating FROM session_assessments WHERE session_id = 'session-072'"), [{ rating: 'thumbs_up' }]);

    await card('session-071').getByRole('button', { name: 'Sync Failed - Click to view error' }).click();
    await page.getByText('HTTP 500: the service failed').waitFor();
    await card('session-072').getByRole('button', { name: 'Click to sync to server' }).click();
    await page.getByText('Syncing session...').waitFor();
    await page.getByText('Session queued for upload', { exact: true }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/projects/p-main');

    await card('session-072').click();
    await page.waitForURL((url) => url.pathname === '/sessions/session-072');
  });

  test('Changes tab of a live session that began at commit A: committed and untracked changes, added file first', async () => {
    // The tab as the session detail mounts it: the project detail's tab with the session's commits.
    await page.route('**/ipc', async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.cmd !== 'get_session_git_diff') return route.fallback();
      body.args = { ...body.args, firstCommitHash: commits.first, latestCommitHash: commits.latest, isActive: true };
      return route.fallback({ postData: JSON.stringify(body) });
    });
    await openFresh(page, app.url('/projects/p-main'));
    await page.getByRole('tab', { name: 'Changes' }).click();
    await page.getByTestId('changes-files').waitFor({ timeout: 15_000 });
    assert.deepEqual(await page.getByTestId('changed-file-path').allInnerTexts(), ['b.txt', 'a.ts']);
    const first = await page.getByTestId('changed-file').first().innerText();
    assert.match(first, /added/);
    assert.match(first, /\+3/);
    assert.equal(await page.getByTestId('changes-files').innerText(), '2 files changed');
    assert.equal(await page.getByTestId('changes-additions').innerText(), '5 additions');
    assert.equal(await page.getByTestId('changes-deletions').innerText(), '1 deletions');

    await page.getByRole('button', { name: 'Expand All' }).click();
    await page.getByTestId('diff-view').nth(1).waitFor();
    assert.match(await page.getByTestId('diff-view').nth(1).innerText(), /TWO/);
    // The TypeScript file is coloured; the text file is not.
    await page.getByTestId('diff-view').nth(1).locator('.hljs-keyword').first().waitFor();
    assert.equal(await page.getByTestId('diff-view').first().locator('[class*="hljs-"]').count(), 0);
    await saveScreenshotBothThemes(page, 'project-changes-split');
    await page.getByRole('button', { name: 'Unified' }).click();
    assert.equal(await page.getByTestId('diff-view').count(), 2);
    assert.equal(await page.getByTestId('diff-view').first().getAttribute('data-view'), 'unified');
    await saveScreenshotBothThemes(page, 'project-changes-unified');
  });
});

/** A picture of the page as it stands, in the light and then the dark theme, switched by the header's button. */
async function saveScreenshotBothThemes(page, name) {
  const toLight = page.getByRole('button', { name: 'Switch to light mode' });
  if (await toLight.isVisible()) await toLight.click();
  await page.locator('html[data-theme="sessalink-light"]').waitFor({ state: 'attached' });
  await saveScreenshot(page, `${name}-light`);
  await page.getByRole('button', { name: 'Switch to dark mode' }).click();
  await page.locator('html[data-theme="sessalink-dark"]').waitFor({ state: 'attached' });
  await page.locator('.code-light').waitFor({ state: 'detached' });
  await saveScreenshot(page, `${name}-dark`);
  await page.getByRole('button', { name: 'Switch to light mode' }).click();
  await page.locator('html[data-theme="sessalink-light"]').waitFor({ state: 'attached' });
}
