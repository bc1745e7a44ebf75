// The update check and install against a loopback https feed, with a signing key made here: the page
// offers a newer signed release, refuses a damaged package, and installs and restarts a copy of the
// program when the package verifies.
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { copyFile, mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { eachTheme, openFresh, saveScreenshot, skipTour, startApp, startBrowser } from './app.mjs';

const TLS = join(dirname(fileURLToPath(import.meta.url)), '../tests/fixtures/tls');
const FEED_PATH = '/desktop/linux-x86_64/latest.json';
const PACKAGE_PATH = '/packages/sessalink-desktop';

// The minisign forms: a public-key file, and a prehashed signature with its trusted comment.
function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const id = Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyLine = Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64');
  const publicBlock = Buffer.from(`untrusted comment: minisign public key\n${keyLine}\n`).toString('base64');
  const signText = (data, comment = 'timestamp:1') => {
    const signature = sign(null, createHash('blake2b512').update(data).digest(), privateKey);
    const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey);
    const line = Buffer.concat([Buffer.from('ED'), id, signature]).toString('base64');
    return `untrusted comment: signature\n${line}\ntrusted comment: ${comment}\n${global.toString('base64')}\n`;
  };
  return { publicBlock, signText };
}

// A stand-in for the new program: it notes that it was started, with its arguments, and ends.
const NEW_PROGRAM = Buffer.from('#!/bin/sh\necho "restarted $*" > "$SESSALINK_E2E_RESTART_MARK"\n');

async function startUpdateHost(release) {
  const [cert, key] = await Promise.all([readFile(join(TLS, 'server.pem')), readFile(join(TLS, 'server.key'))]);
  const server = createServer({ cert, key }, (request, response) => {
    if (request.url === FEED_PATH) {
      response.setHeader('Content-Type', 'application/json');
      response.end(JSON.stringify(release.feed));
    } else if (request.url === PACKAGE_PATH) {
      response.setHeader('Content-Type', 'application/octet-stream');
      response.end(release.served);
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

const sha256 = async (file) => createHash('sha256').update(await readFile(file)).digest('hex');

async function waitFor(check, what, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe('updater', () => {
  const signer = minisignKey();
  const release = { feed: null, served: NEW_PROGRAM };
  let host, folder, program, app, browser, page;

  const offer = (served) => {
    release.served = served;
    release.feed = {
      version: '9.0.0',
      notes: 'Faster scans',
      pub_date: '2026-12-01T10:00:00Z',
      url: `https://download.sessalink.com${PACKAGE_PATH}`,
      signature: Buffer.from(signer.signText(NEW_PROGRAM)).toString('base64'),
    };
  };

  before(async () => {
    host = await startUpdateHost(release);
    folder = await mkdtemp(join(tmpdir(), 'sessalink-e2e-update-'));
    program = join(folder, 'sessalink-desktop');
    await copyFile(process.env.SESSALINK_BINARY, program);
    offer(NEW_PROGRAM);
    app = await startApp(program, {
      env: {
        SESSALINK_TEST_HOST_MAP: `download.sessalink.com=127.0.0.1:${host.port}`,
        SESSALINK_TEST_CA_FILE: join(TLS, 'ca.pem'),
        SESSALINK_TEST_UPDATE_PUBKEY: signer.publicBlock,
        SESSALINK_E2E_RESTART_MARK: join(folder, 'restarted'),
      },
    });
    browser = await startBrowser();
    page = await browser.newPage();
    await page.addInitScript(skipTour);
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
    await host?.close();
    await rm(folder, { recursive: true, force: true });
  });

  test('a newer signed release shows the Update button and the Settings card', async () => {
    await openFresh(page, app.url('/'));
    await page.getByTitle('Update available: v9.0.0').waitFor({ timeout: 30_000 });
    await openFresh(page, app.url('/settings'));
    await page.getByText('Update Available').waitFor({ timeout: 30_000 });
    await saveScreenshot(page, 'settings-update-available');
  });

  test('a package with one flipped byte is refused and the program stays as it was', async () => {
    const before = await sha256(program);
    const damaged = Buffer.from(NEW_PROGRAM);
    damaged[damaged.length - 2] ^= 0x01;
    offer(damaged);
    await page.getByRole('button', { name: 'Download and Install Update' }).click();
    await page.getByText('Update Error').waitFor({ timeout: 30_000 });
    await saveScreenshot(page, 'settings-update-refused');
    assert.equal(await sha256(program), before);
  });

  test('a verified package replaces the program, which is started again', async () => {
    offer(NEW_PROGRAM);
    await page.getByRole('button', { name: 'Download and Install Update' }).click();
    const mark = await waitFor(() => readFile(join(folder, 'restarted'), 'utf8').catch(() => null), 'the restart');
    assert.match(mark, /^restarted/);
    assert.deepEqual(await readFile(program), NEW_PROGRAM);
    assert.ok(((await stat(program)).mode & 0o111) !== 0, 'the new program is executable');

    const log = await readFile(join(app.home, '.sessalink/logs/updater.log'), 'utf8');
    const messages = log.trim().split('\n').map((line) => JSON.parse(line).message);
    const steps = [
      'Checking for updates',
      'Update available',
      'Starting download and install',
      'Failed to download and install update',
      'Starting download and install',
      'Download started',
      'Download finished, starting installation',
      'downloadAndInstall completed successfully',
      'Installation complete, preparing to relaunch app',
      'Calling process restart to relaunch the app',
    ];
    let at = 0;
    for (const message of messages) if (message === steps[at]) at += 1;
    assert.equal(at, steps.length, `updater.log steps out of order:\n${messages.join('\n')}`);
  });
});

// Without a route to the feed: a normal state, told once and quietly.
describe('updater offline', () => {
  let app, browser, page;

  before(async () => {
    // Nothing listens on port 1: the connection is refused, as on a machine without a route.
    app = await startApp(process.env.SESSALINK_BINARY, { env: { SESSALINK_TEST_HOST_MAP: 'download.sessalink.com=127.0.0.1:1' } });
    browser = await startBrowser();
    page = await browser.newPage();
    await page.addInitScript(skipTour);
  });

  after(async () => {
    await browser?.stop();
    await app?.stop();
  });

  test('says "Could not check for updates" under About, with no "Update Error" and no ERROR line in updater.log', async () => {
    await openFresh(page, app.url('/settings'));
    const notice = page.getByRole('status').filter({ hasText: 'Could not check for updates' });
    await eachTheme(page, app, '/settings', () => notice.waitFor().then(() => notice.scrollIntoViewIfNeeded()), 'settings-update-unreachable');
    assert.equal(await page.getByText('Update Error').count(), 0);

    // The native side tells it once per check, as information, in the application log.
    const logs = join(app.home, '.sessalink/logs');
    await waitFor(async () => /INFO.*Could not check for updates/.test(await readFile(join(logs, 'app.log'), 'utf8').catch(() => '')), 'the unreachable feed in app.log');
    // The page's own steps are written before the status shows.
    const records = (await readFile(join(logs, 'updater.log'), 'utf8')).trim().split('\n').map((line) => JSON.parse(line));
    assert.ok(records.some((record) => record.message === 'Checking for updates'));
    assert.deepEqual(records.filter((record) => record.level === 'ERROR'), []);
  });
});
