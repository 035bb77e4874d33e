// 10,000 console lines pushed within one second into the connected window: how many main-thread
// tasks of the page carried them across the bridge, how many tasks the page's main thread ran in
// all meanwhile, and the longest of them.
//
// Run: cd tests/e2e && node ../../bench/ui/push_batches.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as for the e2e tests)
// Exit code 1 when the lines took more than 200 delivering tasks or a task reached 50 ms.
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { withConnectedConsole } from './connected_console.mjs';
import { longTasks, startTracing } from './trace_tasks.mjs';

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

  const tracing = await startTracing(cdp);
  await delay(200);

  const started = performance.now();
  for (let i = 0; i < BURSTS; i++) {
    await fake.send({ op: 'burst', count: LINES / BURSTS, message: `burst ${i} line {n}` });
    if (i < BURSTS - 1) await delay(Math.max(0, started + ((i + 1) * 1000) / BURSTS - performance.now()));
  }
  await page.waitForFunction((n) => window.__push.lines >= n, { timeout: 30_000, polling: 50 }, LINES);
  const arrivedMs = performance.now() - started;
  await delay(300);
  const traceChunks = await tracing.stop();
  const seen = await page.evaluate(() => ({ lines: window.__push.lines, tasks: window.__push.tasks, longest: window.__push.longest }));

  const { tasks, longest, longestCpu, over, overCpu, accounts } = longTasks(traceChunks, LONG_MS);

  console.log(`\n${seen.lines} lines pushed in ${BURSTS} bursts over 1 s; all in the page after ${arrivedMs.toFixed(0)} ms\n`);
  console.log('| measure                                                  | value |');
  console.log('|----------------------------------------------------------|-------|');
  console.log(`| page tasks that delivered pushed lines                   | ${seen.tasks} (goal at most ${TASK_LIMIT}) |`);
  console.log(`| lines per delivering task                                | ${(seen.lines / Math.max(1, seen.tasks)).toFixed(0)} |`);
  console.log(`| longest delivery (a batch handed to the listeners)       | ${seen.longest.toFixed(1)} ms |`);
  console.log(`| page main-thread tasks in all while tracing              | ${tasks.length} |`);
  console.log(`| longest page main-thread task                            | ${longest.toFixed(1)} ms (goal under ${LONG_MS} ms) |`);
  console.log(`| page main-thread tasks of ${LONG_MS} ms or more                   | ${over} |`);
  console.log(`| longest task in the main thread's CPU time               | ${longestCpu.toFixed(1)} ms |`);
  console.log(`| tasks of ${LONG_MS} ms or more of CPU time                        | ${overCpu} |`);
  // What each long task spent its own time on, by timeline event.
  if (accounts.length > 0) console.log(`\ntasks of ${LONG_MS} ms or more (own time by event, ms):\n${accounts.map((a) => `  ${a}`).join('\n')}`);
  // One line for scripts that collect runs (alternate.mjs).
  console.log(`RESULT ${JSON.stringify({ deliveringTasks: seen.tasks, longestDeliveryMs: seen.longest, tasks: tasks.length, longestTaskMs: longest, tasksOver50: over, longestCpuMs: longestCpu, cpuOver50: overCpu })}`);
  return seen.tasks > TASK_LIMIT || longest >= LONG_MS;
});
