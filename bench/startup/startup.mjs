// Start-up time, idle CPU and memory of the Brimvale binary, measured under the e2e harness's X server.
//
// node bench/startup/startup.mjs [--runs N] [--idle SECONDS] [--fresh]
import fs from 'node:fs';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { BIN, makeProfileDirs, processTree, readStat, startApp } from '../../tests/e2e/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '7' },
    idle: { type: 'string', default: '10' },
    // A new profile for every run instead of one profile kept across runs.
    fresh: { type: 'boolean', default: false },
  },
});
const RUNS = Math.max(1, Number(opts.runs));
const IDLE_S = Math.max(1, Number(opts.idle));
const CLK_TCK = 100; // sysconf(_SC_CLK_TCK) on Linux

// Ms from spawn until the page's #root has content, seen through DevTools; plus the page's own
// first contentful paint on the same clock.
async function measureStart(dirs) {
  const app = await startApp({ dirs, waitForPage: false });
  try {
    await app.waitForTarget(30_000);
    const endpointMs = performance.now() - app.spawnedAt;
    await app.connect({ timeoutMs: 30_000 });
    for (;;) {
      const seen = await app.page.evaluate(() => {
        const root = document.getElementById('root');
        return root !== null && root.childElementCount > 0 && root.getBoundingClientRect().height > 0;
      });
      if (seen) break;
      if (performance.now() - app.spawnedAt > 30_000) throw new Error('#root stayed empty for 30 s');
      await delay(10);
    }
    const shownMs = performance.now() - app.spawnedAt;
    // The paint entry is recorded once the frame is presented, which may come a little later.
    const fcpEpoch = await app.page.evaluate(
      () =>
        new Promise((resolve) => {
          const read = () => performance.getEntriesByName('first-contentful-paint')[0];
          const done = (e) => resolve(e ? performance.timeOrigin + e.startTime : null);
          if (read()) return done(read());
          new PerformanceObserver(() => done(read())).observe({ type: 'paint' });
          setTimeout(() => done(read()), 3000);
        }),
    );
    const fcpMs = fcpEpoch === null ? null : fcpEpoch - app.spawnedAtEpoch;
    return { app, endpointMs, shownMs, fcpMs };
  } catch (e) {
    await app.stop({ signal: 'SIGKILL' });
    throw new Error(`${e.message}\n${app.logs()}`);
  }
}

function readCmdline(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return '';
  }
}

// Per process of the tree: CPU ticks so far, PSS and RSS.
function treeStats(rootPid) {
  const procs = [];
  for (const pid of processTree(rootPid)) {
    const st = readStat(pid);
    if (!st) continue;
    let pss = 0;
    let rss = 0;
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      rss = Number(/^Rss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {}
    const cmd = readCmdline(pid);
    let type = /--type=([a-z-]+)/.exec(cmd)?.[1] ?? (pid === rootPid ? 'main' : st.comm);
    // Renderers are forked by the zygote and keep its command line.
    if (type === 'zygote' && /--type=zygote/.test(readCmdline(st.ppid))) type = 'renderer';
    procs.push({ pid, type, key: `${pid}:${st.starttime}`, ticks: st.utime + st.stime, pssKiB: pss, rssKiB: rss });
  }
  return procs;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmtMs = (x) => (x === null || x === undefined ? '-' : `${Math.round(x)}`);
const mib = (kib) => (kib / 1024).toFixed(1);

function table(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  return rows.map((r) => r.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ')).join('\n');
}

async function main() {
  if (!fs.existsSync(BIN)) throw new Error(`no binary at ${BIN} (set BRIMVALE_BIN)`);
  console.log(`binary ${BIN}; ${RUNS} runs; ${opts.fresh ? 'new profile each run' : 'one profile, first start not counted'}`);

  const shared = opts.fresh ? null : await makeProfileDirs('brimvale-bench-');
  const results = [];
  let last = null;
  // Without --fresh the first start creates the profile; it is shown but kept out of the figures.
  const total = opts.fresh ? RUNS : RUNS + 1;
  for (let i = 0; i < total; i++) {
    const dirs = shared ?? (await makeProfileDirs('brimvale-bench-'));
    const r = await measureStart(dirs);
    const warmup = !opts.fresh && i === 0;
    console.log(`${warmup ? 'first start' : `run ${results.length + 1}`}: endpoint ${fmtMs(r.endpointMs)} ms, #root shown ${fmtMs(r.shownMs)} ms, first contentful paint ${fmtMs(r.fcpMs)} ms`);
    if (!warmup) results.push(r);
    if (i < total - 1) {
      const code = await r.app.stop();
      if (code !== 0) console.log(`  (exit code ${code})`);
      if (!shared) await dirs.remove();
    } else {
      last = { app: r.app, dirs };
    }
  }

  const rows = [['start-up (ms)', 'median', 'min', 'max', 'spread']];
  for (const [label, key] of [
    ['DevTools endpoint up', 'endpointMs'],
    ['#root shown (polled)', 'shownMs'],
    ['first contentful paint', 'fcpMs'],
  ]) {
    const xs = results.map((r) => r[key]).filter((x) => x !== null);
    if (!xs.length) continue;
    const lo = Math.min(...xs);
    const hi = Math.max(...xs);
    rows.push([label, fmtMs(median(xs)), fmtMs(lo), fmtMs(hi), fmtMs(hi - lo)]);
  }
  console.log(`\n${table(rows)}`);

  // Idle: no DevTools client attached, nothing asked of the program.
  const { app } = last;
  await app.browser.disconnect();
  app.browser = null;
  app.page = null;
  await delay(1000);
  const before = treeStats(app.proc.pid);
  const t0 = performance.now();
  await delay(IDLE_S * 1000);
  const elapsed = (performance.now() - t0) / 1000;
  const afterStats = treeStats(app.proc.pid);
  const startTicks = new Map(before.map((p) => [p.key, p.ticks]));
  let cpuTicks = 0;
  for (const p of afterStats) cpuTicks += p.ticks - (startTicks.get(p.key) ?? 0);
  const cpuMs = (cpuTicks * 1000) / CLK_TCK;

  const byType = new Map();
  for (const p of afterStats) {
    const t = byType.get(p.type) ?? { n: 0, pss: 0, rss: 0, cpu: 0 };
    t.n += 1;
    t.pss += p.pssKiB;
    t.rss += p.rssKiB;
    t.cpu += ((p.ticks - (startTicks.get(p.key) ?? 0)) * 1000) / CLK_TCK;
    byType.set(p.type, t);
  }
  const memRows = [['process', 'count', 'PSS MiB', 'RSS MiB', `CPU ms/${Math.round(elapsed)} s`]];
  for (const [type, t] of byType) memRows.push([type, t.n, mib(t.pss), mib(t.rss), fmtMs(t.cpu)]);
  const pssTotal = afterStats.reduce((a, p) => a + p.pssKiB, 0);
  const rssTotal = afterStats.reduce((a, p) => a + p.rssKiB, 0);
  memRows.push(['total', afterStats.length, mib(pssTotal), mib(rssTotal), fmtMs(cpuMs)]);
  console.log(`\nidle for ${elapsed.toFixed(1)} s:\n${table(memRows)}`);
  console.log(`idle CPU: ${fmtMs(cpuMs)} ms in ${elapsed.toFixed(1)} s (${((cpuMs / 10 / elapsed)).toFixed(2)} % of one core)`);

  const code = await app.stop();
  if (code !== 0) console.log(`exit code after the idle run: ${code}`);
  await last.dirs.remove();
}

main().catch((e) => {
  console.error(e.stack ?? e);
  process.exitCode = 1;
});
