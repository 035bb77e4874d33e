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
// Resolves with the Quit's duration, what `atEnd` answered the moment the process had ended (before
// the next instance can change the file), and the next instance once its window is up.
async function quitAndStartAgain(app, dirs, atEnd = () => undefined) {
  const quitAt = performance.now();
  app.page
    .evaluate(() => {
      window.brimvaleDesktop.invoke('desktop_quit').catch(() => {});
    })
    .catch(() => {});
  await delay(1000);
  const next = await startApp({ dirs, waitForPage: false });
  try {
    // Unref'd: a pending timer would hold the test file's process open for the rest of the 30 s.
    const ended = await Promise.race([app.exited.then(() => true), delay(30_000, false, { ref: false })]);
    const quitMs = performance.now() - quitAt;
    const seenAtEnd = ended ? atEnd() : undefined;
    await app.browser?.disconnect().catch(() => {});
    app.browser = null;
    app.page = null;
    assert.ok(ended, `the Quit did not end the process within 30 s\n${app.logs()}`);
    const exitMs = app.exitedAt - quitAt;
    assert.equal(app.exitCode, 0, app.logs());
    // The store work stopped by itself; the deadline that ends a process regardless is a backstop.
    assert.doesNotMatch(app.logs(), /took too long to end/, app.logs());
    try {
      await next.connect({ timeoutMs: 60_000 });
    } catch (e) {
      throw new Error(`the start 1 s after the Quit opened no window (code ${next.exitCode}): ${e.message}\n${next.logs()}`);
    }
    return { exitMs: Number.isFinite(exitMs) ? exitMs : quitMs, seenAtEnd, next };
  } catch (e) {
    // The caller only knows the instance that quit: this one ends here, or it outlives the test.
    await next.stop({ signal: 'SIGKILL' });
    throw e;
  }
}

// Building the file takes most of the time: about a minute on an idle machine, six beside a
// parallel build.
describe('Quit under store load', { timeout: 1_200_000 }, () => {
  test('Quit during the prune and during the index build ends within 3 s; a start 1 s later opens its window', async () => {
    const dirs = await makeProfileDirs();
    let app = null;
    try {
      // Weeks of samples of many servers, ten days of them due for the prune, with the history
      // index: a start prunes for its budget of a second at full pace, then goes on in paced chunks
      // beside the window for many seconds more, whatever the machine's speed.
      const gen = JSON.parse(
        execFileSync(MAKE_HISTORY_DB, [dirs.dataDir, '--servers', '100', '--days', '45', '--uniform', '--players', '2'], {
          encoding: 'utf8',
          maxBuffer: 16 * 1024 * 1024,
        }),
      );
      const db = gen.db;
      const hasIndex = () => sql(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'stats_samples_history'") === '1';
      // The table is in time order: the oldest samples come first.
      const hasOldRows = () => sql(db, `SELECT COUNT(*) FROM (SELECT 1 FROM stats_samples WHERE ts < ${gen.now - RETENTION_S} LIMIT 1)`) === '1';

      // During the prune: the start's part is over once the window is up, and the rest runs in
      // chunks beside it until no old sample is left.
      app = await startApp({ dirs, timeoutMs: 60_000 });
      assert.ok(hasOldRows(), 'no prune left to run');
      let quit = await quitAndStartAgain(app, dirs);
      app = quit.next;
      assert.ok(quit.exitMs <= QUIT_LIMIT_MS, `Quit during the prune took ${Math.round(quit.exitMs)} ms`);
      assert.equal(await app.stop(), 0, app.logs());

      // During the index build: a file without the history index (as an older version left it)
      // has it built after start, seconds of holding the file.
      sql(db, 'DROP INDEX stats_samples_history');
      app = await startApp({ dirs, timeoutMs: 60_000 });
      quit = await quitAndStartAgain(app, dirs, hasIndex);
      app = quit.next;
      assert.ok(quit.exitMs <= QUIT_LIMIT_MS, `Quit during the index build took ${Math.round(quit.exitMs)} ms`);
      assert.equal(quit.seenAtEnd, false, 'the index was built before the Quit, or a part of it was left');
      assert.equal(await app.stop(), 0, app.logs());
      assert.deepEqual(crashRecords(dirs.readLog()), [], dirs.readLog());
    } finally {
      await app?.stop();
      await dirs.remove();
    }
  });
});
