// Our WebRcon client against a plain Node.js `ws` client and a bare Beast client, all against one
// fake game server in the same run, with the server and the clients on one CPU and on separate CPUs
// (taskset). Each measurement alternates the clients in rounds and prints min/median/max of the ratio
// per round:
//   console frames read on one connection (the server sends them prebuilt; timed from the first frame
//   to the last): ours and ours-behind-a-link against ws and the bare Beast loop, as rates;
//   commands in flight at once on one connection: ours against ws, as times;
//   command round trips one after the other: ours against the bare Beast client, as wall and CPU time.
// Run: cd bench/peers && npm install && node rcon_peers.mjs
//   FAKE_RCON_BIN, RCON_PEER_BIN: the programs (default: the bench build's, then ./build's)
//   CPUS=a,b: the two CPUs (default: the last two); ROUNDS (7), FRAMES (100000), INFLIGHT (1000), RTT (2000)
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { dirname, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const pick = (env, ...paths) => process.env[env] ?? paths.find((p) => existsSync(p)) ?? paths[0];
const fakeBin = pick('FAKE_RCON_BIN', `${root}/build-bench/tests/fake_rcon_server`, `${root}/build/tests/fake_rcon_server`);
const peerBin = pick('RCON_PEER_BIN', `${root}/build-bench/bench/rcon_peer`, `${root}/build/bench/rcon_peer`);
const cpuCount = availableParallelism();
const [cpuA, cpuB] = (process.env.CPUS ?? `${cpuCount - 2},${cpuCount - 1}`).split(',').map(Number);
const ROUNDS = Number(process.env.ROUNDS ?? 7);
const FRAMES = Number(process.env.FRAMES ?? 100_000);
const INFLIGHT = Number(process.env.INFLIGHT ?? 1000);
const RTT = Number(process.env.RTT ?? 2000);
const PASSWORD = 'bench';

// A child speaking one JSON line per answer.
function child(cpu, command, args) {
  const proc = spawn('taskset', ['-c', String(cpu), command, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  createInterface({ input: proc.stdout }).on('line', (line) => {
    if (waiters.length) waiters.shift()(line);
    else lines.push(line);
  });
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiters.push(r)));
  return {
    proc,
    next,
    send: (line) => proc.stdin.write(`${line}\n`),
    async ask(line) {
      this.send(line);
      const text = await next();
      const value = JSON.parse(text);
      if (value.error || value.ok === false) throw new Error(`${line}: ${value.error}`);
      return value;
    },
    stop: () => proc.kill('SIGTERM'),
  };
}

async function placement(name, serverCpu, clientCpu) {
  const fake = child(serverCpu, fakeBin, ['--password', PASSWORD, '--compact']);
  const port = Number((await fake.next()).replace('PORT ', ''));
  const cpp = child(clientCpu, peerBin, ['--port', String(port), '--password', PASSWORD]);
  const ws = child(clientCpu, process.execPath, [`${here}/ws_peer.mjs`, '--port', String(port), '--password', PASSWORD]);
  const peerOf = { ours: cpp, link: cpp, beast: cpp, ws };
  const connection = {};
  try {
    for (const client of ['ours', 'link', 'beast', 'ws']) {
      await peerOf[client].ask(`connect ${client}`);
      connection[client] = (await fake.ask('{"op":"stats"}')).connections;
    }
    await fake.ask(JSON.stringify({ op: 'prepare', count: FRAMES, message: '[Server] line {n} of the console burst' }));

    const frames = async (client) => {
      const peer = peerOf[client];
      peer.send(`frames ${client} ${FRAMES}`);
      JSON.parse(await peer.next()); // ready
      await fake.ask(JSON.stringify({ op: 'fire', to: connection[client] }));
      return JSON.parse(await peer.next()).ns;
    };
    const inflight = async (client) => (await peerOf[client].ask(`inflight ${client} ${INFLIGHT}`)).ns;
    const rtt = async (client) => peerOf[client].ask(`rtt ${client} ${RTT}`);
    const rotate = (list, r) => list.map((_, i) => list[(i + r) % list.length]);

    const rounds = [];
    for (let r = 0; r <= ROUNDS; r++) {
      const f = {};
      for (const c of rotate(['ours', 'ws', 'beast', 'link'], r)) f[c] = await frames(c);
      const q = {};
      for (const c of rotate(['ours', 'ws'], r)) q[c] = await inflight(c);
      const t = {};
      for (const c of rotate(['ours', 'beast', 'ws'], r)) t[c] = await rtt(c);
      if (r > 0) rounds.push({ f, q, t }); // round 0 warms up
    }
    return { name, serverCpu, clientCpu, rounds };
  } finally {
    for (const p of [cpp, ws, fake]) p.stop();
  }
}

const stats = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
const fmt = (x, digits = 2) => x.toFixed(digits);
const row = (label, values, goal) => {
  const { min, median, max } = stats(values);
  console.log(`| ${label.padEnd(58)} | ${fmt(min).padStart(5)} | ${fmt(median).padStart(6)} | ${fmt(max).padStart(5)} | ${goal.padEnd(7)} |`);
};
const rate = (ns, n) => (n / ns) * 1e9;

console.log(`fake server ${fakeBin}\nour peer ${peerBin}\n${ROUNDS} rounds; ${FRAMES} frames, ${INFLIGHT} in flight, ${RTT} round trips per round\n`);
for (const [name, a, b] of [['one CPU', cpuA, cpuA], ['separate CPUs', cpuA, cpuB]]) {
  const { rounds } = await placement(name, a, b);
  console.log(`## ${name}: server on CPU ${a}, clients on CPU ${b}\n`);
  console.log('| figure (median of the rounds)                              | value |');
  console.log('|------------------------------------------------------------|-------|');
  const med = (f) => stats(rounds.map(f)).median;
  for (const c of ['ours', 'link', 'ws', 'beast']) console.log(`| console frames read per second, ${c.padEnd(27)} | ${Math.round(med((r) => rate(r.f[c], FRAMES - 1)))} |`);
  for (const c of ['ours', 'ws']) console.log(`| ${INFLIGHT} commands in flight, ${c.padEnd(5)} (ms)${' '.repeat(28)} | ${fmt(med((r) => r.q[c] / 1e6))} |`);
  for (const c of ['ours', 'beast', 'ws']) console.log(`| round trip, ${c.padEnd(5)}: wall µs / CPU µs${' '.repeat(21)} | ${fmt(med((r) => r.t[c].ns / RTT / 1e3))} / ${fmt(med((r) => r.t[c].cpu_ns / RTT / 1e3))} |`);
  console.log('\n| ratio per round                                            |   min | median |   max | goal    |');
  console.log('|------------------------------------------------------------|-------|--------|-------|---------|');
  row('frames read: ours / ws (rate)', rounds.map((r) => r.f.ws / r.f.ours), '>= 1.0');
  row('frames read: ours / bare Beast (rate)', rounds.map((r) => r.f.beast / r.f.ours), '>= 0.8');
  row('frames read: ours behind a link / ws (rate)', rounds.map((r) => r.f.ws / r.f.link), '');
  row(`${INFLIGHT} in flight: ours / ws (time)`, rounds.map((r) => r.q.ours / r.q.ws), '<= 1.0');
  row('round trip: ours / bare Beast (wall time)', rounds.map((r) => r.t.ours.ns / r.t.beast.ns), '<= 1.2');
  row('round trip: ours / bare Beast (CPU time)', rounds.map((r) => r.t.ours.cpu_ns / r.t.beast.cpu_ns), '');
  row('round trip: ours / ws (wall time)', rounds.map((r) => r.t.ours.ns / r.t.ws.ns), '');
  console.log('');
}
