// A start while another process holds the database's write lock: the start-up pass over scheduled
// tasks keeps its writes until they go through.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';

const RUNNING = 'Running\u2026';
const INTERRUPTED = 'Interrupted: Brimvale closed during the run.';
const TICK_MS = 5000;

const sql = (db, statement) => execFileSync('sqlite3', [db, statement], { encoding: 'utf8' }).trim();

// Another process on the database file holding its write lock until release() (the sqlite3 shell,
// inside BEGIN IMMEDIATE). Resolves once the lock is held.
async function holdWriteLock(db) {
  const shell = spawn('sqlite3', [db], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  shell.stdout.setEncoding('utf8').on('data', (s) => (out += s));
  const exited = new Promise((resolve) => shell.once('exit', resolve));
  shell.stdin.write("BEGIN IMMEDIATE;\nUPDATE web_tasks SET name = name;\nSELECT 'held';\n");
  const until = Date.now() + 30_000;
  while (!out.includes('held')) {
    if (Date.now() > until) throw new Error(`the sqlite3 shell did not take the lock: ${out}`);
    await delay(20);
  }
  return {
    async release() {
      shell.stdin.end('ROLLBACK;\n');
      await exited;
    },
    kill() {
      shell.kill('SIGKILL');
    },
  };
}

describe('a database held at start', { timeout: 120_000 }, () => {
  test('a run cut off by the last exit reads "Interrupted" within one tick after the lock is let go', async () => {
    const dirs = await makeProfileDirs();
    let app = null;
    let holder = null;
    try {
      // A first run saves a server and a task, and ends while the task's run shows as running.
      app = await startApp({ dirs });
      const api = (cmd, args) => invoke(app.page, 'api_invoke', { cmd, args, server: null });
      const server = await api('profile_save', { name: 'Held', host: '127.0.0.1', port: 9, password: null });
      assert.equal(server.ok, true, server.error);
      const saved = await api('task_save', {
        task: {
          serverId: server.value.id,
          name: 'Nightly restart',
          enabled: true,
          trigger: { kind: 'daily', times: ['04:00'], days: [] },
          action: { kind: 'restart', seconds: 60, message: 'Back soon' },
          timezone: 'UTC',
        },
      });
      assert.equal(saved.ok, true, saved.error);
      assert.equal(await app.stop(), 0, app.logs());
      const db = path.join(dirs.dataDir, 'fenmark.db');
      const lastRun = Math.floor(Date.now() / 1000) - 3600;
      sql(db, `UPDATE web_tasks SET last_result = '${RUNNING}', last_run = ${lastRun}`);

      // Another process holds the write lock from before the start until 7 s after the window
      // is up, longer than any one wait of the program for it.
      holder = await holdWriteLock(db);
      app = await startApp({ dirs });
      const heldUntil = Date.now() + 7000;
      const task = async () => {
        const listed = await invoke(app.page, 'api_invoke', { cmd: 'tasks_list', args: {}, server: null });
        assert.equal(listed.ok, true, listed.error);
        return listed.value[0];
      };
      while (Date.now() < heldUntil) {
        assert.equal((await task()).lastResult, RUNNING, 'written while the file was held');
        await delay(250);
      }
      await holder.release();
      holder = null;
      const releasedAt = Date.now();

      let seen = await task();
      while (seen.lastResult !== INTERRUPTED && Date.now() - releasedAt < 12 * TICK_MS) {
        await delay(100);
        seen = await task();
      }
      const took = Date.now() - releasedAt;
      assert.equal(seen.lastResult, INTERRUPTED, `${app.logs()}`);
      // The next tick after the release marks it. The bound leaves a loaded machine a whole tick
      // more; a pass tried only at start would never mark it. (The tick itself is counted, not
      // timed, in the scheduler's own tests.)
      assert.ok(took <= 2 * TICK_MS, `read "Interrupted" ${took} ms after the release\n${app.logs()}`);
      assert.equal(seen.lastRun, lastRun);
      assert.match(dirs.readLog(), /\[WARN\]\[brimvale_lib::scheduler\] Could not mark interrupted task runs: database is locked/);
    } finally {
      holder?.kill();
      await app?.stop();
      await dirs.remove();
    }
  });
});
