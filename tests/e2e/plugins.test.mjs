// Plugin commands from the real window against the fake game server's Oxide and the fake plugin sites.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakePluginSites } from './fake_plugin_sites.mjs';
import { startFakeServer } from './fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';

describe('plugin commands', { timeout: 120_000 }, () => {
  let dirs;
  let app;
  let fake;
  let sites;

  before(async () => {
    fake = await startFakeServer(['--password', 'right', '--framework', 'oxide']);
    sites = await startFakePluginSites();
    dirs = await makeProfileDirs();
    const base = `${sites.origin}/`;
    app = await startApp({ dirs, env: { BRIMVALE_UMOD_BASE: base, BRIMVALE_CODEFLING_BASE: base } });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
    sites?.stop();
  });

  const api = (cmd, args, server = null) => invoke(app.page, 'api_invoke', { cmd, args, server });

  test('list, unload and check the plugins of an Oxide server', async () => {
    const saved = await api('profile_save', { name: 'Fake', host: '127.0.0.1', port: fake.port, password: 'right' });
    assert.equal(saved.ok, true, saved.error);
    const id = saved.value.id;
    const connected = await api('profile_connect', { id });
    assert.equal(connected.ok, true, connected.error);

    const listed = await api('plugins_list', null, id);
    assert.equal(listed.ok, true, listed.error);
    assert.deepEqual(
      listed.value.map(({ name, status }) => `${name} ${status}`),
      ['AdminRadar loaded', 'BetterChat loaded', 'Broken.cs failed', 'Kits unloaded'],
    );
    assert.deepEqual(listed.value[0], {
      author: 'Some Author',
      error: null,
      hookTime: 0.01,
      memory: '0.5 MB',
      name: 'AdminRadar',
      status: 'loaded',
      title: 'Admin Radar',
      version: '5.1.5',
    });

    const unloaded = await api('plugin_action', { name: 'AdminRadar', action: 'unload' }, id);
    assert.deepEqual(unloaded, { ok: true, value: 'Unloaded plugin Admin Radar v5.1.5 by Some Author' });
    const refused = await api('plugin_action', { name: 'Admin Radar', action: 'unload' }, id);
    assert.deepEqual(refused, { ok: false, error: 'Not a valid plugin name: Admin Radar' });
    const sent = (await fake.send({ op: 'requests' })).requests.map((r) => r.message);
    assert.deepEqual(sent.filter((m) => m.includes('unload')), ['oxide.unload AdminRadar']);

    const queries = listed.value.map(({ name, title, version }) => ({ name, title, version }));
    const checked = await api('plugin_updates', { plugins: queries });
    assert.equal(checked.ok, true, checked.error);
    assert.deepEqual(checked.value, [
      {
        latest: '5.2.0',
        name: 'AdminRadar',
        source: 'umod',
        updateAvailable: true,
        url: 'https://umod.org/plugins/admin-radar',
        failed: false,
      },
      {
        latest: '5.2.14',
        name: 'BetterChat',
        source: 'umod',
        updateAvailable: false,
        url: 'https://umod.org/plugins/better-chat',
        failed: false,
      },
      { latest: null, name: 'Broken.cs', source: null, updateAvailable: false, url: null, failed: false },
      // The Oxide list gives no version for an unloaded plugin, so none is newer.
      {
        latest: '4.5.0',
        name: 'Kits',
        source: 'codefling',
        updateAvailable: false,
        url: 'https://codefling.com/plugins/Kits.cs',
        failed: false,
      },
    ]);
    const asked = (await sites.send({ op: 'requests' })).requests.map((r) => r.target);
    assert.ok(asked.includes('/plugins/admin-radar.json'), asked.join('\n'));
    assert.ok(asked.includes('/db/?category=all&filename=Kits.cs'), asked.join('\n'));

    // Within 30 minutes the same check asks no site again.
    const again = await api('plugin_updates', { plugins: queries });
    assert.deepEqual(again, checked);
    assert.equal((await sites.send({ op: 'requests' })).requests.length, asked.length);
  });
});
