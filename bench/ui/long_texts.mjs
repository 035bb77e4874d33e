// One long text from outside the program, end to end: a hostname, a player's name, an Oxide or a
// Carbon plugin's name from the fake game server, a plugin site's latest version from the fake
// uMod, a Steam profile URL from the fake Steam Web API, each of 16 and of 60 MiB. Each case runs on
// a program of its own, with the window on the page that shows the text: for 30 s the bench asks
// the page for `profiles_list` every 100 ms and times each answer from outside the page (so a page
// held up in a task counts), and it looks for the text on the page, cut to 64 KiB as console lines
// are.
//
// Run: cd tests/e2e && node ../../bench/ui/long_texts.mjs  (BRIMVALE_BIN, FAKE_RCON_BIN,
// FAKE_STEAM_BIN and FAKE_PLUGIN_SITES_BIN as for the e2e tests; ONLY=<text> runs the cases whose
// name holds it; ROUNDS=n repeats each case and prints min / median / max; WATCH_S=n watches n s)
// Exit code 1 when a goal is missed: a `profiles_list` answer takes 1 s or more, or the text the
// page shows is not the cut text (a text over the HTTP clients' 32 MiB limit for a whole answer is
// refused instead: then the page shows what it shows for a site or Steam that failed).
import os from 'node:os';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { invoke } from '../../tests/e2e/harness.mjs';
import { startFakePluginSites } from '../../tests/e2e/fake_plugin_sites.mjs';
import { startFakeSteam } from '../../tests/e2e/fake_steam.mjs';
import { $ } from '../../tests/e2e/page_helpers.mjs';
import { startAppWithServer } from '../../tests/e2e/server_fixture.mjs';

const MiB = 1 << 20;
const LIMIT = 64 * 1024;
const ROUNDS = Number(process.env.ROUNDS ?? 1);
const ONLY = process.env.ONLY ?? '';
const WATCH_MS = Number(process.env.WATCH_S ?? 30) * 1000;
const GOAL_MS = 1000;
const STALL_MS = 20_000; // a page that does not answer for this long is taken as stuck
const KEY = '0123456789abcdef0123456789ABCDEF';
const PLAYER = '76561198000000001'; // the first of the fake game server's two players

// What the window shows of `lead` followed by `count` × "x".
const cut = (lead, count) =>
  lead.length + count <= LIMIT ? lead + 'x'.repeat(count) : `${lead}${'x'.repeat(LIMIT - lead.length)} \u2026 (${lead.length + count - LIMIT} more characters not shown)`;

const SERVERINFO = JSON.stringify({ Hostname: 'Rust {fill}', MaxPlayers: 100, Players: 2, Map: 'Procedural Map', Framerate: 60, Protocol: '2512' });
const PLAYERLIST = JSON.stringify([
  { SteamID: PLAYER, DisplayName: 'Ann {fill}', Ping: 35, Address: '203.0.113.7:50123', ConnectedSeconds: 60, Health: 90 },
  { SteamID: '76561198000000002', DisplayName: 'Bo', Ping: 61, Address: '198.51.100.4:61002', ConnectedSeconds: 60, Health: 100 },
]);
const OXIDE_PLUGINS = '01 "Kits" (1.0.0) by me (0.01s) - N{fill}.cs\n02 "Admin Radar" (5.1.5) by Some Author (0.05s) - AdminRadar.cs';
const CARBON_PLUGINS = JSON.stringify({
  Plugins: [{ Name: 'Core', Plugins: [{ Name: 'N{fill}', Title: 'Kits', Version: { Major: 1, Minor: 0, Patch: 0 }, Author: 'me' }] }],
});

// Reads, in the page, the text of the first element that `selector` finds, or null.
const textOf = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

const KINDS = [
  {
    name: 'Hostname (Stats)',
    fw: 'oxide',
    rail: 'stats',
    async setup({ fake }, count) {
      await fake.send({ op: 'generate', command: 'serverinfo', text: SERVERINFO, fill: 'x', count });
    },
    want: (count) => cut('Rust ', count),
    shown: (page) => textOf(page, $('stats-hero-name')),
  },
  {
    name: 'player DisplayName (Players)',
    fw: 'oxide',
    rail: 'players',
    async setup({ fake }, count) {
      await fake.send({ op: 'generate', command: 'playerlist', text: PLAYERLIST, fill: 'x', count });
    },
    want: (count) => cut('Ann ', count),
    shown: (page) =>
      page.evaluate((id) => {
        const rows = [...document.querySelectorAll('[data-testid="players-online"] .vt-row')];
        const row = rows.find((r) => r.querySelector('[data-testid="steam-id"]')?.textContent === id);
        return row?.querySelector('.player-name-text')?.textContent ?? null;
      }, PLAYER),
  },
  {
    name: 'Oxide plugin name (Plugins)',
    fw: 'oxide',
    rail: 'plugins',
    async setup({ fake }, count) {
      await fake.send({ op: 'generate', command: 'oxide.plugins', text: OXIDE_PLUGINS, fill: 'x', count });
    },
    want: (count) => `${cut('N', count)}.cs`,
    shown: (page) => textOf(page, `${$('plugin-row')}[data-name^="N"] .plugin-file`),
  },
  {
    name: 'Carbon plugin name (Plugins)',
    fw: 'carbon',
    rail: 'plugins',
    async setup({ fake }, count) {
      await fake.send({ op: 'generate', command: 'c.plugins --json', text: CARBON_PLUGINS, fill: 'x', count });
    },
    want: (count) => `${cut('N', count)}.cs`,
    shown: (page) => textOf(page, `${$('plugin-row')}[data-name^="N"] .plugin-file`),
  },
  {
    name: 'plugin-site latest_release_version (Plugins, update check)',
    fw: 'oxide',
    rail: 'plugins',
    sites: true,
    async setup({ sites }, count) {
      // The plugin's page, and the search asked when the page cannot be read.
      const plugin = { name: 'BetterChat', url: 'https://umod.org/plugins/better-chat', latest_release_version: `9.${'x'.repeat(count)}` };
      await sites.send({ op: 'script', path: '/plugins/better-chat.json', body: JSON.stringify(plugin) });
      await sites.send({ op: 'script', path: '/plugins/search.json', body: JSON.stringify({ data: [plugin] }) });
    },
    // The page asks once the list is in.
    async onPage(page) {
      await page.waitForSelector(`${$('plugin-row')}[data-name="BetterChat"]`, { timeout: 60_000 });
      await page.click($('plugins-check'));
    },
    want: (count) => `v${cut('9.', count)}`,
    refused: "Couldn't check",
    shown: (page) =>
      page.evaluate(() => {
        const row = document.querySelector('[data-testid="plugin-row"][data-name="BetterChat"]');
        // After a check the page shows the plugins with an update: one whose check failed is
        // under All.
        if (!row) document.querySelector('[data-testid="plugins-tab-all"]')?.click();
        const cell = row?.querySelector('[data-testid="plugin-latest"]');
        if (!cell) return null; // no check answered yet
        return cell.querySelector('.plugin-latest-version')?.textContent ?? cell.textContent;
      }),
  },
  {
    name: 'Steam profileurl (Players, with a Steam key)',
    fw: 'oxide',
    rail: 'players',
    steam: true,
    async setup({ steam }, count) {
      await steam.send({ op: 'keys', keys: [KEY] });
      await steam.send({ op: 'account', steamId: '76561198000000002' });
      await steam.send({ op: 'account', steamId: PLAYER, profileUrl: `https://${'x'.repeat(count)}`, avatar: 'https://a/1.jpg' });
    },
    async beforeConnect(page) {
      const saved = await invoke(page, 'api_invoke', { cmd: 'steam_key_save', args: { key: KEY }, server: null });
      if (!saved.ok) throw new Error(saved.error);
    },
    want: (count) => cut('https://', count),
    refused: 'no profile',
    // The URL is not text on the page but the target of the player's "Profile" button: what the
    // page holds is read back from the program's answer (served from its cache of profiles).
    shown: async (page) => {
      const facts = await page.evaluate((id) => {
        const rows = [...document.querySelectorAll('[data-testid="players-online"] .vt-row')];
        const row = rows.find((r) => r.querySelector('[data-testid="steam-id"]')?.textContent === id);
        return row?.querySelector('[data-testid="steam-facts"]')?.textContent ?? null;
      }, PLAYER);
      if (facts === null) {
        // A row without facts: none yet, or the look-up failed (the page shows "–").
        const answer = await invoke(page, 'api_invoke', { cmd: 'steam_info', args: { steamIds: [PLAYER] }, server: null });
        return answer.ok ? null : `no profile: ${answer.error}`;
      }
      if (!facts.includes('Profile')) return 'no profile';
      const answer = await invoke(page, 'api_invoke', { cmd: 'steam_info', args: { steamIds: [PLAYER] }, server: null });
      return answer.ok ? answer.value.players[0]?.profileUrl ?? null : `failed: ${answer.error}`;
    },
  },
];

const CASES = [];
for (const size of [16, 60]) for (const kind of KINDS) CASES.push({ ...kind, name: `${kind.name} ${size} MiB`, count: size * MiB });

// `promise`, or `fallback` once `ms` have passed.
const within = (promise, ms, fallback) => Promise.race([promise, delay(ms).then(() => fallback)]);

async function runCase(c) {
  const fakes = {};
  const started = [];
  try {
    if (c.sites) fakes.sites = await startFakePluginSites();
    if (c.steam) fakes.steam = await startFakeSteam();
    const env = {};
    if (fakes.sites) Object.assign(env, { BRIMVALE_UMOD_BASE: fakes.sites.origin, BRIMVALE_CODEFLING_BASE: fakes.sites.origin });
    if (fakes.steam) env.BRIMVALE_STEAM_API_BASE = fakes.steam.origin;
    const app = await startAppWithServer({ name: 'Bench', password: 'bench', framework: c.fw, env });
    started.push(app);
    const page = app.app.page;
    await c.setup({ fake: app.fake, ...fakes }, c.count);
    await c.beforeConnect?.(page);
    // Connected as a user connects: the sidebar reads the saved servers as the page loads.
    await page.reload({ waitUntil: 'load' });
    const card = `[data-testid="server-card"][data-server-id="${app.server.id}"] ${$('server-card-connect')}`;
    await page.waitForSelector(card, { timeout: 60_000 });
    await page.click(card);
    await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', { timeout: 60_000 });
    await page.click($(`rail-${c.rail}`));
    const onPage = c.onPage?.(page).catch((e) => e);

    const want = c.want(c.count);
    const refused = (text) => c.refused !== undefined && text !== null && String(text).includes(c.refused);
    const times = [];
    let shownAtMs = null;
    let last = null;
    const start = performance.now();
    while (performance.now() - start < WATCH_MS) {
      const asked = performance.now();
      const asking = invoke(page, 'api_invoke', { cmd: 'profiles_list', args: {}, server: null }).catch((e) => ({ ok: false, error: e.message }));
      const listed = await within(asking, STALL_MS, { ok: false, error: 'stuck' });
      times.push(performance.now() - asked);
      if (!listed.ok) break; // a page that no longer answers: the case has failed
      // Read until it is settled: the cut text, a refusal, or the whole text (read once: reading
      // megabytes out of the page at every turn would hold the page up itself).
      if (shownAtMs === null && !refused(last) && !(typeof last === 'string' && last.length > 2 * LIMIT)) {
        last = await within(c.shown(page).catch((e) => `failed: ${e.message}`), STALL_MS, 'stuck');
        if (last === want) shownAtMs = performance.now() - start;
      }
      await delay(100);
    }
    await within(onPage ?? Promise.resolve(), 1000, null).catch(() => null);
    return {
      longest: Math.max(...times),
      asked: times.length,
      shown: shownAtMs !== null ? 'cut' : refused(last) ? `refused (${last})` : last === null ? 'nothing' : `other (${String(last).length} characters)`,
      shownAtMs,
      met: Math.max(...times) < GOAL_MS && (shownAtMs !== null || (refused(last) && c.count > 32 * MiB)),
    };
  } catch (e) {
    return { longest: NaN, asked: 0, shown: `failed: ${e.message.split('\n')[0]}`, shownAtMs: null, met: false };
  } finally {
    for (const s of started) await s.stop().catch(() => {});
    fakes.sites?.stop();
    fakes.steam?.stop();
  }
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor((sorted.length - 1) / 2)], max: sorted.at(-1) };
};
const ms = (v) => (Number.isFinite(v) ? `${Math.round(v)} ms` : String(v));
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');

console.log(`program: ${process.env.BRIMVALE_BIN ?? 'build/src/brimvale'}; ${ROUNDS} round(s), ${WATCH_MS / 1000} s per case; load average ${load()}`);
const chosen = CASES.filter((c) => c.name.includes(ONLY));
const results = new Map(chosen.map((c) => [c.name, []]));
for (let round = 1; round <= ROUNDS; round++) {
  for (const c of chosen) {
    const r = await runCase(c);
    results.get(c.name).push(r);
    console.log(
      `round ${round} | ${c.name}: longest profiles_list ${ms(r.longest)} of ${r.asked}, text ${r.shown}` +
        `${r.shownAtMs !== null ? ` after ${ms(r.shownAtMs)}` : ''}${r.met ? '' : '  MISSED'} | load ${load()}`,
    );
  }
}
console.log('\nlongest profiles_list answer per case (min / median / max over rounds):');
let missed = 0;
for (const [name, rs] of results) {
  const s = stats(rs.map((r) => r.longest));
  const met = rs.every((r) => r.met);
  if (!met) missed += 1;
  console.log(`  ${name}: ${ms(s.min)} / ${ms(s.median)} / ${ms(s.max)}; text: ${[...new Set(rs.map((r) => r.shown))].join(', ')}${met ? '' : '  MISSED'}`);
}
console.log(`load average at the end: ${load()}`);
console.log(`RESULT ${JSON.stringify(Object.fromEntries([...results].map(([n, rs]) => [n, rs.map((r) => Math.round(r.longest))])))}`);
process.exit(missed > 0 ? 1 : 0);
