// Pushes 10,000 console lines in one second into the connected window and reports its longest main-thread task and JS heap.
//
// Run: cd tests/e2e && node ../../bench/ui/console_burst.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as for the e2e tests)
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { withConnectedConsole } from './connected_console.mjs';
import { watchMainThread } from './main_thread.mjs';

const LINES = 10_000;
const BURSTS = 10; // spread over one second
const LONG_TASK_LIMIT_MS = 100;
const $ = (id) => `[data-testid="${id}"]`;

await withConnectedConsole(async ({ page, cdp, fake }) => {
  await cdp.send('Runtime.enable');
  await cdp.send('HeapProfiler.enable');

  const heap = async () => {
    // Twice: the first pass can leave objects that only the second frees (weak maps, finalisers).
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return usedSize;
  };
  const rowCount = () => page.$$eval($('console-row'), (els) => els.length);
  // Pushes LINES lines in BURSTS bursts spread over one second; resolves once the last is on screen.
  const burst = async (tag) => {
    const started = performance.now();
    for (let i = 0; i < BURSTS; i++) {
      await fake.send({ op: 'burst', count: LINES / BURSTS, message: `${tag} burst ${i} line {n}` });
      if (i < BURSTS - 1) await delay(Math.max(0, started + ((i + 1) * 1000) / BURSTS - performance.now()));
    }
    const pushedMs = performance.now() - started;
    await page.waitForFunction(
      (t) => [...document.querySelectorAll('[data-testid="console-row"]')].at(-1)?.textContent.endsWith(t),
      { timeout: 30_000, polling: 50 },
      `${tag} burst ${BURSTS - 1} line ${LINES / BURSTS}`,
    );
    return { pushedMs, shownMs: performance.now() - started };
  };
  const clearConsole = async () => {
    await page.click($('console-clear'));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="console-row"]').length === 0);
    await delay(2000);
  };
  const figures = [];
  figures.push(['before the burst', await heap(), await rowCount()]);

  // Long tasks and the DevTools timeline of the main thread, and the largest gap between 10 ms timer
  // ticks (input latency's floor).
  await page.evaluate(() => {
    window.__bench = { maxGap: 0 };
    let last = performance.now();
    window.__bench.tick = setInterval(() => {
      const now = performance.now();
      window.__bench.maxGap = Math.max(window.__bench.maxGap, now - last);
      last = now;
    }, 10);
  });
  const watch = await watchMainThread(page, cdp);

  const { pushedMs, shownMs } = await burst('a');
  const { long, traced } = await watch.stop();
  const maxGap = await page.evaluate(() => {
    clearInterval(window.__bench.tick);
    return window.__bench.maxGap;
  });
  const seen = { long, maxGap };
  figures.push(['right after the burst', await heap(), await rowCount()]);
  await delay(2000);
  figures.push(['after 2 s settling (log capped)', await heap(), await rowCount()]);
  await clearConsole();
  figures.push(['2 s after "Clear console"', await heap(), await rowCount()]);
  // A second round shows whether what stays after clearing is a fixed cost or grows per burst.
  await burst('b');
  await clearConsole();
  figures.push(['second burst, then cleared', await heap(), await rowCount()]);

  const mb = (n) => (n / 1024 / 1024).toFixed(1);
  const longest = Math.max(0, ...seen.long);
  console.log(`\n${LINES} lines in ${BURSTS} bursts, pushed in ${pushedMs.toFixed(0)} ms, last line shown after ${shownMs.toFixed(0)} ms\n`);
  console.log('| measure                                  | value |');
  console.log('|------------------------------------------|-------|');
  console.log(`| long tasks seen by the page (>50 ms)     | ${seen.long.length} |`);
  console.log(`| longest task, PerformanceObserver        | ${longest.toFixed(0)} ms |`);
  if (traced) console.log(`| longest task, DevTools timeline          | ${traced.tasks ? `${traced.longestMs.toFixed(0)} ms, CPU ${traced.longestCpuMs.toFixed(0)} ms (${traced.tasks} tasks)` : `no main-thread tasks in ${traced.events} events`} |`);
  console.log(`| largest gap between 10 ms timer ticks    | ${seen.maxGap.toFixed(0)} ms |`);
  // Rows drawn: the log draws only the rows in and near its view, whatever it holds.
  console.log('\n| moment                                   | JS heap (after GC) | rows drawn |');
  console.log('|------------------------------------------|--------------------|------------|');
  for (const [name, bytes, rows] of figures) console.log(`| ${name.padEnd(40)} | ${`${mb(bytes)} MB`.padStart(18)} | ${String(rows).padStart(10)} |`);
  const worst = Math.max(longest, traced?.longestMs ?? 0);
  const returned = figures[4][1] <= figures[0][1] * 1.1 + 512 * 1024 && figures[4][1] <= figures[3][1] * 1.05;
  console.log(`\nlongest task ${worst < LONG_TASK_LIMIT_MS ? 'under' : 'OVER'} ${LONG_TASK_LIMIT_MS} ms; heap ${returned ? 'back to' : 'NOT back to'} its level before the burst`);
  return worst >= LONG_TASK_LIMIT_MS || !returned;
});
