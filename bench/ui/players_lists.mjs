// The Players and Give items pages with large lists in the real window: 100,000 known players on
// the Offline tab, 1,000 online players, and the item search.
//
// Run: cd tests/e2e && node ../../bench/ui/players_lists.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as for the e2e tests)
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeServer } from '../../tests/e2e/fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from '../../tests/e2e/harness.mjs';

const KNOWN = 100_000;
const ONLINE = 1_000;
const ROUNDS = 7;
const $ = (id) => `[data-testid="${id}"]`;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s.at(-1) };
};
const ms = (x) => `${x.toFixed(1)} ms`;
const row = (name, xs, limit) => {
  const { min, median, max } = stats(xs);
  const verdict = limit === undefined ? '' : max < limit ? `met (< ${limit} ms)` : `MISSED (< ${limit} ms)`;
  console.log(`| ${name.padEnd(52)} | ${ms(min).padStart(9)} | ${ms(median).padStart(9)} | ${ms(max).padStart(9)} | ${verdict}`);
  return limit === undefined || max < limit;
};

const fake = await startFakeServer(['--password', 'bench']);
await fake.send({ op: 'players', count: 20 });
const dirs = await makeProfileDirs('brimvale-bench-');
let app;
let failed = false;
try {
  // A first run creates the database; the second starts with 100,000 players this server has
  // seen, written straight into the players table while the program was not running (the
  // program's connections do not expect another process writing beside them).
  app = await startApp({ dirs });
  const saved = await invoke(app.page, 'api_invoke', {
    cmd: 'profile_save',
    args: { name: 'Bench', host: '127.0.0.1', port: fake.port, password: 'bench' },
    server: null,
  });
  if (!saved.ok) throw new Error(saved.error);
  const server = saved.value.id;
  await app.stop();
  const key = `127.0.0.1:${fake.port}`;
  execFileSync('sqlite3', [
    path.join(dirs.dataDir, 'fenmark.db'),
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${KNOWN})
     INSERT INTO players (server, steam_id, name, first_seen, last_seen, last_address, total_seconds)
     SELECT '${key}', CAST(76561198000000000 + i AS TEXT), 'Known player ' || i, 1700000000 + i, 1750000000 - i,
            '198.51.' || (i % 250) || '.' || (i % 200), i * 37
     FROM n;`,
  ]);
  app = await startApp({ dirs });
  const page = app.page;
  await page.waitForSelector($('server-card-connect'));
  await page.click($('server-card-connect'));
  await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', { timeout: 15_000 });

  await page.click($('rail-players'));
  const knownCount = () => page.$eval($('players-tab-offline'), (el) => Number(el.querySelector('.tab-count')?.textContent ?? 0));
  await page.waitForFunction((n) => Number(document.querySelector('[data-testid="players-tab-offline"] .tab-count')?.textContent) >= n, { timeout: 30_000, polling: 200 }, KNOWN);
  const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`\n${await knownCount()} offline players, ${ONLINE} online players later; ${ROUNDS} rounds each (min, median, max)`);
  console.log(`machine load average at the start: ${load()} (${os.cpus().length} CPUs)\n`);
  console.log(`| ${'measure'.padEnd(52)} | ${'min'.padStart(9)} | ${'median'.padStart(9)} | ${'max'.padStart(9)} |`);
  console.log(`|${'-'.repeat(54)}|${'-'.repeat(11)}|${'-'.repeat(11)}|${'-'.repeat(11)}|`);

  // Every task of the renderer's main thread while `work` runs, from the DevTools timeline.
  const cdp = await page.createCDPSession();
  const tasksDuring = async (work) => {
    const chunks = [];
    const collect = ({ value }) => chunks.push(...value);
    cdp.on('Tracing.dataCollected', collect);
    const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.start', {
      transferMode: 'ReportEvents',
      traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel'] },
    });
    const result = await work();
    await cdp.send('Tracing.end');
    await Promise.race([done, delay(15_000)]);
    cdp.off('Tracing.dataCollected', collect);
    const mains = new Set(
      chunks.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
    );
    const tasks = chunks
      .filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && mains.has(`${e.pid}:${e.tid}`))
      .map((e) => (e.dur ?? 0) / 1000);
    return { result, tasks };
  };
  const longest = (tasks) => Math.max(0, ...tasks);
  const over = (tasks, limit) => tasks.filter((t) => t > limit).map((t) => t.toFixed(0)).join(', ') || 'none';

  // A fixed piece of work in the page (3·10⁷ additions), timed at the start and at the end: how
  // much the machine's load stretches the page's own work in this run.
  const reference = async () => {
    const xs = [];
    for (let i = 0; i < ROUNDS; i++) {
      xs.push(
        await page.evaluate(() => {
          const t0 = performance.now();
          let x = 0;
          for (let k = 0; k < 3e7; k++) x += k & 7;
          if (x < 0) throw new Error('unreachable');
          return performance.now() - t0;
        }),
      );
      await delay(100);
    }
    return xs;
  };
  row('reference: 3·10⁷ additions in the page, at the start', await reference());

  // --- the 5 s poll of the known players, end to end ---------------------------------------
  const invokeKnown = (args) =>
    page.evaluate(
      async (server, args) => {
        const t0 = performance.now();
        const value = await window.brimvaleDesktop.invoke('api_invoke', { cmd: 'players_known', args, server });
        return { ms: performance.now() - t0, value: Array.isArray(value) ? { rows: value.length, latest: value[0]?.lastSeen } : { rows: value.players.length } };
      },
      server,
      args,
    );
  // The smallest routed call beside them, as a measure of what the machine's load adds to any
  // round trip. The whole list goes first in each round and the machine settles for a second, so
  // the smaller calls do not pay for its garbage.
  const invokeSmall = () =>
    page.evaluate(async () => {
      const t0 = performance.now();
      await window.brimvaleDesktop.invoke('api_invoke', { cmd: 'profiles_list', args: {}, server: null });
      return performance.now() - t0;
    });
  const whole = [];
  const sinceLast = [];
  const small = [];
  let rowsSent = 0;
  for (let i = 0; i < ROUNDS; i++) {
    const all = await invokeKnown({});
    whole.push(all.ms);
    await delay(1000);
    const changed = await invokeKnown({ since: all.value.latest });
    sinceLast.push(changed.ms);
    rowsSent = changed.value.rows;
    small.push(await invokeSmall());
  }
  const bytes = await page.evaluate(async (server) => JSON.stringify(await window.brimvaleDesktop.invoke('api_invoke', { cmd: 'players_known', args: {}, server })).length, server);
  row(`players_known, whole list (${(bytes / 1e6).toFixed(1)} MB; once per connect, every poll before)`, whole);
  let ok = row(`players_known since the last poll (${rowsSent} rows), the 5 s poll`, sinceLast, 100);
  row('profiles_list (one server), the same round trip', small);
  await page.click($('players-tab-offline'));
  await delay(500);
  const polls = await tasksDuring(() => delay(15_500));
  ok = row('longest main-thread task over three polls, Offline tab', [longest(polls.tasks)], 50) && ok;

  // --- the Offline tab: first rows painted, rows in the page -------------------------------
  const open = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.click($('players-tab-online'));
    await delay(300);
    open.push(
      await page.evaluate(async () => {
        const t0 = performance.now();
        document.querySelector('[data-testid="players-tab-offline"]').click();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        if (!document.querySelector('[data-testid="players-offline"] [data-testid="player-row"]')) throw new Error('no rows painted');
        return performance.now() - t0;
      }),
    );
  }
  ok = row('Offline tab: click to first rows painted', open, 200) && ok;
  const rowsInPage = await page.$$eval('.vt-row', (els) => els.length);
  console.log(`| ${'row elements in the page'.padEnd(52)} | ${String(rowsInPage).padStart(33)} | ${rowsInPage <= 150 ? 'met (<= 150)' : 'MISSED (<= 150)'}`);
  ok = rowsInPage <= 150 && ok;

  // --- scrolling: 8 s of steady scrolling at two speeds, polls going on ----------------------
  for (const step of [60, 240]) {
    const scroll = await tasksDuring(() =>
      page.evaluate(async (step) => {
        const el = document.querySelector('[data-testid="players-offline"]');
        const gaps = [];
        let last = performance.now();
        const end = last + 8000;
        while (performance.now() < end) {
          await new Promise((r) => requestAnimationFrame(r));
          const now = performance.now();
          gaps.push(now - last);
          last = now;
          el.scrollTop += step;
        }
        return gaps;
      }, step),
    );
    ok = row(`scrolling 8 s, ${step} px a frame, with polls: longest task`, [longest(scroll.tasks)], 50) && ok;
    row('  longest gap between frames', [Math.max(...scroll.result)]);
    console.log(`| ${'  tasks over 50 ms'.padEnd(52)} | ${over(scroll.tasks, 50)} (of ${scroll.tasks.length})`);
  }

  // --- search: keystroke to filtered paint --------------------------------------------------
  const typeAndPaint = (selector, text) =>
    page.evaluate(
      async (selector, text) => {
        const input = document.querySelector(selector);
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        const t0 = performance.now();
        setter.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - t0;
      },
      selector,
      text,
    );
  const searches = [];
  for (let i = 0; i < 2; i++) {
    for (const q of ['k', 'kn', 'known player 9', '198.51.7', '', '7656119800000', 'zz', '']) searches.push(await typeAndPaint($('players-search'), q));
  }
  ok = row('Offline search: keystroke to filtered paint', searches, 100) && ok;

  // --- the Online tab with 1,000 players: what each poll costs the page ----------------------
  await fake.send({ op: 'players', count: ONLINE });
  await page.click($('players-tab-online'));
  await page.waitForFunction((n) => document.querySelector('[data-testid="players-tab-online"] .tab-count')?.textContent === String(n), { timeout: 60_000, polling: 200 }, ONLINE);
  await delay(6000);
  const online = await tasksDuring(() => delay(15_500));
  ok = row('Online tab, 1,000 players: longest task over three polls', [longest(online.tasks)], 50) && ok;
  console.log(`| ${'  tasks over 50 ms'.padEnd(52)} | ${over(online.tasks, 50)}`);

  // --- Give items: keystroke to paint -----------------------------------------------------
  await fake.send({ op: 'players', count: 20 });
  await page.click($('rail-give'));
  await page.waitForSelector($('give-search'));
  const gives = [];
  for (let i = 0; i < ROUNDS; i++) for (const q of ['a', 'ak', 'w', 'wo', 'woo', 'wood', '']) gives.push(await typeAndPaint($('give-search'), q));
  ok = row('Give search: keystroke to paint', gives, 50) && ok;

  row('reference: 3·10⁷ additions in the page, at the end', await reference());
  console.log(`\nload average at the end: ${load()}`);
  console.log(`${ok ? 'all goals met' : 'some goals MISSED'}`);
  failed = !ok;
} finally {
  await app?.stop();
  await dirs.remove();
  fake.stop();
}
process.exitCode = failed ? 1 : 0;
