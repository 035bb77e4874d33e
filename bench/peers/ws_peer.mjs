// A plain Node.js WebSocket client (the `ws` package) as a measuring peer: the same stdin commands
// and JSON answers as rcon_peer (see bench/rcon_peer.cpp), with the client name "ws".
// Each frame is read as JSON and matched against the requests waiting for a reply, as a client must.
// Run: node ws_peer.mjs --port P [--password TEXT]
import { createInterface } from 'node:readline';
import WebSocket from 'ws';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const host = arg('--host', '127.0.0.1');
const port = Number(arg('--port'));
const password = arg('--password', '');

let ws = null;
let nextId = 1000;
const pending = new Map();
let frames = null; // { target, seen, first, last, done }

const now = () => process.hrtime.bigint();
const cpuNs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) * 1000;
};

function onMessage(data) {
  const message = JSON.parse(data.toString());
  const waiting = pending.get(message.Identifier);
  if (waiting) {
    pending.delete(message.Identifier);
    waiting(message);
    return;
  }
  if (!frames) return;
  const t = now();
  if (frames.seen++ === 0) frames.first = t;
  if (frames.seen >= frames.target) {
    frames.last = t;
    const done = frames.done;
    frames = null;
    done();
  }
}

function send(command) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    ws.send(JSON.stringify({ Identifier: id, Message: command, Name: 'WebRcon' }));
  });
}

const answer = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);

async function run(line) {
  const [op, , count] = line.trim().split(/\s+/);
  const n = Number(count);
  if (op === 'connect') {
    ws = new WebSocket(`ws://${host}:${port}/${encodeURIComponent(password)}`, { perMessageDeflate: false });
    ws.on('message', onMessage);
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    return answer({ ok: true });
  }
  if (op === 'frames') {
    const finished = new Promise((resolve) => {
      frames = { target: n, seen: 0, first: 0n, last: 0n, done: resolve };
    });
    const armed = frames;
    answer({ ready: true });
    await finished;
    return answer({ ns: Number(armed.last - armed.first) });
  }
  if (op === 'inflight') {
    const start = now();
    const replies = await Promise.all(Array.from({ length: n }, (_, i) => send(`cmd ${i}`)));
    const ns = Number(now() - start);
    if (!replies.every((r, i) => r.Message === `Command not found: cmd ${i}`)) return answer({ error: 'a reply did not match its command' });
    return answer({ ns });
  }
  if (op === 'rtt') {
    const cpu = cpuNs();
    const start = now();
    for (let i = 0; i < n; i++) await send('ping');
    return answer({ ns: Number(now() - start), cpu_ns: cpuNs() - cpu });
  }
  if (op === 'quit') process.exit(0);
  return answer({ error: 'unknown command' });
}

// One command at a time, in order.
let chain = Promise.resolve();
createInterface({ input: process.stdin }).on('line', (line) => {
  chain = chain.then(() => run(line)).catch((e) => answer({ error: String(e?.message ?? e) }));
}).on('close', () => process.exit(0));
