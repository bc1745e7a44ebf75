// Ctrl-C and SIGTERM end the application promptly whatever it is doing, and every call still open
// answers that the application is stopping.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { chmod, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, until } from './app.mjs';

// The stop takes milliseconds; this leaves room for a loaded machine and a sanitised build.
const STOP_BOUND_MS = 3_000;
const STOPPING = { ok: false, error: 'the application is stopping' };

// Connections that send their request a byte at a time and never finish it.
function slowClients(base, count) {
  const { port } = new URL(base);
  const sockets = Array.from({ length: count }, () => connect({ host: '127.0.0.1', port }).on('error', () => {}));
  const request = `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`;
  let sent = 0;
  const timer = setInterval(() => {
    for (const socket of sockets) socket.write(request[sent % request.length]);
    sent += 1;
  }, 500);
  return () => {
    clearInterval(timer);
    for (const socket of sockets) socket.destroy();
  };
}

// The call's answer, once the bridge gives one.
function pending(app, cmd, args) {
  return app.invoke(cmd, args).catch((error) => ({ failed: String(error) }));
}

async function stopDuring(signal, { env, start }) {
  const app = await startApp(process.env.SESSALINK_BINARY, { env });
  try {
    const { calls, release } = await start(app);
    const stopped = await app.interrupt(signal);
    release?.();
    console.log(`${signal} to exit: ${stopped.ms.toFixed(0)} ms`);
    assert.equal(stopped.code, 0, app.output());
    assert.ok(stopped.ms < STOP_BOUND_MS, `took ${stopped.ms} ms`);
    for (const call of calls) assert.deepEqual(await call, STOPPING);
  } finally {
    await app.stop();
  }
}

describe('stop', () => {
  // A browser that is handed the sign-in address, notes it and never comes back.
  let opener;
  before(async () => {
    const folder = await mkdtemp(join(tmpdir(), 'sessalink-e2e-opener-'));
    opener = { folder, script: join(folder, 'open'), opened: join(folder, 'opened') };
    await writeFile(opener.script, `#!/bin/sh\nprintf '%s' "$1" > "${opener.opened}"\n`);
    await chmod(opener.script, 0o755);
  });
  after(async () => rm(opener.folder, { recursive: true, force: true }));

  // A sign-in whose listener waits for the browser's callback (its answer, wrapped: awaiting it
  // would wait for the stop).
  async function pendingSignIn(app) {
    await rm(opener.opened, { force: true });
    const signIn = pending(app, 'login_command', { serverUrl: 'http://127.0.0.1:9' });
    await until(() => existsSync(opener.opened), 20_000, 20);
    return { signIn };
  }

  test('Ctrl-C during a pending sign-in closes it and answers its call', async () => {
    await stopDuring('SIGINT', {
      env: { SESSALINK_OPENER: opener.script },
      start: async (app) => ({ calls: [(await pendingSignIn(app)).signIn] }),
    });
  });

  test('Ctrl-C with 40 slow connections and a call still open', async () => {
    await stopDuring('SIGINT', {
      env: { SESSALINK_OPENER: opener.script },
      start: async (app) => {
        const release = slowClients(app.base, 40);
        return { calls: [(await pendingSignIn(app)).signIn], release };
      },
    });
  });

  // Only the main thread waits for SIGINT and SIGTERM: in any other thread their default action
  // would end the process without its stop.
  test('Every other thread blocks SIGINT and SIGTERM', async () => {
    const app = await startApp(process.env.SESSALINK_BINARY);
    try {
      await app.invoke('load_config_command');
      const stopSignals = (1n << 1n) | (1n << 14n);
      const open = [];
      for (const task of await readdir(`/proc/${app.pid}/task`)) {
        if (task === String(app.pid)) continue;
        // A thread that ended meanwhile has nothing left to take.
        const status = await readFile(`/proc/${app.pid}/task/${task}/status`, 'utf8').catch(() => '');
        if (!status) continue;
        const blocked = BigInt(`0x${/SigBlk:\s*([0-9a-f]+)/.exec(status)[1]}`);
        if ((blocked & stopSignals) !== stopSignals) open.push(task);
      }
      assert.deepEqual(open, []);
    } finally {
      await app.stop();
    }
  });

  test('SIGTERM during a long page query', async () => {
    await stopDuring('SIGTERM', {
      start: async (app) => {
        const query = pending(app, 'execute_sql', {
          sql: 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c',
          params: [],
        });
        // A call answered after it: the query, posted first, has begun.
        await app.invoke('load_config_command');
        return { calls: [query] };
      },
    });
  });
});
