// Resident memory of the program while the watched server pushes 1,000 console messages of 1 MiB:
// the console history (32 MiB), the channel's ring (8 MiB) and the queue to the window (16 MiB)
// are bounded by bytes, so the program's own process grows by no more than those bounds plus
// 64 MiB. Several rounds on one program: the first fills the history, the later ones show the
// steady state. The page's process is not counted (it keeps its own 2,000 lines).
//
// Run: cd tests/e2e && node ../../bench/ui/push_memory.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as for the e2e tests)
// Exit code 1 when the growth after a round, or its peak, passes the bound.
import fs from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { withConnectedConsole } from './connected_console.mjs';

const MESSAGES = 1000;
const PER_FIRE = 100; // the fake server builds 100 messages once and sends them 10 times
const MiB = 1 << 20;
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const BOUND_MIB = 32 + 16 + 8 + 64;

const rssMiB = (pid) => {
  const found = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!found) throw new Error('the program has ended');
  return Number(found[1]) / 1024;
};

const sorted = (values) => [...values].sort((a, b) => a - b);
const summary = (values) => {
  const s = sorted(values);
  return `${s[0].toFixed(0)} / ${s[Math.floor(s.length / 2)].toFixed(0)} / ${s.at(-1).toFixed(0)}`;
};

await withConnectedConsole(async ({ page, fake, app }) => {
  const pid = app.proc.pid;
  await page.evaluate(() => {
    window.__big = { lines: 0, skipped: 0 };
    // Read without parsing each megabyte again.
    window.brimvaleDesktop.listen('brimvale://push', ({ payload }) => {
      if (payload.startsWith('{"event":"rcon://skipped"')) window.__big.skipped += JSON.parse(payload).payload.count;
      else if (payload.startsWith('{"event":"rcon://message","payload":{"Message":"big ')) window.__big.lines++;
    });
  });
  // Another page, so the log does not lay out lines of a megabyte; the console still keeps them.
  await page.click('[data-testid="rail-stats"]');
  await fake.send({ op: 'prepare', count: PER_FIRE, message: `big {n} ${'x'.repeat(MiB - 16)}` });

  const after = [];
  const peak = [];
  const rounds = [];
  for (let round = 0; round < ROUNDS; round++) {
    await delay(1000);
    const before = rssMiB(pid);
    await page.evaluate(() => void (window.__big = { lines: 0, skipped: 0 }));
    let top = before;
    let ended = null;
    const sampler = setInterval(() => {
      try {
        top = Math.max(top, rssMiB(pid));
      } catch (e) {
        ended = e;
      }
    }, 20);
    const started = Date.now();
    for (let i = 0; i < MESSAGES / PER_FIRE; i++) await fake.send({ op: 'fire' });
    try {
      await page.waitForFunction((n) => window.__big.lines + window.__big.skipped >= n, { timeout: 300_000, polling: 100 }, MESSAGES);
    } finally {
      if (ended) console.log(`${ended.message}\n${app.logs()}`);
    }
    const seconds = (Date.now() - started) / 1000;
    await delay(2000);
    clearInterval(sampler);
    const end = rssMiB(pid);
    const seen = await page.evaluate(() => window.__big);
    after.push(end - before);
    peak.push(top - before);
    rounds.push({ round, before, end, top, seconds, ...seen });
  }

  console.log(`\n${MESSAGES} messages of 1 MiB pushed per round, ${ROUNDS} rounds; bound ${BOUND_MIB} MiB (32 history + 16 queue + 8 ring + 64)\n`);
  console.log('| round | RSS before (MiB) | peak growth | growth after | lines shown | lines skipped | seconds |');
  console.log('|-------|------------------|-------------|--------------|-------------|---------------|---------|');
  for (const r of rounds) {
    console.log(`| ${r.round + 1} | ${r.before.toFixed(0)} | ${(r.top - r.before).toFixed(0)} | ${(r.end - r.before).toFixed(0)} | ${r.lines} | ${r.skipped} | ${r.seconds.toFixed(1)} |`);
  }
  console.log(`\ngrowth after a round, min / median / max: ${summary(after)} MiB`);
  console.log(`peak growth during a round, min / median / max: ${summary(peak)} MiB`);
  return Math.max(...after, ...peak) > BOUND_MIB;
});
