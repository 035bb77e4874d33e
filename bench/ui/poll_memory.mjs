// The memory benches' one round: the window connected to the fake game server as a user connects
// and left open on one page while the server answers one of the window's polls with a large reply.
// For a while the window's own polls read it again and again; the bench watches the program's own
// process (its peak resident growth over its level before the large reply: VmRSS sampled every
// 20 ms and VmHWM after clear_refs), its growth at the end of that while, and how quickly the page
// answers `profiles_list`, asked from the page every 100 ms: the time from when each ask was due
// (100 ms after the last answer) to its answer, so a page too busy to ask counts as well as a slow
// answer. Then the server answers as usual again, and 10 s after the page shows the usual answer
// (the last large one is behind it) the bench reads what the process still holds. The page's own
// process is not counted.
import os from 'node:os';
import { setTimeout as delay } from 'node:timers/promises';
import { invoke } from '../../tests/e2e/harness.mjs';
import { startAppWithServer } from '../../tests/e2e/server_fixture.mjs';
import { $ } from '../../tests/e2e/page_helpers.mjs';
import { status, watchPeak } from './process_memory.mjs';

export const MiB = 1 << 20;
// The most of a message one frame carries, as a server whose frames are smaller than its messages
// sends a long one.
export const FRAME_BYTES = 8 * MiB;
export const GOALS = { growthMiB: 128, heldMiB: 32, lateMs: 1000 };
const HELD_AFTER_MS = 10_000;

const load = () => os.loadavg().map((x) => Number(x.toFixed(2)));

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

// Resolves once `shown(page)` is true, checking every 100 ms; throws after `ms`.
async function until(page, shown, ms, what) {
  const start = performance.now();
  while (!(await shown(page))) {
    if (performance.now() - start > ms) throw new Error(`${what} not shown within ${ms / 1000} s`);
    await delay(100);
  }
}

/**
 * One round on a program of its own. `c` describes the case:
 *   framework   the fake game server's framework
 *   rail        the page the window shows (the rail button's id); onPage(page), if given, sets it up
 *   command     the RCON command whose reply is large (counted at the fake server)
 *   ready(page) true once the page shows the server's usual answer after the connect
 *   large(fake) makes the fake answer `command` with the large reply; usual(fake) undoes it
 *   shown(page) true once the page shows the large reply
 *   seconds     how long the window polls the large reply
 */
export async function pollMemoryRound(c) {
  const started = await startAppWithServer({ name: 'Bench', password: 'bench', framework: c.framework });
  try {
    const { app, fake } = started;
    const page = app.page;
    const pid = app.proc.pid;
    // Connected as a user connects, so the window's own polls run.
    await page.reload({ waitUntil: 'load' });
    const card = `[data-testid="server-card"][data-server-id="${started.server.id}"] ${$('server-card-connect')}`;
    await page.waitForSelector(card);
    await page.click(card);
    await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', { timeout: 30_000 });
    await page.click($(`rail-${c.rail}`));
    await c.onPage?.(page);
    await until(page, c.ready, 30_000, 'the usual answer');
    await delay(2000); // the connect's own work settles

    const requests = async () => (await fake.send({ op: 'requests' })).requests.filter((r) => r.message === c.command).length;
    const requestsBefore = await requests();
    const memory = watchPeak(pid);
    const { before } = memory;
    let asks;
    let shownAfterMs = null;
    let shownInPage = null;
    const start = performance.now();
    try {
      await startAsking(page);
      await c.large(fake);
      while (performance.now() - start < c.seconds * 1000) {
        if (shownAfterMs === null && (await c.shown(page))) {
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
    const large = (await requests()) - requestsBefore;

    // The server answers as usual again; once the page shows it, the last large answer is behind.
    await c.usual(fake);
    await until(page, c.ready, 60_000, 'the usual answer again');
    const usualAt = performance.now();
    await delay(HELD_AFTER_MS);
    const held = status(pid, 'VmRSS');
    const heldAfterS = (performance.now() - usualAt) / 1000;
    const after = await invoke(page, 'api_invoke', { cmd: 'profiles_list', args: {}, server: null });
    const figures = {
      before,
      growth: peak - before,
      endGrowth: end - before,
      held: held - before,
      heldAfterS,
      lateMax: Math.max(...asks.late),
      tripMax: Math.max(...asks.trips),
      // The polls that read the reply again, from 5 s after it was first shown: its first arrival
      // is left out.
      lateRepeatMax: shownInPage === null ? NaN : Math.max(0, ...asks.late.filter((_, i) => asks.at[i] >= shownInPage + 5000)),
      asks: asks.trips.length,
      failedAsks: asks.failed,
      requests: large,
      shownS: shownAfterMs === null ? null : shownAfterMs / 1000,
      answersAfter: after.ok === true,
      load: load(),
    };
    figures.met =
      figures.growth <= GOALS.growthMiB &&
      figures.held <= GOALS.heldMiB &&
      figures.lateMax < GOALS.lateMs &&
      figures.shownS !== null &&
      figures.answersAfter &&
      asks.failed === 0;
    return figures;
  } finally {
    await started.stop();
  }
}

/** Runs `rounds` rounds of case `c`, printing each, and returns their figures. */
export async function pollMemoryRounds(c, rounds) {
  const results = [];
  for (let i = 0; i < rounds; i++) {
    let figures;
    try {
      figures = await pollMemoryRound(c);
    } catch (e) {
      figures = { error: e.message.split('\n')[0], met: false, load: load() };
    }
    results.push(figures);
    console.log(`${c.name}, round ${i + 1}: ${JSON.stringify(figures)}`);
  }
  return results;
}

const f0 = (x) => (Number.isFinite(x) ? x.toFixed(0) : '–');
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : '–');
const spread = (values, f = f0) => {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!v.length) return '–';
  return v.length === 1 ? f(v[0]) : `${f(v[0])} / ${f(v[Math.floor(v.length / 2)])} / ${f(v.at(-1))}`;
};

/** Prints the table of a case's rounds (min / median / max) and returns how many missed a goal. */
export function printPollMemory(title, command, results) {
  const ok = results.filter((r) => !r.error);
  console.log(`\n${title}; figures min / median / max over ${results.length} round(s)`);
  console.log('| figure | value | goal |');
  console.log('|---|---|---|');
  console.log(`| main process before (MiB) | ${spread(ok.map((r) => r.before))} | |`);
  console.log(`| main peak growth (MiB) | ${spread(ok.map((r) => r.growth))} | ≤ ${GOALS.growthMiB} |`);
  console.log(`| main growth at the end of the polls (MiB) | ${spread(ok.map((r) => r.endGrowth))} | |`);
  console.log(`| main growth held 10 s after the last large answer (MiB) | ${spread(ok.map((r) => r.held))} | ≤ ${GOALS.heldMiB} |`);
  console.log(`| profiles_list latest answer after due (ms) | ${spread(ok.map((r) => r.lateMax))} | < ${GOALS.lateMs} |`);
  console.log(`| profiles_list latest after due, repeated polls only (ms) | ${spread(ok.map((r) => r.lateRepeatMax))} | |`);
  console.log(`| profiles_list longest round trip (ms) | ${spread(ok.map((r) => r.tripMax))} | |`);
  console.log(`| profiles_list asks | ${spread(ok.map((r) => r.asks))} | |`);
  console.log(`| "${command}" requests to the server | ${spread(ok.map((r) => r.requests))} | |`);
  console.log(`| large reply shown after (s) | ${spread(ok.map((r) => r.shownS), f1)} | |`);
  console.log(`| load average (1 min) | ${spread(results.map((r) => r.load[0]), f1)} | |`);
  for (const r of results.filter((x) => x.error)) console.log(`failed round: ${r.error}`);
  return results.filter((r) => !r.met).length;
}
