// The two ways an answer reaches the page, end to end and side by side: inside the web channel's
// message, or kept in the program under a ticket that the page reads once over the program's own
// scheme. Two programs run at once, each with its own fake game server; one sends every answer by
// the channel, the other every answer by ticket (BRIMVALE_BENCH_LARGE_ANSWER_BYTES, read once at
// start). For each size the fake servers answer "bans" with a generated ban list that makes the
// `bans_list` answer about that large, and the page calls `bans_list` in the two programs in turn,
// timing each call from the page's invoke to its parsed answer. Rounds rotate which path goes first.
// Per size and path: min / median / max over every call, and the ratio of the medians (ticket /
// channel) with its spread over the rounds. The smallest size from which the ticket is no slower at
// the median, and stays so at every larger size, is the size from which answers should take it.
//
// With BASE_BIN set, the two programs are instead an earlier build (BASE_BIN) and this one
// (BRIMVALE_BIN), each taking the path it takes of itself (by ticket from 1 MiB on in both): the
// ratio is then this build's median over the earlier one's, call by call on the same machine.
//
// Run: cd tests/e2e && node ../../bench/ui/reply_paths.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as for
// the e2e tests; ROUNDS=n (default 5), CALLS=n per path, size and round (default 6), SIZES=a,b,…
// in KiB, KIND=players for `players_refresh` in place of `bans_list`, BASE_BIN=<program> to set
// this build against an earlier one, e.g. SIZES=1024,2048,4096). Pin it with
// `taskset -c 0-3 node …` (the programs inherit it); the CPUs it may use and the load average are
// printed.
import fs from 'node:fs';
import os from 'node:os';
import { invoke } from '../../tests/e2e/harness.mjs';
import { startAppWithServer } from '../../tests/e2e/server_fixture.mjs';

const KiB = 1024;
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const CALLS = Number(process.env.CALLS ?? 6);
const SIZES_KIB = (process.env.SIZES ?? '128,192,256,320,384,512,640,768,1024,1536,2048,3072,4096,8192')
  .split(',')
  .map(Number);
const BASE_BIN = process.env.BASE_BIN;
// Two programs; the ratio is the second's median over the first's.
const PATHS = BASE_BIN
  ? [
      { name: 'base', bin: BASE_BIN, env: {}, tickets: true },
      { name: 'this', env: {}, tickets: true },
    ]
  : [
      // Larger than any answer: everything crosses in the channel's message.
      { name: 'channel', env: { BRIMVALE_BENCH_LARGE_ANSWER_BYTES: String(2 ** 40) }, tickets: false },
      { name: 'ticket', env: { BRIMVALE_BENCH_LARGE_ANSWER_BYTES: '0' }, tickets: true },
    ];
const [A, B] = PATHS.map((p) => p.name);

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');
const cpus = () => /Cpus_allowed_list:\s*(\S+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '?';

// Installs in the page a counter of the reads of kept answers (the ticket path's second trip).
const countTickets = (page) =>
  page.evaluate(() => {
    if (window.__ticketReads !== undefined) return;
    window.__ticketReads = 0;
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      if (String(url).includes('/replies/')) window.__ticketReads++;
      return open.call(this, method, url, ...rest);
    };
  });

// The routed commands whose answer size the fake game server sets: `bans_list` (many small
// objects, dense in quotes) or `players_refresh` (whole player entries, their names padded to the
// size: few quotes for their bytes). `generate(bytes)` is what the fake is told to answer for an
// answer of about `bytes`, given `unit` (the answer's bytes per ban, or per byte of the list sent).
const KINDS = {
  bans: {
    cmd: 'bans_list',
    rcon: 'bans',
    calibrate: { shape: 'ban_objects', count: 2000 },
    unit: (got) => got.bytes / got.entries,
    generate: (bytes, unit) => ({ shape: 'ban_objects', count: Math.max(1, Math.round(bytes / unit)) }),
    refine: false,
  },
  players: {
    cmd: 'players_refresh',
    rcon: 'playerlist',
    calibrate: { shape: 'players_named', count: 1000, bytes: 1 << 20 },
    unit: (got) => got.bytes / (1 << 20),
    generate: (bytes, unit) => ({ shape: 'players_named', count: 1000, bytes: Math.round(bytes / unit) }),
    // Each entry's fixed part is written otherwise in the answer than in the list: the size asked
    // of the fake is corrected at each size from the answer it gave.
    refine: true,
  },
};
const KIND = KINDS[process.env.KIND ?? 'bans'];
if (!KIND) throw new Error(`KIND is one of ${Object.keys(KINDS).join(', ')}`);

// One call of the kind's command from the page: milliseconds from invoke to the parsed answer, the
// answer's UTF-8 bytes written as JSON (measured outside the timing), and how many tickets the page
// read meanwhile.
const timedCall = (page, server) =>
  page.evaluate(
    async (id, cmd) => {
      const before = window.__ticketReads;
      const start = performance.now();
      const value = await window.brimvaleDesktop.invoke('api_invoke', { cmd, args: {}, server: id });
      const ms = performance.now() - start;
      return { ms, entries: value.length, bytes: new TextEncoder().encode(JSON.stringify(value)).length, tickets: window.__ticketReads - before };
    },
    server,
    KIND.cmd,
  );

// The answer's bytes per unit of what the fake is told to generate.
async function answerUnit(ctx) {
  await ctx.fake.send({ op: 'generate', command: KIND.rcon, ...KIND.calibrate });
  return KIND.unit(await timedCall(ctx.app.page, ctx.server));
}

// What the fake is told to generate for an answer of about `bytes`.
async function generateFor(ctx, bytes, unit) {
  let generate = KIND.generate(bytes, unit);
  for (let i = 0; KIND.refine && i < 3; i++) {
    await ctx.fake.send({ op: 'generate', command: KIND.rcon, ...generate });
    const got = await timedCall(ctx.app.page, ctx.server);
    if (Math.abs(got.bytes - bytes) < bytes / 200) break;
    generate = { ...generate, bytes: Math.round(generate.bytes * (bytes / got.bytes)) };
  }
  return generate;
}

async function startPath(path) {
  const started = await startAppWithServer({ name: 'Bench', password: 'bench', env: path.env, bin: path.bin });
  const { app, fake } = started;
  const server = started.server.id;
  const connected = await invoke(app.page, 'api_invoke', { cmd: 'profile_connect', args: { id: server }, server: null });
  if (!connected.ok) throw new Error(connected.error);
  await countTickets(app.page);
  return { ...path, app, fake, server, stop: started.stop };
}

const spread = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return { min: v[0], median: v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2, max: v.at(-1) };
};
const f1 = (x) => x.toFixed(1);
const f2 = (x) => x.toFixed(2);

const running = [];
try {
  for (const path of PATHS) running.push(await startPath(path));
  console.log(`CPUs allowed: ${cpus()}; load average at start: ${load()}`);
  const unit = await answerUnit(running[0]);
  console.log(`${KIND.cmd}: ${unit.toFixed(2)} answer bytes per unit generated`);
  const generated = new Map();
  for (const sizeKiB of SIZES_KIB) generated.set(sizeKiB, await generateFor(running[0], sizeKiB * KiB, unit));

  // samples[size][path] = [{round, ms}]
  const samples = new Map(SIZES_KIB.map((s) => [s, { [A]: [], [B]: [], bytes: 0, entries: 0 }]));
  const wrongPath = [];
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? running : [...running].reverse();
    for (const sizeKiB of SIZES_KIB) {
      const generate = generated.get(sizeKiB);
      for (const p of running) await p.fake.send({ op: 'generate', command: KIND.rcon, ...generate });
      // One call each first, untimed: the first read of a new list warms what a repeated poll has warm.
      for (const p of order) await timedCall(p.app.page, p.server);
      const s = samples.get(sizeKiB);
      for (let i = 0; i < CALLS; i++) {
        for (const p of order) {
          const got = await timedCall(p.app.page, p.server);
          s[p.name].push({ round, ms: got.ms });
          s.bytes = got.bytes;
          s.entries = got.entries;
          // The window's own polls read tickets too in the program that sends every answer by one.
          if ((got.tickets > 0) !== p.tickets) wrongPath.push(`${p.name} at ${sizeKiB} KiB read ${got.tickets} tickets`);
        }
      }
    }
    console.log(`round ${round + 1}/${ROUNDS} done (${order.map((p) => p.name).join(' first, ')} after); load average ${load()}`);
  }

  console.log(`\n${ROUNDS} rounds × ${CALLS} calls per path and size, the paths alternating call by call; times in ms, page invoke → parsed answer`);
  console.log(`| answer (KiB) | entries | ${A} min / median / max | ${B} min / median / max | ${B} − ${A} (median) | ratio of medians | ratio per round min / median / max |`);
  console.log('|---|---|---|---|---|---|---|');
  const result = [];
  for (const sizeKiB of SIZES_KIB) {
    const s = samples.get(sizeKiB);
    const ch = spread(s[A].map((x) => x.ms));
    const tk = spread(s[B].map((x) => x.ms));
    const perRound = [];
    for (let r = 0; r < ROUNDS; r++) {
      const c = spread(s[A].filter((x) => x.round === r).map((x) => x.ms)).median;
      const t = spread(s[B].filter((x) => x.round === r).map((x) => x.ms)).median;
      perRound.push(t / c);
    }
    const pr = spread(perRound);
    const ratio = tk.median / ch.median;
    result.push({ answerKiB: Math.round(s.bytes / KiB), [`${A}MedianMs`]: ch.median, [`${B}MedianMs`]: tk.median, ratio });
    console.log(
      `| ${(s.bytes / KiB).toFixed(0)} | ${s.entries} | ${f1(ch.min)} / ${f1(ch.median)} / ${f1(ch.max)} | ${f1(tk.min)} / ${f1(tk.median)} / ${f1(tk.max)} | ${f1(tk.median - ch.median)} | ${f2(ratio)} | ${f2(pr.min)} / ${f2(pr.median)} / ${f2(pr.max)} |`,
    );
  }
  // The smallest size from which the ticket is no slower at the median, at that size and every larger one.
  let from = null;
  for (let i = result.length - 1; i >= 0 && result[i].ratio <= 1; i--) from = result[i].answerKiB;
  console.log(`\n${B} no slower than ${A} at the median from: ${from === null ? 'none of these sizes' : `${from} KiB`}`);
  console.log(`load average at the end: ${load()}`);
  if (wrongPath.length) console.log(`PATH NOT AS FORCED: ${wrongPath.slice(0, 5).join('; ')}`);
  console.log(`RESULT ${JSON.stringify({ [`${B}FromKiB`]: from, sizes: result })}`);
  process.exitCode = wrongPath.length ? 1 : 0;
} finally {
  for (const p of running) await p.stop();
}
