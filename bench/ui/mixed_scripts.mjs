// One outside text that is costly to draw, end to end: how long the page is held up while the
// window takes it in and draws it. Cases:
//   - the cut marker read back: a console line of 64 KiB of letters, then " … (", 8 MiB (or
//     40 MiB) of "0" and "1 more characters not shown)";
//   - 64 KiB of "é€😀" repeated (the font changes every few characters) as a console line and as a
//     chat line, and of other mixes (ZWJ sequences, combining marks, right-to-left text, many
//     scripts) as console lines;
//   - 64 KiB of plain letters as a console line, for comparison;
//   - (PLACES=1) the mix of Latin and kana in a hostname (Server stats), a player's name (Players)
//     and an Oxide plugin's name (Plugins), the page opened once the text is in.
// Each case runs on a program of its own, connected as a user connects and showing the page that
// draws the text. While the text arrives and is drawn, the bench traces the page's main thread
// (the longest task, from the DevTools timeline) and asks `profiles_list` from the page every
// 100 ms, timing each answer from when the ask was due (100 ms after the last answer), so a page
// too busy to ask counts as well as a slow answer. Rounds rotate the order of the cases and of
// the programs. With BASE_BIN set, every case also runs on that earlier build.
//
// Run: cd tests/e2e && node ../../bench/ui/mixed_scripts.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as
// for the e2e tests; ROUNDS=n, default 3; ONLY=<text> runs the cases whose name holds it;
// PLACES=1 adds the cases of other pages; MARKER_MIB=a,b the sizes of the marker cases, default
// 8,40; BASE_BIN=<program> sets an earlier build beside this one)
// Exit code 1 when this build misses the goal in a case: a page task or a `profiles_list` answer's
// lateness of 1 s or more, or a text that the page never showed.
import os from 'node:os';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { BIN } from '../../tests/e2e/harness.mjs';
import { $ } from '../../tests/e2e/page_helpers.mjs';
import { startAppWithServer } from '../../tests/e2e/server_fixture.mjs';
import { longTasks, startTracing } from './trace_tasks.mjs';

const MiB = 1 << 20;
const LIMIT = 64 * 1024; // bytes of an outside text the window takes whole
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const ONLY = process.env.ONLY ?? '';
const BASE_BIN = process.env.BASE_BIN;
const GOAL_MS = 1000;
const SHOWN_MS = 180_000; // a text not shown by then counts as never shown
const AFTER_MS = 1500; // watched on after the text is shown, for the tasks that draw it
const FRAME = 1016; // the fake server's frames for a long message, as the game server sends one
const REACHED = 10_000; // characters of the longest message that tell that the long line reached the page

// `unit` repeated to fill `bytes` of UTF-8.
const fill = (unit, bytes = LIMIT) => unit.repeat(Math.ceil(bytes / Buffer.byteLength(unit)));
const marker = (zeros) => `${'x'.repeat(LIMIT)} \u2026 (${'0'.repeat(zeros)}1 more characters not shown)`;

// A console line and, after it, a short line that tells when the page has it: lines are shown in
// order, so once the short one is drawn the long one has been taken in and drawn. A line too large
// for the window's queue is skipped, and may take the short one with it: the note of skipped lines
// tells then.
const consoleCase = (name, send) => ({
  name,
  rail: 'console',
  async arrive({ fake }, tag) {
    await send(fake);
    await fake.send({ op: 'push', message: tag });
  },
  shown: (tag) => [...document.querySelectorAll('[data-testid="console-row"]')].some((r) => r.textContent.endsWith(tag) || (r.dataset.kind === 'system' && r.textContent.includes(' skipped '))),
});
const line = (name, text) => consoleCase(name, (fake) => fake.send({ op: 'push', message: text, fragment: FRAME }));

// A page that draws a text the window already holds: the window waits on Settings, and the page
// is opened once the text is in.
const placeCase = (name, rail, setup, shown) => ({ name, rail: 'settings', setup, arrive: async ({ page }) => page.click($(`rail-${rail}`)), shown });

const KANA = 'a\u3042';
// MiB of zeros in the marker cases: a line over the window's queue of 8 MiB is mostly skipped on
// its way, one of 7 MiB reaches the page each time.
const MARKER_MIB = (process.env.MARKER_MIB ?? '8,40').split(',').map(Number);
const CASES = [
  ...MARKER_MIB.map((size) => line(`marker with ${size} MiB of zeros (console line)`, marker(size * MiB))),
  line('"é€😀" 64 KiB (console line)', fill('é€😀')),
  consoleCase('"é€😀" 64 KiB (chat line)', (fake) => fake.send({ op: 'chat', message: fill('é€😀'), username: 'Ann' })),
  line('letters 64 KiB (console line)', fill('x')),
  line('ZWJ sequences among letters 64 KiB (console line)', fill('a👩‍👩‍👧‍👦')),
  line('letters with combining marks among kana 64 KiB (console line)', fill('a\u0301\u3042\u3099')),
  line('right-to-left among left-to-right 64 KiB (console line)', fill('\u05d0a\u0628b')),
  line('many scripts 64 KiB (console line)', fill('aあ한ب😀ᚠไक')),
];
if (process.env.PLACES) {
  CASES.push(
    placeCase(
      'Latin and kana 64 KiB (hostname, Server stats)',
      'stats',
      (fake) => fake.send({ op: 'generate', command: 'serverinfo', text: JSON.stringify({ Hostname: 'Rust {fill}', MaxPlayers: 100, Players: 2 }), fill: KANA, count: LIMIT / 4 }),
      () => (document.querySelector('[data-testid="stats-hero-name"]')?.textContent ?? '').startsWith('Rust a\u3042'),
    ),
    placeCase(
      'Latin and kana 64 KiB (player name, Players)',
      'players',
      (fake) =>
        fake.send({
          op: 'generate',
          command: 'playerlist',
          text: JSON.stringify([{ SteamID: '76561198000000001', DisplayName: 'Ann {fill}', Ping: 35, Address: '203.0.113.7:50123', ConnectedSeconds: 60, Health: 90 }]),
          fill: KANA,
          count: LIMIT / 4,
        }),
      () => [...document.querySelectorAll('[data-testid="players-online"] .player-name-text')].some((el) => el.textContent.startsWith('Ann a\u3042')),
    ),
    placeCase(
      'Latin and kana 64 KiB (Oxide plugin name, Plugins)',
      'plugins',
      (fake) => fake.send({ op: 'generate', command: 'oxide.plugins', text: '01 "Kits" (1.0.0) by me (0.01s) - N{fill}.cs', fill: KANA, count: LIMIT / 4 }),
      () => [...document.querySelectorAll('[data-testid="plugin-row"] .plugin-file')].some((el) => el.textContent.startsWith('Na\u3042')),
    ),
  );
}

// Asks `profiles_list` every 100 ms from the page until stopped; each answer's lateness (answer
// time less the time the ask was due) is kept in window.__asks, and an ask still waiting when the
// asking stops counts with its lateness so far. Also notes the longest console message that reached
// the page and the lines the program skipped on the way (a message too large for its queue).
const startAsking = (page) =>
  page.evaluate(() => {
    const state = { stop: false, late: [], failed: 0, due: 0, longest: 0, skipped: 0 };
    window.__asks = state;
    window.brimvaleDesktop.listen('brimvale://push', ({ payload }) => {
      const event = JSON.parse(payload);
      if (event.event === 'rcon://skipped') state.skipped += event.payload.count;
      else if (event.event === 'rcon://message') state.longest = Math.max(state.longest, String(event.payload.Message).length);
    });
    (async () => {
      state.due = performance.now();
      while (!state.stop) {
        try {
          await window.brimvaleDesktop.invoke('api_invoke', { cmd: 'profiles_list', args: {}, server: null });
        } catch {
          state.failed++;
        }
        const end = performance.now();
        state.late.push(end - state.due);
        state.due = end + 100;
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
  });
const stopAsking = () => {
  const state = window.__asks;
  state.stop = true;
  const now = performance.now();
  if (now > state.due) state.late.push(now - state.due);
  return state;
};

// `fn(arg)` evaluated in the page, or null once the page has not answered for SHOWN_MS: a page held
// up longer than the DevTools protocol waits for one answer is asked again.
async function ask(page, fn, arg) {
  const start = performance.now();
  while (performance.now() - start < SHOWN_MS) {
    try {
      return await page.evaluate(fn, arg);
    } catch (e) {
      if (!/timed out/i.test(e.message)) throw e;
    }
  }
  return null;
}

async function runCase(c, build) {
  const started = await startAppWithServer({ name: 'Bench', password: 'bench', ...(build.bin ? { bin: build.bin } : {}) });
  try {
    const { app, fake } = started;
    const page = app.page;
    await c.setup?.(fake);
    // Connected as a user connects: the sidebar reads the saved servers as the page loads.
    await page.reload({ waitUntil: 'load' });
    const card = `[data-testid="server-card"][data-server-id="${started.server.id}"] ${$('server-card-connect')}`;
    await page.waitForSelector(card);
    await page.click(card);
    await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', { timeout: 30_000 });
    if (c.rail) await page.click($(`rail-${c.rail}`));
    await delay(1500); // the connect's own work (backlog, first polls) settles

    const cdp = await page.createCDPSession();
    const tracing = await startTracing(cdp);
    await startAsking(page);
    const tag = `end of the case ${Date.now()}`;
    const start = performance.now();
    await c.arrive({ page, fake }, tag);
    let shownMs = null;
    while (shownMs === null && performance.now() - start < SHOWN_MS) {
      if (await ask(page, c.shown, tag)) shownMs = performance.now() - start;
      else await delay(100);
    }
    await delay(AFTER_MS);
    const asks = await ask(page, stopAsking);
    if (asks === null) throw new Error(`the page did not answer for ${SHOWN_MS / 1000} s`);
    const { longest, accounts } = longTasks(await tracing.stop(), GOAL_MS / 2);
    const lateMax = Math.max(...asks.late);
    return {
      longest,
      lateMax,
      asks: asks.late.length,
      failed: asks.failed,
      shownMs,
      longTasks: accounts,
      got: c.rail === 'console' ? `${asks.longest} characters in the longest message${asks.skipped > 0 ? `, ${asks.skipped} skipped` : ''}` : null,
      // Whether the long line itself reached the page: the program skips a message too large for
      // the window's queue, and then the round measured nothing of it.
      reached: c.rail === 'console' ? asks.longest >= REACHED : null,
      met: longest < GOAL_MS && lateMax < GOAL_MS && shownMs !== null && asks.failed === 0,
    };
  } finally {
    await started.stop();
  }
}

const builds = BASE_BIN ? [{ name: 'base', bin: BASE_BIN }, { name: 'this' }] : [{ name: 'this' }];
const chosen = CASES.filter((c) => c.name.includes(ONLY));
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const ms = (v) => (Number.isFinite(v) ? `${Math.round(v)}` : '–');
const rotate = (list, by) => list.map((_, i) => list[(i + by) % list.length]);

console.log(`this build: ${BIN}${BASE_BIN ? `; base: ${BASE_BIN}` : ''}; ${ROUNDS} round(s); load average ${load()}`);
const results = new Map(chosen.map((c) => [c.name, new Map(builds.map((b) => [b.name, []]))]));
for (let round = 0; round < ROUNDS; round++) {
  for (const c of rotate(chosen, round)) {
    for (const build of rotate(builds, round)) {
      let r;
      try {
        r = await runCase(c, build);
      } catch (e) {
        r = { longest: NaN, lateMax: NaN, asks: 0, failed: 0, shownMs: null, longTasks: [], got: null, reached: c.rail === 'console' ? false : null, met: false, error: e.message.split('\n')[0] };
      }
      results.get(c.name).get(build.name).push(r);
      console.log(
        `round ${round + 1} | ${build.name} | ${c.name}: longest task ${ms(r.longest)} ms, profiles_list late ${ms(r.lateMax)} ms (${r.asks} asked)` +
          `, shown ${r.shownMs === null ? 'never' : `after ${ms(r.shownMs)} ms`}${r.got ? ` (${r.got})` : ''}${r.error ? `, failed: ${r.error}` : ''} | load ${load()}`,
      );
      for (const a of r.longTasks.slice(0, 2)) console.log(`    ${a}`);
    }
  }
}

const spread = (values) => {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (v.length === 0) return '–';
  return `${ms(v[0])} / ${ms(v[Math.floor((v.length - 1) / 2)])} / ${ms(v.at(-1))}`;
};
console.log(`\nmin / median / max over ${ROUNDS} round(s), ms; load average at the end ${load()}`);
console.log(`| case | build | longest page task | profiles_list lateness | rounds the line reached the page |`);
console.log('|---|---|---|---|---|');
let missed = 0;
for (const [name, byBuild] of results) {
  for (const [build, rs] of byBuild) {
    const met = rs.every((r) => r.met);
    if (build === 'this' && !met) missed++;
    const reached = rs[0]?.reached === null ? '–' : `${rs.filter((r) => r.reached).length} of ${rs.length}`;
    console.log(`| ${name} | ${build} | ${spread(rs.map((r) => r.longest))} | ${spread(rs.map((r) => r.lateMax))}${met ? '' : ' (missed)'} | ${reached} |`);
  }
}
const summary = {};
for (const [name, byBuild] of results) {
  for (const [build, rs] of byBuild) summary[`${build}: ${name}`] = rs.map((r) => ({ task: Math.round(r.longest), late: Math.round(r.lateMax) }));
}
console.log(`RESULT ${JSON.stringify(summary)}`);
process.exit(missed > 0 ? 1 : 0);
