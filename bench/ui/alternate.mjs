// Runs one page bench against two or more builds of the program in alternating rounds and prints
// min/median/max of each figure per build, with the machine's load average at each run.
//
// Run: cd tests/e2e && node ../../bench/ui/alternate.mjs --rounds 5 push_batches.mjs before=/path/brimvale after=/path/brimvale
// The bench must print one line "RESULT {json of figures}" (push_batches.mjs does). FAKE_RCON_BIN
// and the rest of the environment pass through unchanged.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const args = process.argv.slice(2);
let rounds = 5;
if (args[0] === '--rounds') {
  rounds = Number(args[1]);
  args.splice(0, 2);
}
const [script, ...sides] = args;
const builds = sides.map((s) => {
  const at = s.indexOf('=');
  return { label: s.slice(0, at), bin: s.slice(at + 1) };
});
if (!script || builds.length < 2 || !(rounds > 0) || builds.some((b) => !b.label || !fs.existsSync(b.bin))) {
  console.error('usage: node alternate.mjs [--rounds N] <bench.mjs> <label>=<program> <label>=<program> ...');
  process.exit(2);
}
const scriptPath = path.resolve(path.dirname(fileURLToPath(import.meta.url)), script);

const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

function runOnce(bin) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [scriptPath], { env: { ...process.env, BRIMVALE_BIN: bin }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('close', () => {
      const line = out.split('\n').find((l) => l.startsWith('RESULT '));
      resolve(line ? JSON.parse(line.slice(7)) : { failed: out.slice(-2000) });
    });
  });
}

const results = new Map(builds.map((b) => [b.label, []]));
for (let round = 0; round < rounds; round++) {
  // Rotate the order each round so that neither build always runs first.
  const order = builds.map((_, i) => builds[(i + round) % builds.length]);
  for (const build of order) {
    const load = loadAverage();
    const figures = await runOnce(build.bin);
    if (figures.failed) {
      console.log(`round ${round + 1} ${build.label}: no result\n${figures.failed}`);
      continue;
    }
    results.get(build.label).push({ ...figures, load: Number(load) });
    console.log(`round ${round + 1} ${build.label} (load ${load}): ${JSON.stringify(figures)}`);
  }
}

const stat = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const fmt = (x) => (Number.isInteger(x) ? String(x) : x.toFixed(1));
  return v.length === 0 ? '-' : `${fmt(v[Math.floor((v.length - 1) / 2)])} (${fmt(v[0])}-${fmt(v.at(-1))})`;
};
const names = [...new Set([...results.values()].flatMap((runs) => runs.flatMap((r) => Object.keys(r))))];
console.log(`\n| figure, median (min-max) | ${builds.map((b) => `${b.label} (${results.get(b.label).length} runs)`).join(' | ')} |`);
console.log(`|---|${builds.map(() => '---|').join('')}`);
for (const name of names) console.log(`| ${name} | ${builds.map((b) => stat(results.get(b.label).map((r) => r[name]).filter((x) => typeof x === 'number'))).join(' | ')} |`);
