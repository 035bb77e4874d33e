// The program as a busy administrator sees it: 13 saved servers with weeks of generated history,
// one of them live on the fake game server with 30 players of odd names, pings up to 1234 ms and
// IPv4 and IPv6 addresses, and players seen before with long names; another server with a name of
// 60 characters, Steam facts for every player, and an Oxide plugin list of long plugin names.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startFakePluginSites } from './fake_plugin_sites.mjs';
import { startFakeServer } from './fake_rcon.mjs';
import { startFakeSteam } from './fake_steam.mjs';
import { BIN, invoke, makeProfileDirs, startApp } from './harness.mjs';

const BUILD_DIR = process.env.BRIMVALE_BUILD_DIR || path.dirname(path.dirname(BIN));
const MAKE_HISTORY_DB = path.join(BUILD_DIR, 'tests', 'make_history_db');
const STEAM_KEY = '0123456789abcdef0123456789ABCDEF';
const sql = (db, statement) => execFileSync('sqlite3', [db, statement], { encoding: 'utf8' }).trim();

const PLAYER_COUNT = 30;
const steamIdOf = (i) => (76561199000000001n + BigInt(i)).toString();
const NAMES = [
  'Ann "the Axe"',
  'xX_NoScopeLegend_Of_The_Northern_Wastes_Xx',
  'Zoë 🦀',
  '[EU] Bob the Builder of Big Bases',
  '𝔘𝔫𝔦 \\ back\\slash',
  'WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW',
];
const playerName = (i) => (i < NAMES.length ? NAMES[i] : `Player ${i} ${'ö'.repeat(i % 4)}`);
const pingOf = (i) => [1234, 260, 999, 35, 120][i % 5];
// Every fourth player comes over IPv6, the widest address.
const addressOf = (i) => (i % 4 === 3 ? `[2001:db8:85a3:8d3:1319:8a2e:370:${7300 + i}]:${50000 + i}` : `203.0.113.${100 + i}:${50000 + i}`);

// A Steam account with facts for player `i` of a list: every third carries every ban at once, some
// are new or private: the widest cells.
function steamAccount(steamId, i, now) {
  const account = { op: 'account', steamId, rustMinutes: (1234 + i * 97) * 60, created: now - (400 + i * 50) * 86_400 };
  if (i % 3 === 0) Object.assign(account, { vacBans: 2, gameBans: 3, daysSinceLastBan: 40, communityBanned: true, economyBan: 'banned' });
  if (i % 4 === 1) account.created = now - 10 * 86_400;
  if (i % 5 === 2) account.visibility = 1;
  return account;
}

// The "playerlist" reply of the fake game server.
function playerList() {
  return JSON.stringify(
    Array.from({ length: PLAYER_COUNT }, (_, i) => ({
      SteamID: steamIdOf(i),
      OwnerSteamID: '0',
      DisplayName: playerName(i),
      Ping: pingOf(i),
      Address: addressOf(i),
      ConnectedSeconds: 3600 * (i % 7) + 61 * i,
      VoiationLevel: 0,
      CurrentLevel: 0,
      UnspentXp: 0,
      Health: 100 - i * 3,
    })),
    null,
    2,
  );
}

// Oxide's "oxide.plugins" reply: long single-word names, a failed one with a long error.
const PLUGINS = [
  ['DiscordMessages', 'DiscordMessages', '2.1.9', 'Slut'],
  ['AdminRadar', 'Admin Radar', '5.1.5', 'nivex'],
  ['BetterChat', 'Better Chat', '5.2.14', 'LaserHydra'],
  ['TruePVEExtendedZoneManagerCompatibility', 'TruePVE Extended Zone Manager Compatibility', '1.0.0', 'A Very Long Author Name Indeed'],
  ['Kits', 'Kits', '4.5.0', 'k1lly0u'],
  ...Array.from({ length: 20 }, (_, i) => [`FillerPlugin${i}`, `Filler Plugin ${i}`, `1.${i}.0`, 'Someone']),
];
function pluginList() {
  const lines = PLUGINS.map(
    ([name, title, version, author], i) =>
      `  ${String(i + 1).padStart(2, '0')} "${title}" (${version}) by ${author} (${(0.01 * (i + 1)).toFixed(2)}s / ${(0.5 * (i + 1)).toFixed(1)} MB) - ${name}.cs`,
  );
  lines.push(`  ${String(PLUGINS.length + 1).padStart(2, '0')} BrokenThing.cs - Error while compiling: BrokenThing.cs(12,4): error CS1002: ; expected and then a great deal more text`);
  return `Listing ${PLUGINS.length + 1} plugins:\n${lines.join('\n')}\n`;
}

// The longest name a server list is likely to meet: it must end in "…" wherever it is cut.
export const LONG_SERVER_NAME = 'Carbon test server with a pretty long name for the whole map';

const OXIDE_VERSION = 'Protocol: 2589.249.1\nBranch: release\nOxide.Rust Version: 2.0.6526\nOxide.Rust Branch: master';

// Resolves with { app, dirs, fake, steam, sites, gen, live, api(cmd, args), stop() }: the program
// started and connected to the live server, on the Server stats page.
export async function startBusyApp({ servers = 13 } = {}) {
  const started = {};
  const stop = async () => {
    await started.app?.stop();
    await started.dirs?.remove();
    started.fake?.stop();
    started.steam?.stop();
    started.sites?.stop();
  };
  try {
    // A vanilla fake that answers as Oxide would: its own plugin list would take the scripted one's place.
    const fake = (started.fake = await startFakeServer(['--password', 'right', '--framework', 'vanilla']));
    await fake.send({ op: 'reply', command: 'oxide.version', message: OXIDE_VERSION });
    await fake.send({ op: 'reply', command: 'oxide.plugins', message: pluginList() });
    await fake.send({ op: 'reply', command: 'playerlist', message: playerList() });
    const steam = (started.steam = await startFakeSteam());
    await steam.send({ op: 'keys', keys: [STEAM_KEY] });
    const now = Math.floor(Date.now() / 1000);
    for (let i = 0; i < PLAYER_COUNT; i++) await steam.send(steamAccount(steamIdOf(i), i, now));
    const sites = (started.sites = await startFakePluginSites());
    const dirs = (started.dirs = await makeProfileDirs());
    const gen = JSON.parse(execFileSync(MAKE_HISTORY_DB, [dirs.dataDir, '--servers', String(servers), '--days', '35'], { encoding: 'utf8' }));
    // The first (steady) server's history and known players move to the fake's address.
    const live = gen.servers[0];
    const key = `127.0.0.1:${fake.port}`;
    sql(gen.db, `UPDATE stats_samples SET server = '${key}' WHERE server = '${live.key}'`);
    sql(gen.db, `UPDATE players SET server = '${key}' WHERE server = '${live.key}'`);
    // Players seen before: every third with a long name, every other one last seen over IPv6, all
    // with Steam facts.
    sql(gen.db, `UPDATE players SET name = name || ' of the Northern Wastes Raiding Clan' WHERE server = '${key}' AND rowid % 3 = 0`);
    sql(gen.db, `UPDATE players SET last_address = printf('2001:db8:4f2a:91c0:7e3d:a1b2:c3d4:%x', rowid) WHERE server = '${key}' AND rowid % 2 = 0`);
    const known = sql(gen.db, `SELECT steam_id FROM players WHERE server = '${key}' ORDER BY rowid`).split('\n');
    for (const [i, steamId] of known.entries()) await steam.send(steamAccount(steamId, i, now));
    const long = gen.servers[1];
    sql(gen.db, `UPDATE servers SET name = '${LONG_SERVER_NAME}' WHERE id = ${long.id}`);
    long.name = LONG_SERVER_NAME;
    const base = `${sites.origin}/`;
    const app = (started.app = await startApp({
      dirs,
      env: { USERNAME: 'e2e-admin', BRIMVALE_STEAM_API_BASE: steam.origin, BRIMVALE_UMOD_BASE: base, BRIMVALE_CODEFLING_BASE: base },
    }));
    const api = (cmd, args = {}) => invoke(app.page, 'api_invoke', { cmd, args, server: null });
    const keySaved = await api('steam_key_save', { key: STEAM_KEY });
    assert.equal(keySaved.ok, true, keySaved.error);
    const saved = await api('profile_save', { id: live.id, name: live.name, host: '127.0.0.1', port: fake.port, password: 'right', color: null });
    assert.equal(saved.ok, true, saved.error);
    return { ...started, gen, live, api, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
