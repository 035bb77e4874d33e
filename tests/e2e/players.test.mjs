// Player, ban, item and figure commands from the real window, against the fake game server program.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeServer } from './fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';

// The fake server's Steam IDs: 76561199000000001 upwards, above 2^53, so a trip through a JS
// number would change them.
const steamId = (i) => (76561199000000001n + BigInt(i)).toString();

describe('players, bans, items and figures', { timeout: 120_000 }, () => {
  let dirs;
  let app;
  let fake;
  let server;

  before(async () => {
    fake = await startFakeServer(['--password', 'right']);
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin' } });
    const saved = await api('profile_save', { name: 'Fake', host: '127.0.0.1', port: fake.port, password: 'right' });
    assert.equal(saved.ok, true, saved.error);
    server = saved.value.id;
    const connected = await api('profile_connect', { id: server });
    assert.equal(connected.ok, true, connected.error);
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
  });

  const api = (cmd, args, selected = null) => invoke(app.page, 'api_invoke', { cmd, args, server: selected });
  const onFake = (cmd, args) => api(cmd, args, server);
  // The lines the fake server got after the first `count`, without the recorder's: it samples the
  // saved server once a minute ("serverinfo", then "playerlist"), which may fall between any two
  // commands of a test.
  const RECORDER = new Set(['serverinfo', 'playerlist']);
  const sentSince = async (count) => {
    const { requests } = await fake.send({ op: 'requests' });
    return requests.slice(count).map((r) => r.message).filter((m) => !RECORDER.has(m));
  };
  const sentCount = async () => (await fake.send({ op: 'requests' })).requests.length;

  test('online players, their history and the ban list', async () => {
    await fake.send({ op: 'players', count: 4 });
    const online = await onFake('players_refresh');
    assert.equal(online.ok, true, online.error);
    assert.deepEqual(
      online.value.map((p) => p.steamId),
      [0, 1, 2, 3].map(steamId),
    );
    assert.equal(online.value[0].name, 'Ann "the Axe"');
    assert.equal(online.value[1].name, '<b>Bo</b> & <script>alert(1)</script>');
    assert.equal(online.value[2].name, 'Zoë 🦀');
    assert.equal(online.value[3].name, '𝔘𝔫𝔦 \\ back\\slash');
    assert.deepEqual(Object.keys(online.value[0]).sort(), ['address', 'connectedSeconds', 'health', 'name', 'ping', 'steamId']);

    const known = await onFake('players_known');
    assert.equal(known.ok, true, known.error);
    assert.deepEqual(known.value.map((p) => p.steamId).sort(), [0, 1, 2, 3].map(steamId));
    assert.deepEqual(await api('players_known'), { ok: true, value: [] });

    const bans = await onFake('bans_list');
    assert.equal(bans.ok, true, bans.error);
    assert.deepEqual(bans.value[0], {
      expires: 1900000000,
      name: 'Ann "the Axe"',
      reason: 'aimbot <script>',
      steamId: steamId(0),
    });
    assert.equal(bans.value.length, 3);

    await fake.send({ op: 'bans', json: false });
    const before = await sentCount();
    const fromText = await onFake('bans_list');
    assert.equal(fromText.ok, true, fromText.error);
    assert.deepEqual(
      fromText.value.map((b) => [b.steamId, b.name, b.expires]),
      [
        [steamId(0), 'Ann the Axe', 1900000000],
        [steamId(2), 'Zoë 🦀', null],
        [steamId(3), '', null],
      ],
    );
    assert.deepEqual(await sentSince(before), ['bans', 'banlistex']);
  });

  test('kick, ban, unban and give send exactly their lines and leave audit lines', async () => {
    const id = steamId(1);
    const before = await sentCount();
    const kicked = await onFake('player_kick', { steamId: id, reason: ' be "nice"\nplease\\' });
    assert.deepEqual(kicked, { ok: true, value: 'Kicked the player' });
    const banned = await onFake('player_ban', { steamId: id, name: 'Bo "B"', reason: 'cheating' });
    assert.deepEqual(banned, { ok: true, value: 'Banned the player' });
    const unbanned = await onFake('player_unban', { steamId: id });
    assert.deepEqual(unbanned, { ok: true, value: 'Unbanned the player' });
    const given = await onFake('player_give', { steamId: id, shortname: 'rifle.ak', amount: 2 });
    assert.deepEqual(given, { ok: true, value: 'Gave the items' });
    assert.deepEqual(await sentSince(before), [
      `kick ${id} "be nice please\\"`,
      `banid ${id} "Bo B" "cheating"`,
      `kick ${id} "Banned: cheating"`,
      `unban ${id}`,
      `inventory.giveto ${id} "rifle.ak" 2`,
    ]);
    const log = dirs.readLog();
    for (const line of [
      `e2e-admin kicked ${id} on Fake`,
      `e2e-admin banned ${id} on Fake`,
      `e2e-admin unbanned ${id} on Fake`,
      `e2e-admin gave 2 x rifle.ak to ${id} on Fake`,
    ]) {
      assert.ok(log.includes(`[INFO][brimvale_lib::api] ${line}\n`), line);
    }

    const refused = await onFake('player_give', { steamId: id, shortname: 'wood', amount: 100001 });
    assert.deepEqual(refused, { ok: false, error: 'Amount must be between 1 and 100,000.' });
  });

  test('live figures and the world', async () => {
    const info = await onFake('server_info');
    assert.equal(info.ok, true, info.error);
    assert.equal(info.value.hostname, 'Brimvale Test Server | Weekly');
    assert.equal(info.value.maxPlayers, 100);
    assert.equal(info.value.framerate, 59);
    assert.equal(Object.keys(info.value).length, 17);
    const world = await onFake('world_info');
    assert.deepEqual(world, { ok: true, value: { seed: -1337, worldSize: 4500 } });
  });
});
