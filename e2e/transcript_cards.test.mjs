// The transcript's cards in Chromium: the raw message dialog over the whole page, cards of a file
// that repeats a uuid, a chart bar bringing its card into the window, and pictures of a real Claude
// Code session and of the sidebar's provider marks in both themes.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { appendFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { eachTheme, openFresh, startAppAndPage, until, skipWithoutRealFixtures } from './app.mjs';
import { addFixtureSession as addSession, sql } from './sessionFixtures.mjs';

const DATA = '.sessalink';
const REAL = new URL('../../shared/fixtures/real/claude-code/c-read-edit/', import.meta.url).pathname;
const REAL_SESSION = '22bd3076-53f0-460f-9b29-3aa642bdf6e1';
const REAL_FOLDER = '-home-dev-projects-claude-c-read-edit-proj';
const FIXTURE_PREFIX = '/home/dev/projects/';
const REAL_ANSWER = 'I read notes.txt and changed beta to BETA.';
// The real session's closing answer, rewritten with the Markdown an assistant writes.
const MARKDOWN_ANSWER = [
  '## Changed `notes.txt`',
  '',
  'I read the file and replaced **beta** with *BETA*:',
  '',
  '- line 2 now reads `BETA`',
  '- the other lines are [unchanged](https://example.org/notes)',
  '',
  '```ts',
  "const notes = ['alpha', 'BETA', 'gamma'];",
  '// one line changed',
  'export function count(): number {',
  '  return notes.length;',
  '}',
  '```',
  '',
  '| line | before | after |',
  '|---|---|---|',
  '| 2 | beta | BETA |',
  '',
  '> The file has no other occurrence.',
].join('\n');
const PROVIDER_HOMES = {
  'claude-code': '.claude',
  'github-copilot': '.copilot',
  opencode: '.local/share/opencode',
  codex: '.codex',
  'gemini-code': '.gemini',
  cursor: '.cursor',
};

const at = (seconds) => new Date(Date.UTC(2026, 11, 1, 10, 0, 0) + seconds * 1000).toISOString();
const line = (uuid, type, content, seconds, usage) => ({
  uuid,
  timestamp: at(seconds),
  type,
  sessionId: 's',
  provider: 'claude-code',
  message: { role: type, content, ...(usage && { usage }) },
});
const jsonl = (lines) => lines.map((value) => JSON.stringify(value)).join('\n') + '\n';

// The first and the last line share a uuid.
const DUPLICATE = jsonl([
  line('same-uuid', 'user', ['the first question, over many lines:', ...Array.from({ length: 12 }, (_, i) => `detail ${i}`)].join('\n'), 0),
  line('d2', 'assistant', 'the first answer', 1),
  line('d3', 'user', 'the second question', 2),
  line('d4', 'assistant', 'the second answer', 3),
  line('same-uuid', 'assistant', 'the closing answer', 4),
]);
// Many turns with small bars, then the largest answer at the end, far below the first cards.
const LONG = jsonl([
  ...Array.from({ length: 30 }, (_, i) => [
    line(`q${i}`, 'user', `question ${i} with **bold** words`, 2 * i),
    line(`a${i}`, 'assistant', `answer ${i}`, 2 * i + 1, { input_tokens: 10, output_tokens: 5 }),
  ]).flat(),
  line('last', 'assistant', 'the largest answer', 61, { input_tokens: 5000, output_tokens: 900 }),
]);

// Five hundred answers, each with its own usage and a growing cached context.
const TOKENS = jsonl(
  Array.from({ length: 500 }, (_, i) =>
    line(`t${i}`, 'assistant', `answer ${i}`, i, { input_tokens: 100 + (i % 50) * 20, output_tokens: 40, cache_read_input_tokens: 240 * (i + 1) }),
  ),
);

/** The real Read and Edit session below the home, its working folder there too, its answer in Markdown. */
async function copyRealSession(home) {
  const projects = join(home, 'projects') + '/';
  const folder = join(home, '.claude/projects', REAL_FOLDER.replace(FIXTURE_PREFIX.replaceAll('/', '-'), projects.replaceAll('/', '-')));
  const text = await readFile(join(REAL, '.claude/projects', REAL_FOLDER, `${REAL_SESSION}.jsonl`), 'utf8');
  assert.ok(text.includes(REAL_ANSWER), 'the real answer to rewrite');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, `${REAL_SESSION}.jsonl`), text.replaceAll(FIXTURE_PREFIX, projects).replace(JSON.stringify(REAL_ANSWER), JSON.stringify(MARKDOWN_ANSWER)));
  const { cwd } = JSON.parse(await readFile(join(REAL, 'scenario.json'), 'utf8'));
  await mkdir(cwd.replace(FIXTURE_PREFIX, projects), { recursive: true });
}

async function prepare(home) {
  await mkdir(join(home, DATA, 'providers'), { recursive: true });
  // Every provider enabled with an existing home, so that the sidebar shows all six marks in colour.
  for (const [id, folder] of Object.entries(PROVIDER_HOMES)) {
    await mkdir(join(home, folder), { recursive: true });
    const config = { enabled: true, homeDirectory: join(home, folder), projectSelection: 'ALL', selectedProjects: [], lastScanned: null, syncMode: 'Nothing' };
    await writeFile(join(home, DATA, `providers/${id}.json`), JSON.stringify(config));
  }
  await mkdir(join(home, DATA, 'fixtures'), { recursive: true });
  await writeFile(join(home, DATA, 'fixtures/duplicate.jsonl'), DUPLICATE);
  await writeFile(join(home, DATA, 'fixtures/long.jsonl'), LONG);
  await writeFile(join(home, DATA, 'fixtures/grow.jsonl'), LONG);
  await writeFile(join(home, DATA, 'fixtures/tokens.jsonl'), TOKENS);
  if (existsSync(REAL)) await copyRealSession(home);
}

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('transcript cards', () => {
  let app;
  let page;
  let session;

  before(async () => {
    session = await startAppAndPage(prepare);
    ({ app, page } = session);
    await addSession(app, 'duplicate', 'duplicate.jsonl');
    await addSession(app, 'long', 'long.jsonl');
    await addSession(app, 'grow', 'grow.jsonl');
    await addSession(app, 'tokens', 'tokens.jsonl');
  });

  after(async () => {
    await session?.stop();
  });

  const openTranscript = async (sessionId) => {
    await openFresh(page, app.url(`/sessions/${sessionId}`));
    await page.getByTestId('transcript-tab').or(page.locator('.alert-error')).first().waitFor({ timeout: 15_000 });
    const failure = page.locator('.alert-error');
    if (await failure.count()) throw new Error(await failure.first().textContent());
    await page.getByTestId('message-card').first().waitFor();
  };

  test('the raw message dialog covers the whole page; Escape and a click outside close it', async () => {
    await openTranscript('long');
    // The first card at the top of the window, later ones below it.
    await page.getByTestId('message-card').first().evaluate((card) => card.scrollIntoView({ block: 'start' }));
    const dialog = page.getByRole('dialog', { name: 'Debug: Raw JSONL Message' });
    const open = async () => {
      await page.getByTitle('Shift+Click to view raw JSONL').first().click({ modifiers: ['Shift'] });
      await dialog.waitFor();
    };
    const { width, height } = page.viewportSize();
    // Whatever lies under a point of the page, a later card included, the dialog or its backdrop is on top.
    const points = [[2, 2], [width - 2, height - 2], [2, height - 2]];
    for (const card of (await page.getByTestId('message-card').all()).slice(1)) {
      const box = await card.boundingBox();
      if (box && box.y + box.height / 2 > 0 && box.y + box.height / 2 < height) points.push([box.x + box.width - 4, box.y + box.height / 2]);
    }
    assert.ok(points.length > 4, 'later cards in the window');
    await open();
    const onTop = await page.evaluate(
      (list) => list.map(([x, y]) => Boolean(document.elementFromPoint(x, y)?.closest('[data-testid="dialog-backdrop"]'))),
      points,
    );
    assert.deepEqual(onTop, points.map(() => true));
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await open();
    await page.mouse.click(4, 4);
    await dialog.waitFor({ state: 'detached' });
  });

  test('a transcript whose first and last lines share a uuid lays out every card apart', async () => {
    await openTranscript('duplicate');
    const cards = page.getByTestId('message-card');
    await page.getByText('the closing answer').waitFor();
    assert.equal(await cards.count(), 5);
    const boxes = await Promise.all((await cards.all()).map((card) => card.boundingBox()));
    for (const [i, a] of boxes.entries()) for (const b of boxes.slice(i + 1)) assert.ok(!overlaps(a, b), `cards overlap: ${JSON.stringify([a, b])}`);
  });

  test('the token chart of 500 messages gives each its own slot, scrolling sideways when narrow; the narrow bar marks its places', async () => {
    const chart = page.getByTestId('token-chart');
    const ready = () => chart.locator('svg.recharts-surface').waitFor();
    await eachTheme(page, app, '/sessions/tokens', ready, 'token-chart-500');
    for (const width of [1024, 1280]) {
      await page.setViewportSize({ width, height: 800 });
      await openTranscript('tokens');
      await ready();
      // Scrolled to its end, the chart draws the last messages each in its own slot: the last and the
      // one before it are hovered apart.
      const scroller = chart.getByTestId('token-chart-scroller');
      assert.ok(await scroller.evaluate((element) => element.scrollWidth > element.clientWidth), 'the chart scrolls sideways');
      await scroller.evaluate((element) => (element.scrollLeft = element.scrollWidth));
      const tooltip = chart.locator('.recharts-tooltip-wrapper');
      const hover = async (fromEnd) => {
        const bars = await chart.getByTestId('token-bars').locator('path').first().getAttribute('d');
        const slots = [...bars.matchAll(/M([\d.]+),[\d.]+V[\d.]+H([\d.]+)V[\d.]+Z/g)].map(([, left, right]) => [Number(left), Number(right)]);
        const [left, right] = slots.at(-1 - fromEnd);
        const surface = await chart.locator('svg.recharts-surface').boundingBox();
        await page.mouse.move(surface.x + (left + right) / 2, surface.y + surface.height / 2);
        return tooltip.textContent();
      };
      await until(async () => (await hover(0)).startsWith('Message 500'), 15_000);
      await until(async () => (await hover(1)).startsWith('Message 499'), 15_000);
      const sideways = await page.evaluate(() => document.querySelector('main').scrollWidth - document.querySelector('main').clientWidth);
      assert.equal(sideways, 0);
    }
    await page.setViewportSize({ width: 600, height: 800 });
    await openTranscript('tokens');
    const labels = chart.getByTestId('context-labels');
    await labels.waitFor();
    const bar = await labels.boundingBox();
    const centres = await labels.locator('span').evaluateAll((spans) => spans.map((span) => [span.textContent, (span.getBoundingClientRect().left + span.getBoundingClientRect().right) / 2]));
    const at = (fraction) => bar.x + bar.width * fraction;
    assert.deepEqual(centres.map(([text]) => text), ['0k', '100k', '150k', '200k']);
    for (const [[, centre], fraction] of [[centres[1], 0.5], [centres[2], 0.75]]) assert.ok(Math.abs(centre - at(fraction)) < 2, `${centre} at ${fraction}`);
    assert.equal(await chart.getByTestId('context-mark').count(), 2);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test('a click on the last bar of the chart brings its card into the window', async () => {
    await openTranscript('long');
    const chart = page.getByTestId('token-chart');
    await chart.locator('svg.recharts-surface').waitFor();
    const card = page.locator('[data-message-id].outline-4');
    // The only tall bar is the last answer's: the first painted shape from the right edge at half height.
    await until(async () => {
      const point = await chart.locator('svg.recharts-surface').evaluate((svg) => {
        const box = svg.getBoundingClientRect();
        const y = box.top + box.height * 0.5;
        for (let x = box.right - 1; x > box.right - box.width / 4; x--) {
          const hit = document.elementFromPoint(x, y);
          if (hit && svg.contains(hit) && /^(path|rect)$/.test(hit.tagName) && !hit.closest('.recharts-cartesian-axis, .recharts-tooltip-cursor')) return [x - 2, y];
        }
        return undefined;
      });
      if (!point) return false;
      await page.mouse.click(point[0], point[1]);
      return card.waitFor({ timeout: 1500 }).then(() => true, () => false);
    }, 30_000, 0);
    assert.match(await card.textContent(), /the largest answer/);
    const { height } = page.viewportSize();
    await until(async () => {
      const box = await card.boundingBox();
      return box !== null && box.y >= 0 && box.y + box.height <= height;
    });
  });

  test('a card scrolled out of the list and back keeps its rendered Markdown', async () => {
    await openTranscript('long');
    const first = page.locator('[data-message-id="q0"]');
    await first.hover();
    await first.getByTitle('Show rendered markdown').click();
    await first.locator('.markdown-body strong').waitFor();
    // The list scrolls with the page's main area.
    const area = page.locator('main');
    await area.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await first.waitFor({ state: 'detached' });
    await area.evaluate((element) => element.scrollTo(0, 0));
    await first.locator('.markdown-body strong').waitFor();
  });

  test('a growing session is followed at its end, and left alone when viewed further up', async () => {
    await openTranscript('grow');
    // The list scrolls with the page's main area.
    const area = page.locator('main');
    const measure = () => area.evaluate((element) => ({ height: element.scrollHeight, top: element.scrollTop, end: element.scrollHeight - element.scrollTop - element.clientHeight }));
    // The header's count shows that the page has read the grown transcript, wherever the list is scrolled.
    const count = page.getByTestId('session-detail').getByText(/^\d+ msg$/);
    const messages = async () => Number.parseInt(await count.textContent(), 10);
    const grow = async (text) => {
      const before = await messages();
      await appendFile(join(app.home, DATA, 'fixtures/grow.jsonl'), jsonl([line(text, 'user', text, 100)]));
      assert.equal((await app.invoke('plugin:test|emit', { event: 'session-updated', payload: 'grow' })).ok, true);
      await until(async () => (await messages()) > before, 15_000);
    };
    // Rows are measured as they are drawn, and the list shrinks to their sizes some frames after a
    // scroll: scroll again until the list's height holds still at its end.
    let lastHeight = -1;
    await until(async () => {
      await area.evaluate((element) => element.scrollTo(0, element.scrollHeight));
      const { height, end } = await measure();
      const still = height === lastHeight && end < 2;
      lastHeight = height;
      return still;
    });
    await grow('appended at the end');
    await page.locator('[data-message-id="appended at the end"]').waitFor();
    await until(async () => (await measure()).end < 50);

    await area.evaluate((element) => element.scrollTo(0, 0));
    await page.locator('[data-message-id="q0"]').waitFor();
    await grow('appended while reading the start');
    assert.equal((await measure()).top, 0);
    assert.equal(await page.locator('[data-message-id="appended while reading the start"]').count(), 0);
  });

  test('pictures of the sidebar with the six provider marks', async () => {
    const marks = async () => {
      for (const id of Object.keys(PROVIDER_HOMES)) await page.locator(`[data-provider="${id}"][data-available="true"]`).getByRole('img', { name: `${id} icon` }).waitFor();
    };
    await eachTheme(page, app, '/', marks, 'sidebar-marks');
  });

  describe('a real Claude Code session', { skip: skipWithoutRealFixtures(REAL) }, () => {
    before(async () => {
      const scan = await app.invoke('scan_historical_sessions', { providerId: 'claude-code' });
      assert.equal(scan.ok, true, JSON.stringify(scan));
      await until(async () => (await sql(app, 'SELECT 1 FROM agent_sessions WHERE session_id = ?', [REAL_SESSION])).length === 1, 30_000, 500);
    });

    test('pictures of its transcript with rendered Markdown, coloured code and tool output', async () => {
      await page.setViewportSize({ width: 1280, height: 1300 });
      const ready = async () => {
        await page.getByTestId('message-card').first().waitFor({ timeout: 15_000 });
        const answer = page.getByTestId('message-card').filter({ hasText: 'Changed' }).last();
        await answer.scrollIntoViewIfNeeded();
        await answer.hover();
        await answer.getByTitle('Show rendered markdown').click();
        await answer.locator('.markdown-body pre .hljs-keyword').first().waitFor();
        const read = page.getByTestId('tool-pair').first();
        const show = read.getByRole('button', { name: '▼ Show' });
        while (await show.count()) await show.first().click();
        await read.getByTestId('tool-result').filter({ hasText: 'alpha' }).waitFor();
        // The list scrolls inside the page: the Read pair at the top, the answer below it.
        await read.evaluate((element) => element.scrollIntoView({ block: 'start' }));
        await page.mouse.move(0, 0);
      };
      await eachTheme(page, app, `/sessions/${REAL_SESSION}`, ready, 'transcript-real-markdown');
      await page.setViewportSize({ width: 1280, height: 720 });
    });
  });
});
