// The Players page left open on a large player list: the window connected to the fake game server
// as a user connects, on the Players page, while the server answers "playerlist" with 10,000
// players whose names fill 16 MiB. For 60 s the window's own 5 s polls read the list again and
// again; the bench watches the program's own process (its peak resident growth over its level
// before the list: VmRSS sampled every 20 ms and VmHWM after clear_refs), its growth at the end,
// and how quickly the page answers `profiles_list`, asked from the page every 100 ms: the time from
// when each ask was due (100 ms after the last answer) to its answer, so a page too busy to ask
// counts as well as a slow answer. It also counts the "playerlist" requests the server got.
//
// Run: cd tests/e2e && node ../../bench/ui/players_poll_memory.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN
// as for the e2e tests; ROUNDS=n rounds, each on a program of its own, default 3; SECONDS=s on
// the page, default 60)
// Exit code 1 when a goal is missed: a peak growth above 128 MiB, a `profiles_list` answer later
// than 1 s after it was due, or the list not shown in the window.
import os from 'node:os';
import { setTimeout as delay } from 'node:timers/promises';
import { invoke } from '../../tests/e2e/harness.mjs';
import { startAppWithServer } from '../../tests/e2e/server_fixture.mjs';
import { $ } from '../../tests/e2e/page_helpers.mjs';
import { status, watchPeak } from './process_memory.mjs';

const MiB = 1 << 20;
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const SECONDS = Number(process.env.SECONDS ?? 60);
const PLAYERS = 10_000;
const GROWTH_GOAL_MIB = 128;
const PROFILES_GOAL_MS = 1000;


// Asks `profiles_list` every 100 ms from the page until stopped; each answer's round trip and its
// lateness (answer time less the time the ask was due) are kept in window.__asks.
function startAsking(page) {
  return page.evaluate(() => {
    const bridge = window.brimvaleDesktop;
    const state = { stop: false, trips: [], late: [], at: [], failed: 0 };
    window.__asks = state;
    (async () => {
      let due = performance.now();
      while (!state.stop) {
        const start = performance.now();
        try {
          await bridge.invoke('api_invoke', { cmd: 'profiles_list', args: {}, server: null });
        } catch {
          state.failed++;
        }
        const end = performance.now();
        state.trips.push(end - start);
        state.late.push(end - due);
        state.at.push(end);
        due = end + 100;
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
  });
}

// Reads the asks so far; a page that does not answer for 20 s is a failure.
async function readAsks(page, stop = false) {
  return Promise.race([
    page.evaluate((s) => {
      if (s) window.__asks.stop = true;
      return window.__asks;
    }, stop),
    delay(20_000).then(() => {
      throw new Error('the page did not answer for 20 s');
    }),
  ]);
}

const badge = (page) => page.evaluate(() => document.querySelector('[data-testid="rail-players-badge"]')?.textContent ?? null);
const playerlists = async (fake) => (await fake.send({ op: 'requests' })).requests.filter((r) => r.message === 'playerlist').length;

async function round() {
  const started = await startAppWithServer({ name: 'Bench', password: 'bench', framework: 'oxide' });
  try {
    const { app, fake } = started;
    const page = app.page;
    const pid = app.proc.pid;
    // Connected as a user connects, so the window's own polls run.
    await page.reload({ waitUntil: 'load' });
    const card = `[data-testid="server-card"][data-server-id="${started.server.id}"] [data-testid="server-card-connect"]`;
    await page.waitForSelector(card);
    await page.click(card);
    await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', { timeout: 30_000 });
    await page.click($('rail-players'));
    await page.waitForFunction(() => document.querySelector('[data-testid="rail-players-badge"]')?.textContent === '2', { timeout: 30_000 });
    await delay(2000); // the connect's own work settles

    const listsBefore = await playerlists(fake);
    const memory = watchPeak(pid);
    const { before } = memory;
    let asks;
    let shownAfterMs = null;
    let shownInPage = null;
    const start = performance.now();
    try {
      await startAsking(page);
      const generated = await fake.send({ op: 'generate', command: 'playerlist', shape: 'players_named', count: PLAYERS, bytes: 16 * MiB });
      if (generated.entries !== PLAYERS) throw new Error(`the fake made ${generated.entries} players`);
      while (performance.now() - start < SECONDS * 1000) {
        if (shownAfterMs === null && (await badge(page)) === String(PLAYERS)) {
          shownAfterMs = performance.now() - start;
          shownInPage = await page.evaluate(() => performance.now());
        }
        await readAsks(page);
        await delay(500);
      }
      asks = await readAsks(page, true);
    } finally {
      memory.stop();
    }
    const peak = memory.peak();
    const end = status(pid, 'VmRSS');
    const lists = (await playerlists(fake)) - listsBefore;
    const after = await invoke(page, 'api_invoke', { cmd: 'profiles_list', args: {}, server: null });
    await fake.send({ op: 'generate', command: 'playerlist', shape: null });
    const figures = {
      before,
      growth: peak - before,
      endGrowth: end - before,
      lateMax: Math.max(...asks.late),
      tripMax: Math.max(...asks.trips),
      // The polls that read the list again, from 5 s after it was first shown: its first arrival
      // (the whole history, the first drawing) is left out.
      lateRepeatMax: shownInPage === null ? NaN : Math.max(0, ...asks.late.filter((_, i) => asks.at[i] >= shownInPage + 5000)),
      asks: asks.trips.length,
      failedAsks: asks.failed,
      playerlists: lists,
      shownS: shownAfterMs === null ? null : shownAfterMs / 1000,
      answersAfter: after.ok === true,
      load: os.loadavg().map((x) => Number(x.toFixed(2))),
    };
    figures.met =
      figures.growth <= GROWTH_GOAL_MIB && figures.lateMax < PROFILES_GOAL_MS && figures.shownS !== null && figures.answersAfter && asks.failed === 0;
    return figures;
  } finally {
    await started.stop();
  }
}

const results = [];
for (let i = 0; i < ROUNDS; i++) {
  let figures;
  try {
    figures = await round();
  } catch (e) {
    figures = { error: e.message.split('\n')[0], met: false, load: os.loadavg().map((x) => Number(x.toFixed(2))) };
  }
  results.push(figures);
  console.log(`round ${i + 1}: ${JSON.stringify(figures)}`);
}

const f0 = (x) => (Number.isFinite(x) ? x.toFixed(0) : '–');
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : '–');
const spread = (values, f = f0) => {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!v.length) return '–';
  return v.length === 1 ? f(v[0]) : `${f(v[0])} / ${f(v[Math.floor(v.length / 2)])} / ${f(v.at(-1))}`;
};
const ok = results.filter((r) => !r.error);
console.log(`\n${ROUNDS} round(s) of ${SECONDS} s on the Players page, 10,000 players, 16 MiB of names; figures min / median / max`);
console.log('| figure | value | goal |');
console.log('|---|---|---|');
console.log(`| main process before (MiB) | ${spread(ok.map((r) => r.before))} | |`);
console.log(`| main peak growth (MiB) | ${spread(ok.map((r) => r.growth))} | ≤ ${GROWTH_GOAL_MIB} |`);
console.log(`| main growth at the end (MiB) | ${spread(ok.map((r) => r.endGrowth))} | |`);
console.log(`| profiles_list latest answer after due (ms) | ${spread(ok.map((r) => r.lateMax))} | < ${PROFILES_GOAL_MS} |`);
console.log(`| profiles_list latest after due, repeated polls only (ms) | ${spread(ok.map((r) => r.lateRepeatMax))} | |`);
console.log(`| profiles_list longest round trip (ms) | ${spread(ok.map((r) => r.tripMax))} | |`);
console.log(`| profiles_list asks | ${spread(ok.map((r) => r.asks))} | |`);
console.log(`| "playerlist" requests to the server | ${spread(ok.map((r) => r.playerlists))} | |`);
console.log(`| list shown after (s) | ${spread(ok.map((r) => r.shownS), f1)} | |`);
console.log(`| load average (1 min) | ${spread(results.map((r) => r.load[0]), f1)} | |`);
for (const r of results.filter((x) => x.error)) console.log(`failed round: ${r.error}`);
const missed = results.filter((r) => !r.met).length;
console.log(`RESULT ${JSON.stringify({ missed })}`);
process.exitCode = missed ? 1 : 0;
