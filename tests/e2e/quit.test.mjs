// Quit while the store work of a large history file runs: the process ends within 3 s, and a start
// made 1 s after that Quit opens its window instead of handing over to the instance that is ending.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { BIN, crashRecords, makeProfileDirs, startApp } from './harness.mjs';

const BUILD_DIR = process.env.BRIMVALE_BUILD_DIR || path.dirname(path.dirname(BIN));
const MAKE_HISTORY_DB = path.join(BUILD_DIR, 'tests', 'make_history_db');
const RETENTION_S = 3_024_000;
const QUIT_LIMIT_MS = 3000;

const sql = (db, statement) => execFileSync('sqlite3', [db, statement], { encoding: 'utf8' }).trim();

// Quits `app` through the page, as the tray's "Quit" does, and starts the next instance 1 s later.
// Resolves with the Quit's duration and the next instance once its window is up.
async function quitAndStartAgain(app, dirs) {
  const quitAt = performance.now();
  app.page
    .evaluate(() => {
      window.brimvaleDesktop.invoke('desktop_quit').catch(() => {});
    })
    .catch(() => {});
  await delay(1000);
  const next = await startApp({ dirs, waitForPage: false });
  // Unref'd: a pending timer would hold the test file's process open for the rest of the 30 s.
  const ended = await Promise.race([app.exited.then(() => true), delay(30_000, false, { ref: false })]);
  const quitMs = performance.now() - quitAt;
  await app.browser?.disconnect().catch(() => {});
  app.browser = null;
  app.page = null;
  assert.ok(ended, `the Quit did not end the process within 30 s\n${app.logs()}`);
  const exitMs = app.exitedAt - quitAt;
  assert.equal(app.exitCode, 0, app.logs());
  try {
    await next.connect({ timeoutMs: 60_000 });
  } catch (e) {
    await next.stop({ signal: 'SIGKILL' });
    throw new Error(`the start 1 s after the Quit opened no window (code ${next.exitCode}): ${e.message}\n${next.logs()}`);
  }
  return { exitMs: Number.isFinite(exitMs) ? exitMs : quitMs, next };
}

describe('Quit under store load', { timeout: 400_000 }, () => {
  test('Quit during the index build and during the prune ends within 3 s; a start 1 s later opens its window', async () => {
    const dirs = await makeProfileDirs();
    let app = null;
    try {
      // Weeks of samples of many servers, five days of them due for the prune, and no history
      // index yet: the first start builds it (seconds of holding the file), then prunes.
      const gen = JSON.parse(
        execFileSync(
          MAKE_HISTORY_DB,
          [dirs.dataDir, '--servers', '100', '--days', '40', '--uniform', '--players', '2', '--no-history-index'],
          { encoding: 'utf8', maxBuffer: 16 * 1024 * 1024 },
        ),
      );
      const db = gen.db;
      const hasIndex = () => sql(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'stats_samples_history'") === '1';
      // The table is in time order: the oldest samples come first.
      const hasOldRows = () => sql(db, `SELECT COUNT(*) FROM (SELECT 1 FROM stats_samples WHERE ts < ${gen.now - RETENTION_S} LIMIT 1)`) === '1';

      // During the index build.
      app = await startApp({ dirs, timeoutMs: 60_000 });
      let quit = await quitAndStartAgain(app, dirs);
      app = quit.next;
      assert.ok(quit.exitMs <= QUIT_LIMIT_MS, `Quit during the index build took ${Math.round(quit.exitMs)} ms`);
      assert.equal(hasIndex(), false, 'the index was built before the Quit, or a part of it was left');

      // The new instance builds it again; then, at the next start, only the prune is left to run.
      const until = performance.now() + 120_000;
      while (!hasIndex()) {
        assert.ok(performance.now() < until, `the index was not built again within 2 min\n${app.logs()}`);
        await delay(250);
      }
      assert.equal(await app.stop(), 0, app.logs());

      // During the prune: the start's part is over once the window is up, and the rest runs in
      // chunks beside it until no old sample is left.
      app = await startApp({ dirs, timeoutMs: 60_000 });
      assert.ok(hasOldRows(), 'no prune left to run');
      quit = await quitAndStartAgain(app, dirs);
      app = quit.next;
      assert.ok(quit.exitMs <= QUIT_LIMIT_MS, `Quit during the prune took ${Math.round(quit.exitMs)} ms`);
      assert.equal(await app.stop(), 0, app.logs());
      assert.deepEqual(crashRecords(dirs.readLog()), [], dirs.readLog());
    } finally {
      await app?.stop();
      await dirs.remove();
    }
  });
});
