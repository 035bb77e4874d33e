// The Players and Give items pages with large lists in the real window: 100,000 known players on
// the Offline tab, 1,000 online players, and the item search.
//
// Run: cd /work/main/tests/e2e && node ../../bench/ui/players_lists.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as for the e2e tests)
import { execFileSync } from 'node:child_process';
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
  console.log(`\n${await knownCount()} offline players, ${ONLINE} online players later; ${ROUNDS} rounds each (min, median, max)\n`);
  console.log(`| ${'measure'.padEnd(52)} | ${'min'.padStart(9)} | ${'median'.padStart(9)} | ${'max'.padStart(9)} |`);
  console.log(`|${'-'.repeat(54)}|${'-'.repeat(11)}|${'-'.repeat(11)}|${'-'.repeat(11)}|`);

  // Long tasks as the page sees them (PerformanceObserver), collected between mark() and take().
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__long.push({ at: e.startTime, ms: e.duration });
    }).observe({ type: 'longtask' });
  });
  const mark = () => page.evaluate(() => performance.now());
  const longSince = (t) => page.evaluate((t) => window.__long.filter((e) => e.at >= t).map((e) => e.ms), t);

  // --- the 5 s poll of the known players, end to end ---------------------------------------
  const polls = [];
  const pollTasks = [];
  for (let i = 0; i < ROUNDS; i++) {
    const t = await mark();
    const took = await page.evaluate(async (server) => {
      const t0 = performance.now();
      const value = await window.brimvaleDesktop.invoke('api_invoke', { cmd: 'players_known', args: {}, server });
      const t1 = performance.now();
      return { ms: t1 - t0, rows: value.length };
    }, server);
    polls.push(took.ms);
    pollTasks.push(Math.max(0, ...(await longSince(t))));
    await delay(200);
  }
  const bytes = await page.evaluate(async (server) => JSON.stringify(await window.brimvaleDesktop.invoke('api_invoke', { cmd: 'players_known', args: {}, server })).length, server);
  console.log(`(a players_known answer is ${(bytes / 1e6).toFixed(1)} MB of JSON)`);
  let ok = row('players_known: program, bridge and parse', polls, 100);
  row('  longest main-thread task during it', pollTasks);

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
  console.log(`| ${'row elements in the page'.padEnd(52)} | ${String(rowsInPage).padStart(31)} | ${rowsInPage <= 150 ? 'met (<= 150)' : 'MISSED (<= 150)'}`);
  ok = rowsInPage <= 150 && ok;

  // --- scrolling: 5 s of steady scrolling through the list, polls going on -----------------
  const scrollFrom = await mark();
  const frames = await page.evaluate(async () => {
    const el = document.querySelector('[data-testid="players-offline"]');
    const gaps = [];
    let last = performance.now();
    const end = last + 6000;
    while (performance.now() < end) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
      el.scrollTop += 900;
    }
    return gaps;
  });
  const scrollLong = await longSince(scrollFrom);
  ok = row('scrolling 6 s (with a poll): longest frame', [Math.max(...frames)], 50) && ok;
  console.log(`| ${'  long tasks while scrolling (> 50 ms)'.padEnd(52)} | ${scrollLong.map((x) => x.toFixed(0)).join(', ') || 'none'}`);
  ok = scrollLong.length === 0 && ok;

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
  for (const q of ['k', 'kn', 'known player 9', '198.51.7', '', '7656119800000', 'zz', '']) searches.push(await typeAndPaint($('players-search'), q));
  ok = row('Offline search: keystroke to filtered paint', searches, 100) && ok;

  // --- the Online tab with 1,000 players: what each poll costs the page ----------------------
  await fake.send({ op: 'players', count: ONLINE });
  await page.click($('players-tab-online'));
  await page.waitForFunction((n) => document.querySelector('[data-testid="players-tab-online"] .tab-count')?.textContent === String(n), { timeout: 30_000, polling: 200 }, ONLINE);
  const onlineFrom = await mark();
  await delay(5000 * 3 + 500);
  const onlineLong = await longSince(onlineFrom);
  const onlineFrames = await page.evaluate(async () => {
    // Frame gaps over one poll period: the longest is the poll's redraw (with its parse).
    const gaps = [];
    let last = performance.now();
    const end = last + 5200;
    while (performance.now() < end) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    return gaps.sort((a, b) => b - a).slice(0, 3);
  });
  ok = row('Online tab, 1,000 players: longest frame over a poll', [onlineFrames[0]], 50) && ok;
  console.log(`| ${'  long tasks over three polls (> 50 ms)'.padEnd(52)} | ${onlineLong.map((x) => x.toFixed(0)).join(', ') || 'none'}`);

  // --- Give items: keystroke to paint -----------------------------------------------------
  await page.click($('rail-give'));
  await page.waitForSelector($('give-search'));
  const gives = [];
  for (let i = 0; i < ROUNDS; i++) for (const q of ['a', 'ak', 'w', 'wo', 'woo', 'wood', '']) gives.push(await typeAndPaint($('give-search'), q));
  ok = row('Give search: keystroke to paint', gives, 50) && ok;

  console.log(`\n${ok ? 'all goals met' : 'some goals MISSED'}`);
  failed = !ok;
} finally {
  await app?.stop();
  await dirs.remove();
  fake.stop();
}
process.exitCode = failed ? 1 : 0;
