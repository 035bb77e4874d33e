// 10,000 console lines pushed within one second into the connected window: how many main-thread
// tasks of the page carried them across the bridge, how many tasks the page's main thread ran in
// all meanwhile, and the longest of them.
//
// Run: cd tests/e2e && node ../../bench/ui/push_batches.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as for the e2e tests)
// Exit code 1 when the lines took more than 200 delivering tasks or a task reached 50 ms.
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { withConnectedConsole } from './connected_console.mjs';

const LINES = 10_000;
const BURSTS = 10; // spread over one second
const TASK_LIMIT = 200;
const LONG_MS = 50;

await withConnectedConsole(async ({ page, cdp, fake }) => {

  // Counts the page tasks in which pushed events reached a listener: a delivery with the flag
  // down opens a task; the flag goes down again once that task's own code has run.
  await page.evaluate(() => {
    const b = { lines: 0, tasks: 0, open: false, longest: 0 };
    window.__push = b;
    // Registered after the page's own listener: a task's span runs from the page's handling of
    // its first line to the end of this task's code, so it covers the page's handling of the batch.
    window.brimvaleDesktop.listen('brimvale://push', () => {
      b.lines++;
      if (!b.open) {
        b.open = true;
        b.tasks++;
        const from = performance.now();
        queueMicrotask(() => {
          b.open = false;
          b.longest = Math.max(b.longest, performance.now() - from);
        });
      }
    });
  });

  const traceChunks = [];
  cdp.on('Tracing.dataCollected', ({ value }) => traceChunks.push(...value));
  const traceDone = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel'] },
  });
  await delay(200);

  const started = performance.now();
  for (let i = 0; i < BURSTS; i++) {
    await fake.send({ op: 'burst', count: LINES / BURSTS, message: `burst ${i} line {n}` });
    if (i < BURSTS - 1) await delay(Math.max(0, started + ((i + 1) * 1000) / BURSTS - performance.now()));
  }
  await page.waitForFunction((n) => window.__push.lines >= n, { timeout: 30_000, polling: 50 }, LINES);
  const arrivedMs = performance.now() - started;
  await delay(300);
  await cdp.send('Tracing.end');
  await Promise.race([traceDone, delay(10_000)]);
  const seen = await page.evaluate(() => ({ lines: window.__push.lines, tasks: window.__push.tasks, longest: window.__push.longest }));

  const mains = new Set(
    traceChunks.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const tasks = traceChunks.filter(
    (e) => e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') && mains.has(`${e.pid}:${e.tid}`),
  );
  const longest = tasks.reduce((m, e) => Math.max(m, (e.dur ?? 0) / 1000), 0);
  const over = tasks.filter((e) => (e.dur ?? 0) / 1000 >= LONG_MS).length;

  console.log(`\n${seen.lines} lines pushed in ${BURSTS} bursts over 1 s; all in the page after ${arrivedMs.toFixed(0)} ms\n`);
  console.log('| measure                                                  | value |');
  console.log('|----------------------------------------------------------|-------|');
  console.log(`| page tasks that delivered pushed lines                   | ${seen.tasks} (goal at most ${TASK_LIMIT}) |`);
  console.log(`| lines per delivering task                                | ${(seen.lines / Math.max(1, seen.tasks)).toFixed(0)} |`);
  console.log(`| longest delivery (a batch handed to the listeners)       | ${seen.longest.toFixed(1)} ms |`);
  console.log(`| page main-thread tasks in all while tracing              | ${tasks.length} |`);
  console.log(`| longest page main-thread task                            | ${longest.toFixed(1)} ms (goal under ${LONG_MS} ms) |`);
  console.log(`| page main-thread tasks of ${LONG_MS} ms or more                   | ${over} |`);
  // What the longest task spent its time on: the timeline's events inside it, by name.
  const worst = tasks.reduce((a, e) => ((e.dur ?? 0) > (a?.dur ?? 0) ? e : a), null);
  if (worst) {
    const inside = traceChunks.filter(
      (e) => e.ph === 'X' && e.pid === worst.pid && e.tid === worst.tid && e !== worst && e.ts >= worst.ts && e.ts + (e.dur ?? 0) <= worst.ts + worst.dur,
    );
    const byName = new Map();
    for (const e of inside) byName.set(e.name, (byName.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
    const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([n, ms]) => `${n} ${ms.toFixed(0)} ms`);
    console.log(`\nthe longest task holds (nested times overlap): ${top.join(', ')}`);
  }
  return seen.tasks > TASK_LIMIT || longest >= LONG_MS;
});
