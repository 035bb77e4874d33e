// The command palette with 100,000 known players in the real window: time from Ctrl+K to the painted
// palette, and from each keystroke to the painted list.
//
// Run: cd /work/main/tests/e2e && node ../../bench/ui/palette.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as
// for the e2e tests). Exit code 1 when opening or a keystroke takes
// 50 ms or more at the 95th percentile.
//
// The players are put straight into the shell's state (found through React's fiber tree), as if
// `players_known` had answered with them; the palette then searches them as it would the program's.
import os from 'node:os';
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeServer } from '../../tests/e2e/fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from '../../tests/e2e/harness.mjs';

const KNOWN = 100_000;
const ONLINE = 150;
const OPEN_ROUNDS = 60;
const LIMIT_MS = 50;
const $ = (id) => `[data-testid="${id}"]`;

const fake = await startFakeServer(['--password', 'bench', '--framework', 'oxide']);
const dirs = await makeProfileDirs('brimvale-bench-');
let app;
let failed = false;
try {
  app = await startApp({ dirs });
  const page = app.page;
  const saved = await invoke(page, 'api_invoke', {
    cmd: 'profile_save',
    args: { id: null, name: 'Bench', host: '127.0.0.1', port: fake.port, password: 'bench', color: null },
    server: null,
  });
  if (!saved.ok) throw new Error(saved.error);
  // The shell connects the last server at start.
  await page.evaluate((id) => localStorage.setItem('brimvale.lastServer', String(id)), saved.value.id);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', {
    timeout: 15_000,
  });
  await delay(1000);

  // The players, and the shell found through React's tree; `inject` puts them into its state.
  await page.evaluate(
    (known, online) => {
      const syllables = ['ka', 'ro', 'mi', 'zen', 'tor', 'lu', 'vex', 'ar', 'shi', 'do', 'ne', 'qua', 'bel', 'rin', 'ox', 'ty'];
      let seed = 7;
      const rand = (n) => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed % n;
      };
      const name = () => {
        let s = '';
        for (let i = 0, n = 2 + rand(3); i < n; i++) s += syllables[rand(syllables.length)];
        return s[0].toUpperCase() + s.slice(1) + (rand(3) === 0 ? ` ${rand(1000)}` : '');
      };
      const players = [];
      for (let i = 0; i < known; i++) {
        players.push({
          steamId: String(76561197960265728n + BigInt(i * 37 + 1)),
          name: name(),
          firstSeen: 1700000000,
          lastSeen: 1700000000 + i,
          lastAddress: `10.${i >> 16}.${(i >> 8) & 255}.${i & 255}`,
          totalSeconds: i,
        });
      }
      const rootEl = document.getElementById('root');
      let fiber = rootEl[Object.keys(rootEl).find((k) => k.startsWith('__reactContainer$'))];
      const stack = [fiber];
      let shell = null;
      while (stack.length && !shell) {
        fiber = stack.pop();
        const value = fiber.memoizedProps?.value;
        if (value && typeof value.getState === 'function' && typeof value.subscribe === 'function') shell = value;
        if (fiber.sibling) stack.push(fiber.sibling);
        if (fiber.child) stack.push(fiber.child);
      }
      if (!shell) throw new Error('no shell in the React tree');
      window.__bench = {
        players,
        inject(list) {
          shell.set({ known: list, online: list.slice(0, online) });
        },
      };
      window.__bench.inject(players);
    },
    KNOWN,
    ONLINE,
  );

  // Times in the page: from the key's own time stamp to the first point after the next paint
  // (a message posted from the frame callback runs once that frame is on screen).
  await page.evaluate(() => {
    const b = window.__bench;
    b.samples = [];
    b.keyAt = 0;
    const afterPaint = (start, check) =>
      requestAnimationFrame(() => {
        const ok = check();
        const ch = new MessageChannel();
        ch.port1.onmessage = () => b.samples.push(ok ? performance.now() - start : -1);
        ch.port2.postMessage(0);
      });
    window.addEventListener(
      'keydown',
      (e) => {
        b.keyAt = e.timeStamp;
        if (e.ctrlKey && e.key === 'k') {
          const opening = !document.querySelector('[data-testid="palette"]');
          if (opening) afterPaint(e.timeStamp, () => document.querySelector('[data-testid="palette"]')?.open === true);
        }
      },
      true,
    );
    window.addEventListener('input', () => afterPaint(b.keyAt, () => true), true);
  });
  const sampleCount = () => page.evaluate(() => window.__bench.samples.length);
  const waitSample = async (n) => {
    await page.waitForFunction((k) => window.__bench.samples.length >= k, { timeout: 10_000, polling: 5 }, n);
  };
  const takeSamples = () => page.evaluate(() => window.__bench.samples.splice(0));
  const ctrlK = async () => {
    await page.keyboard.down('Control');
    await page.keyboard.press('k');
    await page.keyboard.up('Control');
  };
  const reinject = () => page.evaluate(() => window.__bench.inject(window.__bench.players));

  // Opening: each round from closed to painted.
  for (let i = 0; i < OPEN_ROUNDS; i++) {
    await reinject();
    const before = await sampleCount();
    await ctrlK();
    await waitSample(before + 1);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[data-testid="palette"]'), { polling: 5 });
    await delay(30);
  }
  const open = await takeSamples();

  // Typing: each keystroke from its key to the painted list.
  const middle = await page.evaluate((k) => window.__bench.players[k >> 1].name, KNOWN);
  const last = await page.evaluate((k) => window.__bench.players[k - 1].steamId, KNOWN);
  const queries = [`ban ${middle.toLowerCase()}`, last, 'qxzqxzq', 'kick 9', 'give zenvex', 'settings', 'roka 99'];
  const type = async (text) => {
    for (const ch of text) {
      const before = await sampleCount();
      await page.keyboard.press(ch === ' ' ? 'Space' : ch);
      await waitSample(before + 1);
    }
  };
  const clear = async () => {
    const before = await sampleCount();
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.press('Backspace');
    await waitSample(before + 1);
  };
  await reinject();
  await ctrlK();
  await page.waitForSelector($('palette-input'));
  await takeSamples();
  // Rounds alternate with a baseline: the same keystrokes with no known players, so that the
  // machine's own pace (render, paint, load from other work) shows beside the search's cost.
  const perQuery = queries.map((q) => [q, [], 0]);
  const baseline = [];
  for (let round = 0; round < 3; round++) {
    for (const entry of perQuery) {
      await reinject();
      await type(entry[0]);
      entry[2] = await page.$$eval('[role="option"]', (els) => els.length);
      entry[1].push(...(await takeSamples()));
      await clear();
      await takeSamples();
    }
    await page.evaluate(() => window.__bench.inject([]));
    for (const [q] of perQuery) {
      await type(q);
      baseline.push(...(await takeSamples()));
      await clear();
      await takeSamples();
    }
  }

  // The first keystroke right after the shell replaced the known list (latest seen first): with the
  // same players, with a newcomer at the head (as when someone joined), and with no player in common
  // (another server's list).
  const firstKey = async (replace) => {
    const xs = [];
    for (let i = 0; i < 10; i++) {
      await page.evaluate(replace, i);
      await type('b');
      xs.push(...(await takeSamples()));
      await clear();
      await takeSamples();
    }
    return xs;
  };
  // New lists are made as the program's answers are: parsed from JSON text.
  const samePlayers = await firstKey(() => window.__bench.inject(JSON.parse(JSON.stringify(window.__bench.players))));
  const onePlayerMore = await firstKey((i) =>
    window.__bench.inject(JSON.parse(JSON.stringify([{ steamId: `7656119900000000${i}`, name: `Newcomer ${i}` }, ...window.__bench.players]))),
  );
  const allNew = await firstKey((i) =>
    window.__bench.inject(JSON.parse(JSON.stringify(window.__bench.players).replaceAll('","firstSeen"', `${i}","firstSeen"`))),
  );
  await reinject();
  await page.keyboard.press('Escape');

  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (p) => s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
    return { n: s.length, min: s[0], median: at(50), p95: at(95), max: s.at(-1), over: s.filter((x) => x >= LIMIT_MS).length };
  };
  const fmt = (o) =>
    `n ${o.n}, min ${o.min.toFixed(1)}, median ${o.median.toFixed(1)}, p95 ${o.p95.toFixed(1)}, max ${o.max.toFixed(1)} ms, ${o.over} at ${LIMIT_MS} ms or more`;
  const bad = [...open, ...perQuery.flatMap(([, xs]) => xs), ...samePlayers, ...onePlayerMore, ...allNew].filter((x) => x < 0).length;
  const keys = perQuery.flatMap(([, xs]) => xs);
  console.log(`Known players: ${KNOWN.toLocaleString('en')}, online: ${ONLINE}; load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs`);
  console.log(`Open (Ctrl+K to painted palette): ${fmt(stats(open))}`);
  for (const [q, xs, shown] of perQuery) console.log(`Keystrokes of "${q}" (${shown} entries at the end): ${fmt(stats(xs))}`);
  console.log(`All keystrokes: ${fmt(stats(keys))}`);
  console.log(`The same keystrokes with no known players: ${fmt(stats(baseline))}`);
  console.log(`First keystroke after a new list of the same players: ${fmt(stats(samePlayers))}`);
  console.log(`First keystroke after a new list with a newcomer at its head: ${fmt(stats(onePlayerMore))}`);
  console.log(`First keystroke after a list with no player in common: ${fmt(stats(allNew))}`);
  if (bad > 0) {
    console.log(`${bad} samples painted without the palette`);
    failed = true;
  }
  if (stats(open).p95 >= LIMIT_MS || stats(keys).p95 >= LIMIT_MS) failed = true;
} catch (e) {
  console.error(e);
  if (app) console.error(app.logs());
  failed = true;
} finally {
  await app?.stop();
  await dirs.remove();
  fake.stop();
}
process.exit(failed ? 1 : 0);
