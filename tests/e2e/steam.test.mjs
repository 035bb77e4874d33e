// Steam look-ups from the real window against the fake Steam Web API program.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeSteam } from './fake_steam.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';

const KEY = '0123456789abcdef0123456789ABCDEF';
const PUBLIC = '76561197960287930';
const PRIVATE = '76561197960287931';

describe('Steam', { timeout: 120_000 }, () => {
  let dirs;
  let app;
  let steam;

  before(async () => {
    steam = await startFakeSteam();
    await steam.send({ op: 'keys', keys: [KEY] });
    await steam.send({ op: 'account', steamId: PUBLIC, rustMinutes: 90, vacBans: 1, daysSinceLastBan: 12 });
    await steam.send({ op: 'account', steamId: PRIVATE, visibility: 1, rustMinutes: null });
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin', BRIMVALE_STEAM_API_BASE: `${steam.origin}/` } });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    steam?.stop();
  });

  const api = (cmd, args) => invoke(app.page, 'api_invoke', { cmd, args, server: null });

  test('save the key, look players up, and keep the key out of every text', async () => {
    assert.deepEqual(await api('steam_key_status'), { ok: true, value: { set: false } });
    assert.deepEqual(await api('steam_info', { steamIds: [PUBLIC] }), {
      ok: true,
      value: { enabled: false, players: [] },
    });

    const refused = await api('steam_key_save', { key: 'f'.repeat(32) });
    assert.deepEqual(refused, {
      ok: false,
      error: "Steam didn't accept that key. Check it on https://steamcommunity.com/dev/apikey.",
    });
    assert.deepEqual(await api('steam_key_save', { key: ` ${KEY} ` }), { ok: true, value: null });
    assert.deepEqual(await api('steam_key_status'), { ok: true, value: { set: true } });

    await steam.send({ op: 'clear_requests' });
    const before = Math.floor(Date.now() / 1000);
    const looked = await api('steam_info', { steamIds: [PRIVATE, PUBLIC, 'not an id', PUBLIC] });
    assert.equal(looked.ok, true, looked.error);
    assert.equal(looked.value.enabled, true);
    const [pub, priv] = looked.value.players;
    assert.equal(looked.value.players.length, 2);
    assert.ok(pub.checked >= before);
    assert.deepEqual(pub, {
      accountCreated: 1300000000,
      avatar: `https://avatars.steamstatic.com/${PUBLIC}.jpg`,
      checked: pub.checked,
      communityBanned: false,
      daysSinceLastBan: 12,
      economyBanned: false,
      gameBans: 0,
      private: false,
      profileUrl: `https://steamcommunity.com/profiles/${PUBLIC}/`,
      rustHours: 1.5,
      steamId: PUBLIC,
      vacBans: 1,
    });
    assert.equal(priv.steamId, PRIVATE);
    assert.equal(priv.private, true);
    assert.equal(priv.rustHours, null);

    const { requests } = await steam.send({ op: 'requests' });
    assert.deepEqual(
      requests.map((r) => [r.endpoint, r.ids]),
      [
        ['summaries', [PUBLIC, PRIVATE]],
        ['bans', [PUBLIC, PRIVATE]],
        ['owned_games', [PUBLIC]],
      ],
    );
    assert.ok(requests.every((r) => r.key === KEY));

    // Asked again within the day, the answer comes from the cache.
    const again = await api('steam_info', { steamIds: [PUBLIC] });
    assert.deepEqual(again.value.players, [pub]);
    assert.equal((await steam.send({ op: 'stats' })).requests, 3);

    // Steam refusing the key later reaches the page as its sentence, without the key.
    await steam.send({ op: 'fault', endpoint: 'summaries', status: 403 });
    const stopped = await api('steam_info', { steamIds: ['76561197960287932'] });
    assert.deepEqual(stopped, { ok: false, error: 'Steam stopped accepting the API key. Enter it again in Settings.' });

    const report = await invoke(app.page, 'diagnostics_report', {});
    assert.equal(report.ok, true, report.error);
    const log = dirs.readLog();
    assert.match(log, /\[INFO\]\[brimvale_lib::api\] e2e-admin saved a Steam API key/);
    for (const text of [log, report.value]) {
      assert.ok(!text.includes(KEY), 'the key stays out of the log and the report');
      assert.ok(!text.toLowerCase().includes(KEY.toLowerCase()));
    }
    assert.ok(!log.includes('Ignoring BRIMVALE_STEAM_API_BASE'));

    assert.deepEqual(await api('steam_key_save', { key: '  ' }), { ok: true, value: null });
    assert.deepEqual(await api('steam_key_status'), { ok: true, value: { set: false } });
    assert.match(dirs.readLog(), /\[INFO\]\[brimvale_lib::api\] e2e-admin removed the Steam API key/);
  });

  test('a base address other than the loopback one is ignored with a warning', async () => {
    const otherDirs = await makeProfileDirs();
    const other = await startApp({
      dirs: otherDirs,
      env: { BRIMVALE_STEAM_API_BASE: 'http://steam.example.com:8080' },
    });
    try {
      assert.deepEqual(await invoke(other.page, 'api_invoke', { cmd: 'steam_key_status', args: {}, server: null }), {
        ok: true,
        value: { set: false },
      });
      assert.match(
        otherDirs.readLog(),
        /\[WARN\]\[brimvale_lib\] Ignoring BRIMVALE_STEAM_API_BASE: only http:\/\/127\.0\.0\.1 addresses/,
      );
      assert.ok(!otherDirs.readLog().includes('steam.example.com'));
    } finally {
      await other.stop();
      await otherDirs.remove();
    }
  });
});
