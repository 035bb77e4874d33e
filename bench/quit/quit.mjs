// Quit under load: how long "Quit" takes while the background store work of a large history file
// runs (the prune of old samples, the build of the history's index), and whether a start made 1 s
// after that Quit opens its window.
//
// node bench/quit/quit.mjs [--servers 500] [--days 40] [--rounds 7] [--settle 2] [--scenarios prune,index]
//                          [--next-after 1000,0]
//
// --next-after: when the next start is made after each Quit, in ms; with several values the rounds
// take them in turn (0 races the ending instance: that start must wait for it, never hand over).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { buildPath } from '../../tests/e2e/build_paths.mjs';
import { BIN, makeProfileDirs, startApp } from '../../tests/e2e/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    servers: { type: 'string', default: '500' },
    days: { type: 'string', default: '40' },
    rounds: { type: 'string', default: '7' },
    // Seconds between a window being ready and its Quit: the background work is well under way.
    settle: { type: 'string', default: '2' },
    scenarios: { type: 'string', default: 'prune,index' },
    // How long a Quit may take before the bench gives up on it (the figure is then this bound).
    'exit-limit': { type: 'string', default: '180' },
    'next-after': { type: 'string', default: '1000' },
  },
});
const MAKE_HISTORY_DB = process.env.MAKE_HISTORY_DB || buildPath('tests', 'make_history_db');
const ROUNDS = Math.max(1, Number(opts.rounds));
const SETTLE_MS = Number(opts.settle) * 1000;
const EXIT_LIMIT_MS = Number(opts['exit-limit']) * 1000;
const RETENTION_S = 3_024_000;
const NEXT_AFTER_MS = opts['next-after'].split(',').map(Number);

const SCENARIOS = {
  // The history's index exists; 5 days of samples are older than 35 days: the start-up prune's
  // second part runs in chunks on the store lane.
  prune: { genArgs: [], what: 'prune of old samples' },
  // No history index yet: its build holds the file's write lock; the prune waits behind it.
  index: { genArgs: ['--no-history-index'], what: 'history index build (and the prune behind it)' },
};

const sql = (db, statement) => execFileSync('sqlite3', [db, statement], { encoding: 'utf8' }).trim();
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const spread = (xs) =>
  xs.length ? `min ${Math.round(Math.min(...xs))}  median ${Math.round(median(xs))}  max ${Math.round(Math.max(...xs))}` : '-';

function quit(app) {
  // The answer may never come: the program ends.
  app.page
    .evaluate(() => {
      window.brimvaleDesktop.invoke('desktop_quit').catch(() => {});
    })
    .catch(() => {});
}

async function forget(app) {
  const browser = app.browser;
  app.browser = null;
  app.page = null;
  await browser?.disconnect().catch(() => {});
}

async function runScenario(name) {
  const scenario = SCENARIOS[name];
  const dirs = await makeProfileDirs('brimvale-quit-');
  try {
    const t0 = performance.now();
    const gen = JSON.parse(
      execFileSync(
        MAKE_HISTORY_DB,
        [dirs.dataDir, '--servers', opts.servers, '--days', opts.days, '--uniform', '--players', '5', ...scenario.genArgs],
        { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 },
      ),
    );
    const cutoff = gen.now - RETENTION_S;
    const oldRows = () => Number(sql(gen.db, `SELECT COUNT(*) FROM stats_samples WHERE ts < ${cutoff}`));
    const hasIndex = () => sql(gen.db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'stats_samples_history'") === '1';
    const oldBefore = oldRows();
    console.log(
      `\n${name}: ${scenario.what}; ${gen.samples} samples of ${gen.servers.length} servers over ${opts.days} days ` +
        `(${oldBefore} older than 35 days), ${(fs.statSync(gen.db).size / 2 ** 20).toFixed(0)} MiB, ` +
        `written in ${((performance.now() - t0) / 1000).toFixed(0)} s; history index ${hasIndex() ? 'present' : 'absent'}`,
    );

    const exits = [];
    const windows = new Map(NEXT_AFTER_MS.map((ms) => [ms, []]));
    const made = new Map(NEXT_AFTER_MS.map((ms) => [ms, 0]));
    const failures = [];
    let app = await startApp({ dirs, timeoutMs: 60_000 });
    console.log(`first start: window after ${Math.round(performance.now() - app.spawnedAt)} ms (not counted)`);
    for (let round = 1; round <= ROUNDS; round++) {
      const nextAfter = NEXT_AFTER_MS[(round - 1) % NEXT_AFTER_MS.length];
      await delay(SETTLE_MS);
      const quitAt = performance.now();
      quit(app);
      await delay(Math.max(0, quitAt + nextAfter - performance.now()));
      const next = await startApp({ dirs, waitForPage: false });
      made.set(nextAfter, made.get(nextAfter) + 1);
      const startedAfter = next.spawnedAt - quitAt;
      const ended = await Promise.race([app.exited.then(() => true), delay(EXIT_LIMIT_MS, false)]);
      await forget(app);
      const exitMs = ended ? app.exitedAt - quitAt : EXIT_LIMIT_MS;
      exits.push(exitMs);
      let line = `round ${round}: Quit ended the process after ${Math.round(exitMs)} ms${ended ? '' : ' (still running: killed)'} (code ${app.exitCode}); `;
      if (!ended) await app.stop({ signal: 'SIGKILL' });
      try {
        await next.connect({ timeoutMs: 60_000 });
        const windowMs = performance.now() - next.spawnedAt;
        windows.get(nextAfter).push(windowMs);
        line += `the start ${Math.round(startedAfter)} ms after Quit opened its window after ${Math.round(windowMs)} ms`;
        app = next;
      } catch (e) {
        await next.exited;
        failures.push(`round ${round}: start ended with code ${next.exitCode}`);
        line += `the start ${Math.round(startedAfter)} ms after Quit ended with code ${next.exitCode} without a window`;
        const log = dirs.readLog().split('\n').filter((l) => /ERROR|WARN/.test(l)).slice(-3).join('\n  ');
        if (log) line += `\n  ${log}`;
        app = await startApp({ dirs, timeoutMs: 60_000 });
      }
      console.log(line);
    }
    quit(app);
    await Promise.race([app.exited, delay(EXIT_LIMIT_MS)]);
    await forget(app);
    if (app.running) await app.stop({ signal: 'SIGKILL' });

    const oldAfter = oldRows();
    console.log(
      `after ${ROUNDS} rounds: ${oldAfter} samples older than 35 days left (of ${oldBefore}); history index ${hasIndex() ? 'present' : 'absent'}`,
    );
    console.log(`Quit to process end (ms):               ${spread(exits)}  (${exits.filter((x) => x <= 3000).length}/${exits.length} within 3 s)`);
    for (const [ms, xs] of windows) {
      console.log(`start ${ms} ms after Quit to window (ms): ${spread(xs)}  (${xs.length}/${made.get(ms)} opened their window)`);
    }
    const warns = dirs.readLog().split('\n').filter((l) => /\]\[(WARN|ERROR)\]/.test(l));
    console.log(`log: ${warns.length} warn/error lines${warns.length ? `, last: ${warns.at(-1)}` : ''}`);
    return { name, exits, windows, failures };
  } finally {
    await dirs.remove();
  }
}

async function main() {
  assert.ok(fs.existsSync(BIN), `no binary at ${BIN} (set BRIMVALE_BIN)`);
  assert.ok(fs.existsSync(MAKE_HISTORY_DB), `no make_history_db at ${MAKE_HISTORY_DB}`);
  console.log(`binary ${BIN}; ${ROUNDS} rounds per scenario; Quit ${SETTLE_MS / 1000} s after each window; next start ${NEXT_AFTER_MS.join(' or ')} ms after Quit`);
  for (const name of opts.scenarios.split(',')) {
    if (!SCENARIOS[name]) throw new Error(`unknown scenario ${name}`);
    await runScenario(name);
  }
}

main().catch((e) => {
  console.error(e.stack ?? e);
  process.exitCode = 1;
});
