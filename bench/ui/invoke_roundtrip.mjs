// "rcon_command" from the page to the fake game server and back, timed in the page, set against
// link_command called directly (dispatch_bench, run by this script on the same machine).
//
// Run: cd tests/e2e && node ../../bench/ui/invoke_roundtrip.mjs
// (BRIMVALE_BIN, FAKE_RCON_BIN as for the e2e tests; DISPATCH_BENCH, default the bench build's).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startFakeServer } from '../../tests/e2e/fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from '../../tests/e2e/harness.mjs';
import { REPO_DIR } from '../../tests/e2e/build_paths.mjs';

const CALLS = 3000;
const WARM_UP = 300;
const DISPATCH_BENCH = process.env.DISPATCH_BENCH || path.join(REPO_DIR, 'build-bench', 'bench', 'dispatch_bench');

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

// Median µs of link_command on a connected link, from the C++ benchmark; null without it.
function linkCommandMedianUs() {
  if (!fs.existsSync(DISPATCH_BENCH)) return null;
  const out = execFileSync(DISPATCH_BENCH, ['--benchmark_filter=BM_InvokeOverLinkCommand', '--benchmark_format=json'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const run = JSON.parse(out).benchmarks.find((b) => b.link_med_us !== undefined);
  return run ? run.link_med_us : null;
}

const fake = await startFakeServer(['--password', 'bench', '--framework', 'oxide']);
const dirs = await makeProfileDirs('brimvale-bench-');
let app;
try {
  app = await startApp({ dirs });
  const api = (cmd, args, server = null) => invoke(app.page, 'api_invoke', { cmd, args, server });
  const saved = await api('profile_save', { name: 'Bench', host: '127.0.0.1', port: fake.port, password: 'bench' });
  if (!saved.ok) throw new Error(saved.error);
  const connected = await api('profile_connect', { id: saved.value.id });
  if (!connected.ok) throw new Error(connected.error);

  const times = await app.page.evaluate(
    async (id, calls, warmUp) => {
      const one = () => window.brimvaleDesktop.invoke('api_invoke', { cmd: 'rcon_command', args: { command: 'status' }, server: id });
      for (let i = 0; i < warmUp; i++) await one();
      const out = [];
      for (let i = 0; i < calls; i++) {
        const start = performance.now();
        await one();
        out.push((performance.now() - start) * 1000);
      }
      return out;
    },
    saved.value.id,
    CALLS,
    WARM_UP,
  );
  times.sort((a, b) => a - b);
  const pageMedian = quantile(times, 0.5);
  console.log(`page → api_invoke "rcon_command" → fake server → page, ${CALLS} calls in sequence:`);
  console.log(`  median ${pageMedian.toFixed(0)} µs, p90 ${quantile(times, 0.9).toFixed(0)} µs, p99 ${quantile(times, 0.99).toFixed(0)} µs`);

  // For alternate.mjs, which compares builds.
  console.log(`RESULT ${JSON.stringify({ medianUs: Math.round(pageMedian), p90Us: Math.round(quantile(times, 0.9)) })}`);
  const linkMedian = linkCommandMedianUs();
  if (linkMedian === null) {
    console.log(`  (no ${DISPATCH_BENCH}: build the benchmarks to compare with link_command)`);
  } else {
    const added = pageMedian - linkMedian;
    console.log(`link_command directly (dispatch_bench): median ${linkMedian.toFixed(0)} µs`);
    console.log(`added per call from the page: ${added.toFixed(0)} µs (goal at most 2,000 µs)`);
    if (added > 2000) process.exitCode = 1;
  }
} finally {
  await app?.stop();
  await dirs.remove();
  fake.stop();
}
