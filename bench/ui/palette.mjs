// The command palette with 100,000 known players in the real window: time from Ctrl+K to the painted
// palette, and from each keystroke to the painted list.
//
// Run: cd tests/e2e && node ../../bench/ui/palette.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as
// for the e2e tests; needs the sqlite3 program). Exit code 1 when opening or a keystroke takes 50 ms
// or more at the 95th percentile, alone or with the poll as it is.
//
// The players table holds 100,000 players of the fake game server (written before the program
// starts), 150 of whom are online, and the window polls them as it always does (`players_refresh`
// and `players_known` every 5 s while connected). First the palette alone, with the known-player
// poll answered inside the page with nothing new; then, alternating, the poll as it used to be (the
// whole list of 100,000 players through the bridge every 5 s: the `since` the page sends is
// dropped) and as it is (only the players seen since the last answer), so the figures show what
// taking in a whole list every 5 s cost the page while the user typed, and what is left of it.
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeServer } from '../../tests/e2e/fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from '../../tests/e2e/harness.mjs';
import { $ } from '../../tests/e2e/page_helpers.mjs';

const KNOWN = 100_000;
const ONLINE = 150;
const OPEN_ROUNDS = 60;
const ROUNDS = 2;
const LIMIT_MS = 50;

const fake = await startFakeServer(['--password', 'bench', '--framework', 'oxide']);
await fake.send({ op: 'players', count: ONLINE });
const dirs = await makeProfileDirs('brimvale-bench-');
let app;
let failed = false;
try {
  // A first run creates the database and saves the server; the players go in while it is stopped.
  app = await startApp({ dirs });
  const saved = await invoke(app.page, 'api_invoke', {
    cmd: 'profile_save',
    args: { id: null, name: 'Bench', host: '127.0.0.1', port: fake.port, password: 'bench', color: null },
    server: null,
  });
  if (!saved.ok) throw new Error(saved.error);
  await app.page.evaluate((id) => localStorage.setItem('brimvale.lastServer', String(id)), saved.value.id);
  await app.stop();
  const syllables = "'ka ro mi zentorlu vexar shido ne quabelrinox ty '";
  const part = (n) => `trim(substr(${syllables}, (${n}) % 16 * 3 + 1, 3))`;
  execFileSync('sqlite3', [
    path.join(dirs.dataDir, 'fenmark.db'),
    `WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < ${KNOWN - 1})
     INSERT INTO players (server, steam_id, name, first_seen, last_seen, last_address, total_seconds)
     SELECT '127.0.0.1:${fake.port}', CAST(76561197960265728 + i * 37 + 1 AS TEXT),
            upper(substr(${part('i * 7')}, 1, 1)) || substr(${part('i * 7')}, 2) || ${part('i / 16 + i')} || ${part('i / 256')}
              || CASE WHEN i % 3 = 0 THEN ' ' || (i % 1000) ELSE '' END,
            1700000000, 1700000000 + i, '10.0.0.1:5000', i
     FROM c;`,
  ]);

  // The program connects the last server at start.
  app = await startApp({ dirs });
  const page = app.page;
  await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', {
    timeout: 30_000,
  });

  // The shell, found through React's tree, only to see when its player lists arrive.
  await page.evaluate(() => {
    const rootEl = document.getElementById('root');
    let fiber = rootEl[Object.keys(rootEl).find((k) => k.startsWith('__reactContainer$'))];
    const stack = [fiber];
    let shell = null;
    while (stack.length && !shell) {
      fiber = stack.pop();
      const value = fiber.memoizedProps?.value;
      if (value && typeof value.getState === 'function' && typeof value.subscribe === 'function') shell = value;
      if (fiber.sibling) stack.push(fiber.sibling);
      if (fiber.child) stack.push(fiber.child);
    }
    if (!shell) throw new Error('no shell in the React tree');
    const b = (window.__bench = { shell, samples: [], keyAt: 0, polls: 0, long: [] });
    let known = shell.getState().known;
    shell.subscribe(() => {
      if (shell.getState().known !== known) {
        known = shell.getState().known;
        b.polls += 1;
      }
    });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) b.long.push({ start: e.startTime, end: e.startTime + e.duration });
    }).observe({ type: 'longtask' });
  });
  await page.waitForFunction(
    (n) => window.__bench.shell.getState().known.length >= n && window.__bench.shell.getState().online.length > 0,
    { timeout: 60_000, polling: 200 },
    KNOWN,
  );

  // Times in the page: from the key's own time stamp to the first point after the next paint
  // (a message posted from the frame callback runs once that frame is on screen).
  await page.evaluate(() => {
    const b = window.__bench;
    const afterPaint = (start, check) =>
      requestAnimationFrame(() => {
        const ok = check();
        const ch = new MessageChannel();
        ch.port1.onmessage = () => b.samples.push({ start, end: performance.now(), ok });
        ch.port2.postMessage(0);
      });
    window.addEventListener(
      'keydown',
      (e) => {
        b.keyAt = e.timeStamp;
        if (e.ctrlKey && e.key === 'k' && !document.querySelector('[data-testid="palette"]')) {
          afterPaint(e.timeStamp, () => document.querySelector('[data-testid="palette"]')?.open === true);
        }
      },
      true,
    );
    window.addEventListener('input', () => afterPaint(b.keyAt, () => true), true);
  });
  const sampleCount = () => page.evaluate(() => window.__bench.samples.length);
  const waitSample = (n) => page.waitForFunction((k) => window.__bench.samples.length >= k, { timeout: 60_000, polling: 5 }, n);
  const takeSamples = () => page.evaluate(() => window.__bench.samples.splice(0));
  const ctrlK = async () => {
    await page.keyboard.down('Control');
    await page.keyboard.press('k');
    await page.keyboard.up('Control');
  };

  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (p) => s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
    return { n: s.length, min: s[0], median: at(50), p95: at(95), max: s.at(-1), over: s.filter((x) => x >= LIMIT_MS).length };
  };
  const fmt = (o) =>
    `n ${o.n}, min ${o.min.toFixed(1)}, median ${o.median.toFixed(1)}, p95 ${o.p95.toFixed(1)}, max ${o.max.toFixed(1)} ms, ${o.over} at ${LIMIT_MS} ms or more`;
  const ms = (xs) => xs.map((x) => x.end - x.start);
  const middle = await page.evaluate(() => {
    const known = window.__bench.shell.getState().known;
    return { name: known[known.length >> 1].name, id: known[known.length - 1].steamId };
  });
  const queries = [`ban ${middle.name.toLowerCase()}`, middle.id, 'qxzqxzq', 'kick 9', 'give zenvex', 'settings', 'roka 99'];
  // Keys go in at a typist's pace whatever the page is doing, as a user's would; the samples are
  // collected once the page has handled them all.
  const KEY_GAP_MS = 110;
  const type = async (text) => {
    const before = await sampleCount();
    for (const ch of text) {
      await page.keyboard.press(ch === ' ' ? 'Space' : ch);
      await delay(KEY_GAP_MS);
    }
    await waitSample(before + text.length);
  };
  const clear = async () => {
    const before = await sampleCount();
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.press('Backspace');
    await waitSample(before + 1);
  };

  // Opens the palette OPEN_ROUNDS times, then types every query ROUNDS times; prints the figures
  // and answers the times of the openings and of the keystrokes.
  const measure = async (title) => {
    await page.evaluate(() => window.__bench.long.splice(0));
    const pollsBefore = await page.evaluate(() => window.__bench.polls);
    const started = performance.now();
    for (let i = 0; i < OPEN_ROUNDS; i++) {
      const before = await sampleCount();
      await ctrlK();
      await waitSample(before + 1);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('[data-testid="palette"]'), { timeout: 60_000, polling: 5 });
      await delay(30);
    }
    const open = await takeSamples();
    await ctrlK();
    await page.waitForSelector($('palette-input'));
    await takeSamples();
    const perQuery = queries.map((q) => [q, [], 0]);
    for (let round = 0; round < ROUNDS; round++) {
      for (const entry of perQuery) {
        await type(entry[0]);
        entry[2] = await page.$$eval('[role="option"]', (els) => els.length);
        entry[1].push(...(await takeSamples()));
        await clear();
        await takeSamples();
      }
    }
    await page.keyboard.press('Escape');
    const { polls, long } = await page.evaluate(() => ({ polls: window.__bench.polls, long: window.__bench.long.splice(0) }));
    // A sample that waited for a task of 200 ms or more (the page taking in a new player list).
    const waited = (x) => long.some((t) => t.end - t.start >= 200 && t.start < x.end && t.end > x.start);
    const keys = perQuery.flatMap(([, xs]) => xs);
    console.log(`\n${title}; load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs`);
    console.log(`Open (Ctrl+K to painted palette): ${fmt(stats(ms(open)))}`);
    console.log(`  those that did not wait for a player list: ${fmt(stats(ms(open.filter((x) => !waited(x)))))}`);
    for (const [q, xs, shown] of perQuery) console.log(`Keystrokes of "${q}" (${shown} entries at the end): ${fmt(stats(ms(xs)))}`);
    console.log(`All keystrokes: ${fmt(stats(ms(keys)))}`);
    console.log(`  those that did not wait for a player list: ${fmt(stats(ms(keys.filter((x) => !waited(x)))))}`);
    console.log(
      `${polls - pollsBefore} new known-player lists in ${((performance.now() - started) / 1000).toFixed(0)} s; ` +
        `long tasks ${long.length}, longest ${long.length ? Math.max(...ms(long)).toFixed(0) : 0} ms, ` +
        `${long.filter((t) => t.end - t.start >= 200).length} of 200 ms or more`,
    );
    if ([...open, ...keys].some((x) => !x.ok)) throw new Error('a sample was painted without the palette');
    return [ms(open), ms(keys)];
  };

  // The known-player poll, by mode: 'alone' answers in the page with nothing new, 'whole' asks the
  // program for the whole list as every poll did before the page sent `since`, 'since' is the
  // page's own call.
  await page.evaluate(() => {
    const b = window.__bench;
    const { shell } = b;
    const call = shell.call.bind(shell);
    b.mode = 'alone';
    b.pending = 0;
    b.answered = 0;
    shell.call = (command, args) => {
      if (command !== 'players_known') return call(command, args);
      if (b.mode === 'alone') return Promise.resolve({ full: false, players: [], total: shell.getState().known.length });
      b.pending += 1;
      return call(command, b.mode === 'whole' ? undefined : args).finally(() => {
        b.pending -= 1;
        b.answered += 1;
      });
    };
  });
  const setMode = (mode) => page.evaluate((m) => (window.__bench.mode = m), mode);
  const pooled = { alone: [[], []], whole: [[], []], since: [[], []] };
  const run = async (mode, title) => {
    await setMode(mode);
    // A whole list can take seconds under load: the samples start once every poll of the last
    // mode has come back and one of the new mode has.
    const answered = await page.evaluate(() => window.__bench.answered + window.__bench.pending);
    if (mode !== 'alone') {
      await page.waitForFunction((n) => window.__bench.answered > n && window.__bench.pending === 0, { timeout: 120_000, polling: 50 }, answered);
    }
    const [open, keys] = await measure(title);
    pooled[mode][0].push(...open);
    pooled[mode][1].push(...keys);
  };
  await run('alone', 'The palette alone (the known-player poll answered in the page with nothing new)');
  for (let round = 1; round <= 2; round++) {
    await run('whole', `Round ${round}: the whole list of known players every poll, as before`);
    await run('since', `Round ${round}: only the players seen since the last answer, as now`);
  }
  console.log('\nAll rounds pooled, p95 of open / keystroke (min, median, max of the keystrokes):');
  const summary = {};
  for (const [mode, [open, keys]] of Object.entries(pooled)) {
    const o = stats(open);
    const k = stats(keys);
    summary[mode] = [o.p95, k.p95];
    console.log(
      `  ${mode.padEnd(5)}: open p95 ${o.p95.toFixed(1)} ms; keystrokes n ${k.n}, p95 ${k.p95.toFixed(1)} ms ` +
        `(min ${k.min.toFixed(1)}, median ${k.median.toFixed(1)}, max ${k.max.toFixed(1)}), ${k.over} at ${LIMIT_MS} ms or more`,
    );
  }
  console.log(`goal: under ${LIMIT_MS} ms at the 95th percentile`);
  if ([...summary.alone, ...summary.since].some((x) => x >= LIMIT_MS)) failed = true;
} catch (e) {
  console.error(e);
  if (app) console.error(app.logs());
  failed = true;
} finally {
  await app?.stop();
  await dirs.remove();
  fake.stop();
}
process.exit(failed ? 1 : 0);
