// Ctrl-C in the terminal and SIGTERM stop the desktop window's application as they stop browser
// mode: through its own stop, ending with exit code 0.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { until } from './app.mjs';
import { inFreshHome, startOnVirtualDisplay, windowEnv } from './window.mjs';

// The program as a job started in the background of a shell, which starts it with SIGINT ignored;
// the shell prints its process id and then its exit status.
const WRAPPER = 'trap "" INT; "$0" & echo "pid $!"; wait $!; echo "exit $?"';

async function stopWindowWith(signal) {
  await inFreshHome('sessalink-window-stop-', async (home) => {
    const run = startOnVirtualDisplay(['sh', '-c', WRAPPER, process.env.SESSALINK_BINARY], windowEnv(home));
    const exited = new Promise((resolve) => run.child.on('exit', resolve));

    const log = join(home, '.sessalink/logs/database.log');
    await until(() => /^pid \d+$/m.test(run.output) && existsSync(log) && readFileSync(log, 'utf8').includes('Database connection established'), 60_000);
    const pid = Number(/^pid (\d+)$/m.exec(run.output)[1]);
    const sent = performance.now();
    process.kill(pid, signal);
    await exited;
    console.log(`${signal} to exit: ${(performance.now() - sent).toFixed(0)} ms`);
    assert.match(run.output, /^exit 0$/m, run.output);
  });
}

test('Ctrl-C stops the desktop application through its stop', () => stopWindowWith('SIGINT'));
test('SIGTERM stops the desktop application through its stop', () => stopWindowWith('SIGTERM'));
