// The session transcript views against the real binary: hostile text stays inert, the Raw tab's
// report, the rating, and every real Claude Code session converted by the native scan.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { eachTheme, openFresh, saveScreenshot, skipWithoutRealFixtures, startAppAndPage, until } from './app.mjs';
import { addFixtureSession as addSession, sql } from './sessionFixtures.mjs';

const REAL = new URL('../../shared/fixtures/real/claude-code/', import.meta.url).pathname;
const FIXTURE_PREFIX = '/home/dev/projects/';
const TODO_SESSION = 'be398128-22a7-49ed-826a-1dab8f47b2d2';
const DATA = '.sessalink';

const at = (seconds) => new Date(Date.UTC(2026, 11, 1, 10, 0, 0) + seconds * 1000).toISOString();
let counter = 0;
const line = (type, content, seconds) => ({
  uuid: `line-${++counter}`,
  timestamp: at(seconds),
  type,
  sessionId: 's',
  provider: 'claude-code',
  message: { role: type, content },
});
const jsonl = (lines) => lines.map((value) => JSON.stringify(value)).join('\n') + '\n';

const HOSTILE = jsonl([
  line(
    'user',
    'look **here** <img src=x onerror="window.__pwned=1"> and [bad link](javascript:window.__pwned=1)\n\n' +
      '<div style="position:fixed;inset:0;z-index:9999">cover</div>',
    0,
  ),
  line('assistant', [{ type: 'tool_use', id: 'c1', name: 'Bash', input: { command: 'cat page.html' } }], 1),
  line('user', [{ type: 'tool_result', tool_use_id: 'c1', content: '<script>window.__pwned=1</script>' }], 2),
]);
// Six hundred turns, every tenth a longer one, so that cards differ in height.
const LONG = jsonl(
  Array.from({ length: 600 }, (_, index) => line(index % 2 ? 'assistant' : 'user', `turn ${index}${index % 10 ? '' : '\n\n' + 'A longer paragraph of the turn. '.repeat(12)}`, index)),
);
const GAP = jsonl([line('user', 'before the break', 0), line('assistant', 'after the break', 61 * 60)]);
const withUsage = (value, usage) => ({ ...value, message: { ...value.message, usage } });
const TOKENS = jsonl([
  line('user', 'count the tokens', 0),
  withUsage(line('assistant', 'a small answer', 1), { input_tokens: 900, output_tokens: 100 }),
  line('user', 'and again', 2),
  withUsage(line('assistant', 'the largest answer', 3), { input_tokens: 2000, output_tokens: 600 }),
]);

/** Each real scenario's .claude folder below the temporary home, its working folder moved there too. */
async function copyRealClaudeSessions(home) {
  const projects = join(home, 'projects') + '/';
  const encode = (path) => path.replaceAll('/', '-');
  for (const scenario of await readdir(REAL)) {
    const source = join(REAL, scenario, '.claude/projects');
    for (const folder of await readdir(source)) {
      const target = join(home, '.claude/projects', folder.replace(encode(FIXTURE_PREFIX), encode(projects)));
      await mkdir(target, { recursive: true });
      for (const file of await readdir(join(source, folder), { recursive: true, withFileTypes: true })) {
        if (!file.isFile()) continue;
        const relative = join(file.parentPath, file.name).slice(join(source, folder).length + 1);
        const text = await readFile(join(source, folder, relative), 'utf8');
        await mkdir(join(target, relative, '..'), { recursive: true });
        await writeFile(join(target, relative), text.replaceAll(FIXTURE_PREFIX, projects));
      }
    }
    const { cwd } = JSON.parse(await readFile(join(REAL, scenario, 'scenario.json'), 'utf8'));
    await mkdir(cwd.replace(FIXTURE_PREFIX, projects), { recursive: true });
  }
}

// A reply whose only text block is blanks, between two real messages.
const BLANK_REPLY = jsonl([
  line('user', 'say nothing', 0),
  line('assistant', [{ type: 'text', text: ' \n\n ' }], 1),
  line('assistant', 'said nothing', 2),
]);

async function prepare(home) {
  await mkdir(join(home, '.sessalink/providers'), { recursive: true });
  const claude = { enabled: true, homeDirectory: join(home, '.claude'), projectSelection: 'ALL', selectedProjects: [], lastScanned: null, syncMode: 'Nothing' };
  await writeFile(join(home, '.sessalink/providers/claude-code.json'), JSON.stringify(claude));
  await mkdir(join(home, DATA, 'fixtures'), { recursive: true });
  await writeFile(join(home, DATA, 'fixtures/hostile.jsonl'), HOSTILE);
  await writeFile(join(home, DATA, 'fixtures/gap.jsonl'), GAP);
  await writeFile(join(home, DATA, 'fixtures/long.jsonl'), LONG);
  await writeFile(join(home, DATA, 'fixtures/tokens.jsonl'), TOKENS);
  await writeFile(join(home, DATA, 'fixtures/blank-reply.jsonl'), BLANK_REPLY);
  if (existsSync(REAL)) await copyRealClaudeSessions(home);
}



describe('transcript views', () => {
  let app;
  let page;
  let session;
  const pageErrors = [];

  before(async () => {
    session = await startAppAndPage(prepare);
    ({ app, page } = session);
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await addSession(app, 'hostile', 'hostile.jsonl');
    await addSession(app, 'gap', 'gap.jsonl');
    await addSession(app, 'long', 'long.jsonl');
    await addSession(app, 'tokens', 'tokens.jsonl');
    await addSession(app, 'blank-reply', 'blank-reply.jsonl');
  });

  after(async () => {
    await session?.stop();
  });

  const openTranscript = async (sessionId) => {
    await page.goto(app.url(`/sessions/${sessionId}`));
    // A failed read shows an alert instead of the tab: fail with its text.
    await page.getByTestId('transcript-tab').or(page.locator('.alert-error')).first().waitFor({ timeout: 15_000 });
    const failure = page.locator('.alert-error');
    if (await failure.count()) throw new Error(await failure.first().textContent());
  };

  test('hostile Markdown and tool output stay inert and the page never navigates', async () => {
    await openTranscript('hostile');
    const address = page.url();
    const prompt = page.getByTestId('message-card').filter({ hasText: 'look' }).first();
    await prompt.hover();
    await prompt.getByTitle('Show rendered markdown').click();
    await page.locator('.markdown-body strong').waitFor();
    const body = page.locator('.markdown-body');
    assert.equal(await body.locator('[onerror], [style], script, a[href^="javascript"]').count(), 0);
    await body.getByText('bad link').click();
    assert.equal(await page.getByTestId('tool-result').first().textContent(), '<script>window.__pwned=1</script>');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(page.url(), address);
  });

  test('the rating is stored and confirmed', async () => {
    await openTranscript('hostile');
    await page.getByTitle('Click to rate').click();
    await page.getByTitle('Meh / So-So').click();
    await page.getByText('Rating saved!').waitFor();
    assert.deepEqual(await sql(app, 'SELECT rating FROM session_assessments WHERE session_id = ?', ['hostile']), [{ rating: 'meh' }]);
  });

  test('the Raw tab reports a 61-minute gap as one warning', async () => {
    await openTranscript('gap');
    await page.getByRole('tab', { name: 'Raw JSONL' }).click();
    await page.getByText('1 Warning', { exact: true }).waitFor();
    assert.match(await page.getByText(/LARGE_TIME_GAP/).textContent(), /Line 2/);
  });

  test('the token chart scales its axis to the largest total and a bar click highlights its message', async () => {
    await openTranscript('tokens');
    const chart = page.getByTestId('token-chart');
    // The axis labels its ticks from 1k up; the lowest, 0, stands at the base line unlabelled.
    const ticks = chart.locator('.recharts-yAxis-tick-labels text');
    await ticks.first().waitFor();
    assert.deepEqual(await ticks.allTextContents(), ['1k', '2k', '3k']);
    // The second bar is the largest answer's: its input rectangle's middle. The chart can still move
    // while the page settles (the validation report appears above it), so a click that missed is
    // measured and made again.
    const highlighted = page.locator('[data-message-id].outline-4');
    await until(async () => {
      const surface = await chart.locator('svg.recharts-surface').boundingBox();
      const bar = /M[\d.]+,[\d.]+V[\d.]+H[\d.]+V[\d.]+ZM([\d.]+),([\d.]+)V([\d.]+)H([\d.]+)/.exec(await chart.getByTestId('token-bars').locator('path').first().getAttribute('d'));
      const [left, bottom, top, right] = bar.slice(1).map(Number);
      await page.mouse.click(surface.x + (left + right) / 2, surface.y + (bottom + top) / 2);
      return highlighted.waitFor({ timeout: 1500 }).then(() => true, () => false);
    }, 30_000, 0);
    assert.match(await highlighted.textContent(), /the largest answer/);
  });

  test('the order and settings buttons stand in the tab bar, uncovered by the open panel; 600 px wide, nothing scrolls sideways', async () => {
    await openTranscript('blank-reply');
    const tabBar = page.getByRole('tablist');
    const order = tabBar.getByRole('button', { name: 'Oldest First' });
    const settings = tabBar.getByRole('button', { name: 'Settings', exact: true });
    await settings.click();
    const panel = page.getByText('Timeline Settings').locator('..');
    await panel.waitFor();
    const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    const panelBox = await panel.boundingBox();
    for (const button of [order, settings]) assert.equal(overlaps(panelBox, await button.boundingBox()), false);
    await eachTheme(page, app, '/sessions/blank-reply', () => page.getByTestId('transcript-tab').waitFor(), 'session-detail-tab-bar');

    // The blank reply is left out as an empty one, not drawn as an empty card.
    await page.getByTestId('hidden-banner').filter({ hasText: '(1 empty assistant response)' }).waitFor();
    assert.equal(await page.getByTestId('message-card').count(), 2);

    const size = page.viewportSize();
    try {
      await page.setViewportSize({ width: 600, height: 700 });
      await page.getByTestId('transcript-tab').waitFor();
      const sideways = await page.evaluate(() => {
        const main = document.querySelector('main');
        return { main: main.scrollWidth - main.clientWidth, page: document.documentElement.scrollWidth - document.documentElement.clientWidth };
      });
      assert.deepEqual(sideways, { main: 0, page: 0 });
      for (const theme of ['light', 'dark']) {
        await page.evaluate((value) => window.localStorage.setItem('theme', `sessalink-${value}`), theme);
        await openFresh(page, app.url('/sessions/blank-reply'));
        await page.getByTestId('transcript-tab').waitFor();
        await page.locator('#loading-screen').waitFor({ state: 'detached' });
        await saveScreenshot(page, `session-detail-600px-${theme}`);
      }
      await page.evaluate(() => window.localStorage.setItem('theme', 'sessalink-light'));
    } finally {
      await page.setViewportSize(size);
    }
  });

  test('a long transcript scrolls with the main area: halfway down, Scroll to top shows and brings back the header', async () => {
    const list = page.getByTestId('message-list');
    const halfway = async () => {
      await page.getByTestId('message-card').first().waitFor();
      const main = page.locator('main');
      // Moved in steps, as a wheel would: the cards measured on the way set the list's height.
      await until(async () => {
        const { top, end } = await main.evaluate((area) => {
          area.scrollTop = Math.min(area.scrollTop + 4000, (area.scrollHeight - area.clientHeight) / 2);
          return { top: area.scrollTop, end: (area.scrollHeight - area.clientHeight) / 2 };
        });
        return Math.abs(top - end) < 2;
      }, 30_000, 50);
      await page.getByRole('button', { name: 'Scroll to top' }).waitFor();
    };
    await eachTheme(page, app, '/sessions/long', halfway, 'transcript-long-halfway');
    // One scroller: the list itself never scrolls, the main area does.
    assert.deepEqual(await list.evaluate((element) => [element.scrollHeight <= element.clientHeight, getComputedStyle(element).overflowY]), [true, 'visible']);
    const shown = await page.getByTestId('message-card').allTextContents();
    assert.ok(shown.some((text) => /turn (2[0-9][0-9]|3[0-9][0-9])\b/.test(text)), shown.join(' | '));
    await page.getByRole('button', { name: 'Scroll to top' }).click();
    await until(() => page.locator('main').evaluate((area) => area.scrollTop === 0));
    await page.getByRole('heading', { name: 'Session Detail' }).waitFor();
    await page.getByRole('button', { name: 'Scroll to top' }).waitFor({ state: 'detached' });
  });

  test('a tab that fails to draw shows what failed inside the page, whose header and tabs stay', async () => {
    await addSession(app, 'broken-phases', 'gap.jsonl');
    // A stored phase analysis whose list holds no phase record.
    await sql(app, 'UPDATE agent_sessions SET ai_model_phase_analysis = ? WHERE session_id = ?', [JSON.stringify({ phases: [null] }), 'broken-phases']);
    const open = async () => {
      await page.getByRole('tab', { name: 'Timeline' }).click();
      await page.getByTestId('view-error').waitFor();
    };
    await eachTheme(page, app, '/sessions/broken-phases', open, 'render-error-timeline-tab');
    assert.match(await page.getByTestId('view-error').textContent(), /The Timeline tab could not be shown/);
    await page.getByRole('tab', { name: 'Transcript' }).click();
    await page.getByTestId('message-card').first().waitFor();
    assert.equal(await page.getByTestId('view-error').count(), 0);
  });

  describe('real Claude Code sessions', { skip: skipWithoutRealFixtures(REAL) }, () => {
    let sessions;

    before(async () => {
      const scan = await app.invoke('scan_historical_sessions', { providerId: 'claude-code' });
      assert.equal(scan.ok, true, JSON.stringify(scan));
      const query = `SELECT session_id, file_path FROM agent_sessions WHERE provider = 'claude-code' AND session_id NOT IN ('hostile', 'gap', 'tokens', 'long', 'broken-phases') ORDER BY session_id`;
      // The scan runs in the background: wait until every scenario has a session and the count settles.
      const scenarios = (await readdir(REAL)).length;
      let seen = -1;
      await until(async () => {
        const count = (await sql(app, query)).length;
        const settled = count >= scenarios && count === seen;
        seen = count;
        return settled;
      }, 30_000, 1_000);
      sessions = await sql(app, query);
    });

    test('every session shows each user prompt and each tool call beside its result', async () => {
      pageErrors.length = 0;
      for (const { session_id: id, file_path: file } of sessions) {
        const lines = (await readFile(file, 'utf8')).split('\n').filter(Boolean).map((text) => JSON.parse(text));
        const prompts = lines.filter((l) => l.type === 'user' && typeof l.message?.content === 'string').map((l) => l.message.content.trim());
        const results = new Set(lines.flatMap((l) => (Array.isArray(l.message?.content) ? l.message.content : [])).filter((b) => b.type === 'tool_result').map((b) => b.tool_use_id));
        const pairs = lines.flatMap((l) => (Array.isArray(l.message?.content) ? l.message.content : [])).filter((b) => b.type === 'tool_use' && results.has(b.id));
        await openTranscript(id);
        const tab = page.getByTestId('transcript-tab');
        const shown = await tab.textContent();
        for (const prompt of prompts) assert.ok(shown.includes(prompt.split('\n')[0]), `${id}: prompt "${prompt}" missing`);
        assert.equal(await tab.getByTestId('tool-pair').count(), pairs.length, `${id}: tool pairs`);
      }
      assert.deepEqual(pageErrors, []);
    });

    test('the TodoWrite session shows its final list; screenshots of its three tabs', async () => {
      await openTranscript(TODO_SESSION);
      await page.getByRole('tab', { name: 'Todos' }).click();
      const todos = page.getByTestId('todos-tab');
      await todos.getByText('Write the tests').first().waitFor();
      // Both calls update one list: its final state is shown.
      const shown = await todos.textContent();
      assert.match(shown, /1 \/ 2 completed/);
      assert.match(shown, /1 in progress/);
      assert.match(shown, /Fix the parser/);

      const tabs = [
        ['Transcript', () => page.getByTestId('transcript-tab').waitFor()],
        ['Raw JSONL', () => page.getByText('Raw JSONL File Content').waitFor()],
        ['Todos', () => page.getByTestId('todos-tab').waitFor()],
      ];
      for (const [name, ready] of tabs) {
        const open = async () => {
          await page.getByTestId('transcript-tab').waitFor({ timeout: 15_000 });
          await page.getByRole('tab', { name }).click();
          await ready();
        };
        await eachTheme(page, app, `/sessions/${TODO_SESSION}`, open, `transcript-${name.toLowerCase().replace(' ', '-')}`);
      }
    });
  });
});
