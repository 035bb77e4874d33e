// The history charts in the real window: 50 servers × 30 days on the all-servers page (answer to
// painted chart, pointer moves over the chart) and the stats page refreshing its frame rate every second.
//
// Run: cd tests/e2e && node ../../bench/ui/history_charts.mjs
// (BRIMVALE_BIN, FAKE_RCON_BIN and BRIMVALE_BUILD_DIR as for the e2e tests; --rounds N, --watch S).
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { startFakeServer } from '../../tests/e2e/fake_rcon.mjs';
import { BIN, invoke, makeProfileDirs, startApp } from '../../tests/e2e/harness.mjs';
import { spread, watchMainThread } from './main_thread.mjs';

const { values: opts } = parseArgs({ options: { rounds: { type: 'string', default: '7' }, watch: { type: 'string', default: '30' } } });
const ROUNDS = Number(opts.rounds);
const WATCH_S = Number(opts.watch);
const SERVERS = 50;
const MOVES = 300;
const PAINT_LIMIT_MS = 300;
const MOVE_LIMIT_MS = 8;
const TASK_LIMIT_MS = 50;
const BUILD_DIR = process.env.BRIMVALE_BUILD_DIR || path.dirname(path.dirname(BIN));
const $ = (id) => `[data-testid="${id}"]`;
const step = (text) => console.error(`${new Date().toISOString().slice(11, 19)} ${text}`);

const fake = await startFakeServer(['--password', 'bench']);
const dirs = await makeProfileDirs('brimvale-bench-');
let app;
let failed = false;
try {
  const started = Date.now();
  const gen = JSON.parse(
    execFileSync(path.join(BUILD_DIR, 'tests', 'make_history_db'), [dirs.dataDir, '--servers', String(SERVERS), '--days', '35', '--uniform'], {
      encoding: 'utf8',
    }),
  );
  console.log(`generated ${gen.samples} samples of ${SERVERS} servers in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  // The first server's history moves to the fake's address; its profile follows below.
  const live = gen.servers[0];
  execFileSync('sqlite3', [gen.db, `UPDATE stats_samples SET server = '127.0.0.1:${fake.port}' WHERE server = '${live.key}'`]);

  step('starting the program');
  app = await startApp({ dirs });
  const page = app.page;
  await page.setViewport({ width: 1400, height: 1000 });
  const cdp = await page.createCDPSession();
  await cdp.send('HeapProfiler.enable');
  // Twice, as the first pass can leave what only the second frees: each measured phase starts
  // without the garbage of the one before.
  const collectGarbage = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
  };
  const api = (cmd, args = {}) => invoke(page, 'api_invoke', { cmd, args, server: null });
  const saved = await api('profile_save', { id: live.id, name: live.name, host: '127.0.0.1', port: fake.port, password: 'bench' });
  if (!saved.ok) throw new Error(saved.error);
  await page.reload({ waitUntil: 'load' });
  if (process.env.NO_NSS) await page.addStyleTag({ content: '*{vector-effect:none !important}' });

  step('saving the live server');
  // ----- all servers, 30 days: answer to painted chart -----------------------------------------
  await page.click($('rail-history'));
  await page.waitForSelector($('history-chart'), { timeout: 15_000 });
  await page.evaluate(() => {
    // On each answer mark: the time it was set, and, once the chart with it is committed, the
    // moment after the next frame (a task queued from requestAnimationFrame runs once it painted).
    window.__paint = { answers: [], painted: [], clicked: [] };
    document.addEventListener('click', () => window.__paint.clicked.push(performance.now()), true);
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (e.name === 'history-all:answer') window.__paint.answers.push(e.startTime);
        if (e.name === 'history-all:drawn') {
          const answer = window.__paint.answers.at(-1);
          const drawn = e.startTime;
          requestAnimationFrame(() => setTimeout(() => window.__paint.painted.push({ answer, drawn, painted: performance.now() })));
        }
      }
    }).observe({ type: 'mark' });
  });
  const switchTo = async (range) => {
    const count = await page.evaluate(() => window.__paint.painted.length);
    await page.click($(`history-range-${range}`));
    await page.waitForFunction((n) => window.__paint.painted.length > n, { timeout: 15_000, polling: 20 }, count);
    return page.evaluate(() => {
      const p = window.__paint;
      const last = p.painted.at(-1);
      return { paintMs: last.painted - last.answer, scriptMs: last.drawn - last.answer, clickToPaintMs: last.painted - p.clicked.at(-1) };
    });
  };
  step('history page shown');
  await switchTo('24h'); // warm-up
  await collectGarbage();
  const watchSwitch = await watchMainThread(page, cdp);
  const month = [];
  const week = [];
  for (let r = 0; r < ROUNDS; r++) {
    week.push(await switchTo('7d'));
    month.push(await switchTo('30d'));
  }
  const switchTasks = await watchSwitch.stop();
  const points = await page.$$eval(`${$('history-chart')} .tchart-line`, (els) => els.reduce((n, el) => n + (el.getAttribute('d').match(/[ML]/g)?.length ?? 0), 0));

  step('ranges switched');
  // ----- pointer moves over the 30-day chart -----------------------------------------------------
  // Each move goes to another bucket, so every one redraws the tip; timed from the dispatch until a
  // task queued after it runs (after the render that React schedules for the move).
  const idle = await page.evaluate(async () => {
    const gaps = [];
    let last = await new Promise((r) => requestAnimationFrame(r));
    for (let i = 0; i < 30; i++) {
      const now = await new Promise((r) => requestAnimationFrame(r));
      gaps.push(now - last);
      last = now;
    }
    return gaps;
  });
  await collectGarbage();
  const moves = { handler: [], whole: [], frameMs: [] };
  for (let from = 0; from < MOVES; from += 25) {
    const part = await page.evaluate(
      async (first, count, total) => {
        const plot = document.querySelector('[data-testid="history-chart"] .tchart-plot');
        const rect = plot.getBoundingClientRect();
        const channel = new MessageChannel();
        const nextTask = () =>
          new Promise((resolve) => {
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage(null);
          });
        const out = { handler: [], whole: [], frameMs: [] };
        for (let i = first; i < first + count; i++) {
          const x = rect.left + (((i * 7919) % total) / total) * rect.width;
          const event = new PointerEvent('pointermove', { clientX: x, clientY: rect.top + rect.height / 2, bubbles: true, pointerType: 'mouse' });
          const t0 = performance.now();
          plot.dispatchEvent(event);
          const t1 = performance.now();
          await nextTask();
          out.whole.push(performance.now() - t0);
          out.handler.push(t1 - t0);
          // The next move after the frame that shows this one.
          const f0 = performance.now();
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
          out.frameMs.push(performance.now() - f0);
        }
        out.tipShown = document.querySelector('[data-testid="chart-tip"]') !== null;
        return out;
      },
      from,
      Math.min(25, MOVES - from),
      MOVES,
    );
    moves.handler.push(...part.handler);
    moves.whole.push(...part.whole);
    moves.frameMs.push(...part.frameMs);
    moves.tipShown = part.tipShown;
  }
  step('synthetic moves done');
  // Real mouse moves across the chart, as the window receives them.
  const plotBox = await (await page.$(`${$('history-chart')} .tchart-plot`)).boundingBox();
  await collectGarbage();
  const watchMoves = await watchMainThread(page, cdp);
  for (let i = 0; i <= 200; i++) {
    await page.mouse.move(plotBox.x + (plotBox.width * i) / 200, plotBox.y + plotBox.height / 2);
  }
  const moveTasks = await watchMoves.stop();

  step('mouse moves done');
  // ----- stats page refreshing its frame rate every second --------------------------------------
  await page.click($('rail-stats'));
  step('stats page shown');
  await page.click(`[data-server-id="${live.id}"] ${$('server-card-connect')}`);
  step('connect clicked');
  await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', { timeout: 15_000 });
  await page.waitForSelector($('stats-history-chart'), { timeout: 15_000 });
  await page.click($('stats-range-30d'));
  await page.select($('stats-fps-rate'), '1');
  await delay(2000);
  step('stats page at 1 s');
  const before = (await fake.send({ op: 'requests' })).requests.length;
  const watchStats = await watchMainThread(page, cdp);
  await delay(WATCH_S * 1000);
  const statsTasks = await watchStats.stop();
  const requests = (await fake.send({ op: 'requests' })).requests.slice(before).filter((r) => r.message === 'serverinfo').length;

  // ----- report -----------------------------------------------------------------------------------
  const longest = (t) => Math.max(0, ...t.long, t.traced?.longestMs ?? 0);
  const taskLine = (t) =>
    `${t.long.length} over 50 ms; longest ${longest(t).toFixed(0)} ms` +
    (t.traced
      ? ` (timeline: ${t.traced.tasks} tasks, longest ${t.traced.longestMs.toFixed(1)} ms: ${t.traced.longestParts.join(', ')}; ` +
        `longest in thread time ${t.traced.longestCpuMs.toFixed(1)} ms)`
      : '');
  const paint = month.map((m) => m.paintMs);
  const moveWhole = moves.whole;
  console.log(`\n${SERVERS} servers, ${points} points drawn for 30 days; ${ROUNDS} rounds of 7 days then 30 days`);
  console.log(`machine load average at the end (1, 5, 15 min): ${os.loadavg().map((l) => l.toFixed(1)).join(', ')} on ${os.cpus().length} processors\n`);
  console.log('| measure | min / median / max |');
  console.log('|---|---|');
  console.log(`| 30 days: answer to painted chart | ${spread(paint)} |`);
  console.log(`| 30 days: answer to chart committed (script: reading the answer, building and rendering the chart) | ${spread(month.map((m) => m.scriptMs))} |`);
  console.log(`| 30 days: click on the range to painted chart (includes the command) | ${spread(month.map((m) => m.clickToPaintMs))} |`);
  console.log(`| 7 days: answer to painted chart | ${spread(week.map((m) => m.paintMs))} |`);
  console.log(`| 7 days: click to painted chart | ${spread(week.map((m) => m.clickToPaintMs))} |`);
  console.log(`| pointer move: handler (${MOVES} moves, each to another bucket; min / median / 95th / max) | ${spread(moves.handler, 2, true)} |`);
  console.log(`| pointer move: handler, render and commit of the tip (min / median / 95th / max) | ${spread(moveWhole, 2, true)} |`);
  console.log(`| pointer move: wait for the frame that shows it | ${spread(moves.frameMs)} |`);
  console.log(`| frame interval with nothing changing, for comparison | ${spread(idle)} |`);
  console.log(`\nmain thread while switching ranges: ${taskLine(switchTasks)}`);
  console.log(`main thread during 200 real mouse moves: ${taskLine(moveTasks)}`);
  console.log(`main thread on the stats page at a 1 s refresh for ${WATCH_S} s (${requests} serverinfo reads): ${taskLine(statsTasks)}`);

  const worstPaint = Math.max(...paint);
  const worstMove = Math.max(...moveWhole);
  const worstStats = longest(statsTasks);
  console.log(
    `\n30-day answer to paint ${worstPaint < PAINT_LIMIT_MS ? 'under' : 'OVER'} ${PAINT_LIMIT_MS} ms (worst ${worstPaint.toFixed(0)} ms); ` +
      `pointer move ${worstMove < MOVE_LIMIT_MS ? 'under' : 'OVER'} ${MOVE_LIMIT_MS} ms (worst ${worstMove.toFixed(2)} ms); ` +
      `stats page task ${worstStats < TASK_LIMIT_MS ? 'under' : 'OVER'} ${TASK_LIMIT_MS} ms (worst ${worstStats.toFixed(0)} ms)`,
  );
  failed = !moves.tipShown || worstPaint >= PAINT_LIMIT_MS || worstMove >= MOVE_LIMIT_MS || worstStats >= TASK_LIMIT_MS;
} catch (e) {
  console.error(app?.logs().split('\n').slice(-30).join('\n'));
  throw e;
} finally {
  await app?.stop();
  await dirs.remove();
  fake.stop();
}
process.exitCode = failed ? 1 : 0;
