// Large lists from the game server, end to end: the fake game server answers the player list, the
// plugin list or the ban list with a generated list (the worst shapes of tiny entries at 16 and
// 60 MiB, and the largest lists the limits let through), the page asks for it through the bridge,
// and the program's own process is watched: its peak resident growth over its level before the
// answer (VmHWM after clear_refs, and VmRSS sampled every 20 ms), whether the page's process
// lives on, what the page got, and how long `profiles_list` (asked every 100 ms from the page
// meanwhile) takes to answer. Then the lists that pass are looked for on their pages of the window
// (the Players rail badge and the Banned tab, the Plugins page), as a user would see them.
//
// Run: cd tests/e2e && node ../../bench/ui/large_replies.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN as for
// the e2e tests; ONLY=<text> runs the cases whose name holds it; ROUNDS=n repeats each case)
// Exit code 1 when a goal is missed: the page's process ends; the peak growth passes 8 times the
// reply or 128 MiB, whichever is larger, for replies up to 16 MiB, or 512 MiB above; a list that
// passes is not answered whole or not shown; a `profiles_list` answer takes 250 ms or more.
import { setTimeout as delay } from 'node:timers/promises';
import { invoke, processTree, readStat } from '../../tests/e2e/harness.mjs';
import { startAppWithServer } from '../../tests/e2e/server_fixture.mjs';
import { $ } from '../../tests/e2e/page_helpers.mjs';
import { watchPeak } from './process_memory.mjs';

const MiB = 1 << 20;
const ROUNDS = Number(process.env.ROUNDS ?? 1);
const ONLY = process.env.ONLY ?? '';
const PROFILES_GOAL_MS = 250;

// What each kind of list is asked with; `rcon` is the console command the fake answers.
const KINDS = {
  players: { cmd: 'players_refresh', rcon: () => 'playerlist', limit: 10_000 },
  bans: { cmd: 'bans_list', rcon: () => 'bans', limit: 500_000 },
  bansText: { cmd: 'bans_list', rcon: () => 'banlistex', limit: 500_000 },
  plugins: { cmd: 'plugins_list', rcon: (fw) => (fw === 'carbon' ? 'c.plugins --json' : 'oxide.plugins'), limit: 10_000 },
};

const CASES = [];
for (const size of [16, 60]) {
  CASES.push(
    { name: `player arrays [[1],…] ${size} MiB`, fw: 'oxide', kind: 'players', shape: 'player_arrays', bytes: size * MiB },
    { name: `player objects ${size} MiB`, fw: 'oxide', kind: 'players', shape: 'player_objects', bytes: size * MiB },
    { name: `Oxide lines "1 a - b" ${size} MiB`, fw: 'oxide', kind: 'plugins', shape: 'oxide_lines', bytes: size * MiB },
    { name: `ban objects ${size} MiB`, fw: 'oxide', kind: 'bans', shape: 'ban_objects', bytes: size * MiB },
    { name: `bans as text ${size} MiB`, fw: 'oxide', kind: 'bansText', shape: 'ban_lines', bytes: size * MiB },
    { name: `Carbon "Unloaded" ${size} MiB`, fw: 'carbon', kind: 'plugins', shape: 'carbon_unloaded', bytes: size * MiB },
  );
}
// Just under the size from which answers wait under a ticket: this one crosses in the channel's
// message, the largest that does.
CASES.push({ name: 'ban objects 1 MiB, answered in the message', fw: 'oxide', kind: 'bans', shape: 'ban_objects', bytes: MiB });
CASES.push(
  { name: '500,000 bans, objects', fw: 'oxide', kind: 'bans', shape: 'ban_objects', count: 500_000, show: true },
  { name: '500,000 bans, text', fw: 'oxide', kind: 'bansText', shape: 'ban_lines', count: 500_000, show: true },
  { name: '10,000 players, 16 MiB of names', fw: 'oxide', kind: 'players', shape: 'players_named', count: 10_000, bytes: 16 * MiB, show: true },
  { name: '10,000 Oxide plugins', fw: 'oxide', kind: 'plugins', shape: 'oxide_plugins', count: 10_000, show: true },
  { name: '10,000 Carbon plugins', fw: 'carbon', kind: 'plugins', shape: 'carbon_plugins', count: 10_000, show: true },
);

// The page's processes: the web engine's zygote (a child of the program) forks them, so they are
// the program's descendants whose parent is not the program itself.
const renderers = (pid) => processTree(pid).filter((p) => p !== pid && readStat(p)?.ppid !== pid);
const bound = (replyMiB) => (replyMiB <= 16 ? Math.max(8 * replyMiB, 128) : 512);

// The page asks for the list once, while asking for `profiles_list` every 100 ms; what it got (its
// length, or the failure) and the profiles_list times are left in window.__large. Returns at once.
function askFromPage(page, cmd, server) {
  return page.evaluate(
    (c, id) => {
      const bridge = window.brimvaleDesktop;
      const state = { done: false, profiles: [] };
      window.__large = state;
      (async () => {
        while (!state.done) {
          const start = performance.now();
          await bridge.invoke('api_invoke', { cmd: 'profiles_list', args: {}, server: null });
          state.profiles.push(performance.now() - start);
          await new Promise((r) => setTimeout(r, 100));
        }
      })();
      const start = performance.now();
      bridge.invoke('api_invoke', { cmd: c, args: {}, server: id }).then(
        (value) => Object.assign(state, { ok: true, entries: Array.isArray(value) ? value.length : -1 }),
        (error) => Object.assign(state, { ok: false, error: String(error) }),
      ).finally(() => Object.assign(state, { done: true, ms: performance.now() - start }));
    },
    cmd,
    server,
  );
}

// Reads window.__large until the answer is in, the page stops answering, or `limitMs` passes.
async function awaitAnswer(page, limitMs) {
  const until = performance.now() + limitMs;
  let last = { ok: false, error: 'no answer in time', profiles: [] };
  while (performance.now() < until) {
    const read = await Promise.race([
      page.evaluate(() => window.__large).catch((e) => ({ failed: e.message.split('\n')[0] })),
      delay(20_000).then(() => ({ failed: 'the page did not answer for 20 s' })),
    ]);
    if (read.failed) return { ...last, ok: false, error: `the page failed: ${read.failed}` };
    last = { error: 'no answer in time', ...read };
    if (read.done) return read;
    await delay(250);
  }
  return last;
}

// One case on a running program: the list generated, asked for, watched.
async function runCase(ctx, c) {
  const { app, fake, server } = ctx;
  const kind = KINDS[c.kind];
  const generated = await fake.send({ op: 'generate', command: kind.rcon(c.fw), shape: c.shape, count: c.count, bytes: c.bytes });
  if (c.kind === 'bansText') await fake.send({ op: 'bans', json: false });
  const replyMiB = generated.messageBytes / MiB;
  const expectPass = generated.entries <= kind.limit;
  const pid = app.proc.pid;
  const pagesBefore = renderers(pid);

  await delay(1000); // what the last case left behind settles
  const memory = watchPeak(pid);
  const { before } = memory;
  let outcome;
  try {
    await askFromPage(app.page, kind.cmd, server);
    outcome = await awaitAnswer(app.page, 180_000);
  } catch (e) {
    outcome = { ok: false, error: `the page failed: ${e.message.split('\n')[0]}`, profiles: [] };
  } finally {
    memory.stop();
  }
  const peak = memory.peak();
  const pagesAfter = renderers(pid);
  const pageLives = pagesBefore.length > 0 && pagesBefore.every((p) => pagesAfter.includes(p) && readStat(p)?.state !== 'Z');
  // The page answers a small call afterwards.
  const after = await Promise.race([
    invoke(app.page, 'api_invoke', { cmd: 'profiles_list', args: {}, server: null }).catch((e) => ({ ok: false, error: e.message })),
    delay(10_000).then(() => ({ ok: false, error: 'no answer' })),
  ]);

  if (c.kind === 'bansText') await fake.send({ op: 'bans', json: true });
  await fake.send({ op: 'generate', command: kind.rcon(c.fw), shape: null });

  const growth = peak - before;
  const profilesMax = outcome.profiles.length ? Math.max(...outcome.profiles) : NaN;
  const answered = expectPass ? outcome.ok && outcome.entries === generated.entries : !outcome.ok && /so it was not read\.$/.test(outcome.error);
  const figures = {
    name: c.name,
    replyMiB,
    entries: generated.entries,
    outcome: outcome.ok ? `${outcome.entries} shown` : outcome.error,
    answerMs: outcome.ms,
    growth,
    bound: bound(replyMiB),
    pageLives: pageLives && after.ok === true,
    profilesMax,
    profilesCount: outcome.profiles.length,
    answered,
  };
  figures.met = figures.pageLives && answered && growth <= figures.bound && profilesMax < PROFILES_GOAL_MS;
  return figures;
}

// What the window shows of a list of `kind`: the Players badge, the Banned tab's count, or the
// Plugins page's count of all plugins; `reload` asks for the list again first (the player list
// comes with the window's own polls).
async function windowCount(page, kind, reload) {
  if (reload && kind === 'plugins') {
    await page.click($('rail-plugins'));
    await page.click($('plugins-refresh'));
  } else if (reload && kind !== 'players') {
    await page.click($('rail-players'));
    await page.click($('players-tab-online'));
    await page.click($('players-tab-banned'));
  }
  return page.evaluate((k) => {
    const selector = {
      players: '[data-testid="rail-players-badge"]',
      plugins: '[data-testid="plugins-tab-all"] .tab-count',
    }[k] ?? '[data-testid="players-tab-banned"] .tab-count';
    return document.querySelector(selector)?.textContent ?? null;
  }, kind);
}

// Waits until the window shows `want` for a list of `kind`; whether it did within 60 s.
async function waitForCount(page, kind, want) {
  const until = performance.now() + 60_000;
  await windowCount(page, kind, true);
  while (performance.now() < until) {
    if ((await windowCount(page, kind, false)) === want) return true;
    await delay(200);
  }
  return false;
}

// Looks for a list that passes on its page of the window, connected as a user connects; then the
// server's usual list is shown again, so the next list is seen to come.
async function shownInWindow(ctx, c) {
  const { app, fake } = ctx;
  const page = app.page;
  const kind = KINDS[c.kind];
  const generated = await fake.send({ op: 'generate', command: kind.rcon(c.fw), shape: c.shape, count: c.count, bytes: c.bytes });
  if (c.kind === 'bansText') await fake.send({ op: 'bans', json: false });
  const started = performance.now();
  const shown = await waitForCount(page, c.kind, String(generated.entries));
  const ms = performance.now() - started;
  if (c.kind === 'bansText') await fake.send({ op: 'bans', json: true });
  await fake.send({ op: 'generate', command: kind.rcon(c.fw), shape: null });
  const usual = { players: '2', plugins: '4', bans: '3', bansText: '3' }[c.kind];
  if (!(await waitForCount(page, c.kind, usual))) throw new Error(`the window never showed the usual list again after ${c.name}`);
  return { shown, ms };
}

async function withProgram(fw, body) {
  const started = await startAppWithServer({ name: 'Bench', password: 'bench', framework: fw });
  try {
    const { app, fake } = started;
    const server = started.server.id;
    const connected = await invoke(app.page, 'api_invoke', { cmd: 'profile_connect', args: { id: server }, server: null });
    if (!connected.ok) throw new Error(connected.error);
    return await body({ app, fake, server });
  } finally {
    await started.stop();
  }
}

const chosen = CASES.filter((c) => c.name.includes(ONLY));
const results = [];
const shownResults = [];
for (const fw of ['oxide', 'carbon']) {
  const cases = chosen.filter((c) => c.fw === fw);
  if (!cases.length) continue;
  for (let round = 0; round < ROUNDS; round++) {
    for (const c of cases) {
      // Each case on a program of its own, so one case's leftovers (or its dead page) never
      // colour the next.
      const figures = await withProgram(fw, (ctx) => runCase(ctx, c));
      results.push(figures);
      console.log(`${figures.name}: ${JSON.stringify(figures)}`);
    }
  }
  const toShow = cases.filter((c) => c.show);
  if (toShow.length) {
    await withProgram(fw, async (ctx) => {
      const page = ctx.app.page;
      // The sidebar reads the saved servers when the page loads.
      await page.reload({ waitUntil: 'load' });
      await page.waitForSelector(`[data-testid="server-card"][data-server-id="${ctx.server}"] [data-testid="server-card-connect"]`);
      await page.click(`[data-testid="server-card"][data-server-id="${ctx.server}"] [data-testid="server-card-connect"]`);
      await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', { timeout: 30_000 });
      for (const c of toShow) {
        const s = await shownInWindow(ctx, c);
        shownResults.push({ name: c.name, ...s });
        console.log(`${c.name} in the window: ${JSON.stringify(s)}`);
      }
    });
  }
}

const f0 = (x) => (Number.isFinite(x) ? x.toFixed(0) : '–');
const spread = (values) => {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!v.length) return '–';
  return v.length === 1 ? f0(v[0]) : `${f0(v[0])} / ${f0(v[Math.floor(v.length / 2)])} / ${f0(v.at(-1))}`;
};
console.log(`\n${ROUNDS} round(s) per case${ROUNDS > 1 ? '; figures min / median / max' : ''}`);
console.log('| case | reply (MiB) | entries | page got | answer (ms) | main peak growth (MiB) | bound (MiB) | page lives | profiles_list max (ms) | met |');
console.log('|---|---|---|---|---|---|---|---|---|---|');
for (const name of [...new Set(results.map((r) => r.name))]) {
  const runs = results.filter((r) => r.name === name);
  const r = runs[0];
  const outcomes = [...new Set(runs.map((x) => x.outcome))].join('; ');
  console.log(
    `| ${name} | ${r.replyMiB.toFixed(1)} | ${r.entries} | ${outcomes} | ${spread(runs.map((x) => x.answerMs))} | ${spread(runs.map((x) => x.growth))} | ${f0(r.bound)} | ${runs.every((x) => x.pageLives) ? 'yes' : 'NO'} | ${spread(runs.map((x) => x.profilesMax))} | ${runs.every((x) => x.met) ? 'yes' : 'NO'} |`,
  );
}
if (shownResults.length) {
  console.log('\n| list | shown in the window | seconds |');
  console.log('|---|---|---|');
  for (const s of shownResults) console.log(`| ${s.name} | ${s.shown ? 'yes' : 'NO'} | ${(s.ms / 1000).toFixed(1)} |`);
}
const missed = results.some((r) => !r.met) || shownResults.some((s) => !s.shown);
console.log(`RESULT ${JSON.stringify({ missed: results.filter((r) => !r.met).length + shownResults.filter((s) => !s.shown).length })}`);
process.exitCode = missed ? 1 : 0;
