// The Plugins page in the real window, against the fake game server's Oxide and the fake plugin sites.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakePluginSites } from './fake_plugin_sites.mjs';
import { startFakeServer } from './fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

describe('plugins page', { timeout: 180_000 }, () => {
  let dirs;
  let app;
  let fake;
  let sites;
  const page = () => app.page;

  before(async () => {
    fake = await startFakeServer(['--password', 'right', '--framework', 'oxide']);
    sites = await startFakePluginSites();
    dirs = await makeProfileDirs();
    const base = `${sites.origin}/`;
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin', BRIMVALE_UMOD_BASE: base, BRIMVALE_CODEFLING_BASE: base } });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
    sites?.stop();
  });

  const { waitFor, waitForPill } = pageHelpers(() => app);
  const inRow = (name, id) => `[data-testid="plugin-row"][data-name="${name}"] ${$(id)}`;
  const rows = () =>
    page().$$eval($('plugin-row'), (els) =>
      els.map((el) => ({
        name: el.dataset.name,
        status: el.dataset.status,
        cells: [...el.querySelectorAll('td')].map((td) => td.textContent.trim()),
      })),
    );
  const waitForNotice = async (text) => {
    try {
      await page().waitForFunction((t) => document.querySelector('[data-testid="header-notice"]')?.textContent === t, { timeout: 15_000, polling: 50 }, text);
    } catch (e) {
      const shown = await page().$eval($('header-notice'), (el) => el.textContent).catch(() => 'none');
      throw new Error(`${e.message}: the notice reads ${JSON.stringify(shown)}`);
    }
  };
  const sentTo = async (word) => (await fake.send({ op: 'requests' })).requests.map((r) => r.message).filter((m) => m.includes(word));
  const disabled = (id) => page().$eval($(id), (el) => el.disabled);

  test('before any connection the page says why there is nothing to manage', async () => {
    await page().click($('rail-plugins'));
    await waitFor(() => document.querySelector('[data-testid="plugins-message"]')?.textContent === 'Connect to a server to manage its plugins.');
    for (const id of ['plugins-refresh', 'plugins-check', 'plugins-reload-all']) assert.equal(await disabled(id), true, id);
  });

  test("connecting with the page open lists the server's plugins", async () => {
    const saved = await invoke(page(), 'api_invoke', {
      cmd: 'profile_save',
      args: { name: 'Fake', host: '127.0.0.1', port: fake.port, password: 'right' },
      server: null,
    });
    assert.equal(saved.ok, true, saved.error);
    await page().reload({ waitUntil: 'load' });
    await page().click($('rail-plugins'));
    await waitFor(() => document.querySelector('[data-testid="server-card-connect"]') !== null);
    await page().click($('server-card-connect'));
    await waitForPill('connected');
    await waitFor(() => document.querySelectorAll('[data-testid="plugin-row"]').length === 4);
    assert.deepEqual(await rows(), [
      { name: 'AdminRadar', status: 'loaded', cells: ['Admin Radar v5.1.5AdminRadar.cs', 'Some Author', '10 ms', '0.5 MB', 'Loaded', 'ReloadUnload'] },
      { name: 'BetterChat', status: 'loaded', cells: ['Better Chat v5.2.14BetterChat.cs', 'LaserHydra', '20 ms', '1.0 MB', 'Loaded', 'ReloadUnload'] },
      { name: 'Broken.cs', status: 'failed', cells: ['Broken.csError while compiling: Broken.cs(12,4)', '', '', '', 'Error', 'Load'] },
      { name: 'Kits', status: 'unloaded', cells: ['Kits', '', '', '', 'Unloaded', 'Load'] },
    ]);
    const tabs = await page().$$eval('[data-testid^="plugins-tab-"]', (els) =>
      els.map((el) => `${el.textContent}${el.querySelector('.tab-count-alert') ? '!' : ''}`),
    );
    assert.deepEqual(tabs, ['All4', 'Loaded2', 'Not loaded2!']);
  });

  test('reloading a plugin sends its command, lists again and reports it', async () => {
    const before = (await sentTo('oxide.plugins')).length;
    await page().click(inRow('AdminRadar', 'plugin-reload'));
    await waitFor(() => document.querySelector('[data-name="AdminRadar"] [data-testid="plugin-reload"]')?.textContent === 'Working…');
    await waitForNotice('Reloaded Admin Radar · Server: Reloaded plugin Admin Radar v5.1.5 by Some Author');
    assert.deepEqual(await sentTo('reload'), ['oxide.reload AdminRadar']);
    assert.equal((await sentTo('oxide.plugins')).length, before + 1);
    assert.equal(await page().$eval(inRow('AdminRadar', 'plugin-reload'), (el) => el.disabled), false);
  });

  test('unloading asks first, then the row shows the plugin unloaded', async () => {
    await page().click(inRow('BetterChat', 'plugin-unload'));
    const ask = await page().$eval('[data-name="BetterChat"] .inline-confirm', (el) => el.textContent);
    assert.equal(ask, 'Unload Better Chat?UnloadCancel');
    assert.deepEqual(await sentTo('unload'), [], 'nothing is sent before the confirmation');
    await page().click(inRow('BetterChat', 'plugin-unload-confirm'));
    await waitForNotice('Unloaded Better Chat · Server: Unloaded plugin Better Chat v5.2.14 by LaserHydra');
    assert.deepEqual(await sentTo('unload'), ['oxide.unload BetterChat']);
    await waitFor(() => document.querySelector('[data-name="BetterChat"]')?.dataset.status === 'unloaded');
  });

  test("an unload the server refuses reads as an error with the server's words, never as done", async () => {
    // Refused in plain words: the list after it still shows the plugin loaded.
    await fake.send({ op: 'pluginRefuse', message: 'Plugin AdminRadar is not loaded (server refused)' });
    await page().click(inRow('AdminRadar', 'plugin-unload'));
    await page().click(inRow('AdminRadar', 'plugin-unload-confirm'));
    await waitForNotice('Admin Radar is still loaded · Server: Plugin AdminRadar is not loaded (server refused)');
    assert.equal(await page().$eval($('header-notice'), (el) => el.classList.contains('notice-error')), true);
    assert.equal(await page().$eval('[data-name="AdminRadar"]', (el) => el.dataset.status), 'loaded');
    // Refused with an Error reply: the action failed, in the server's words.
    await fake.send({ op: 'pluginRefuse', message: 'Plugin AdminRadar is busy', type: 'Error' });
    await page().click(inRow('AdminRadar', 'plugin-unload'));
    await page().click(inRow('AdminRadar', 'plugin-unload-confirm'));
    await waitForNotice('Could not unload Admin Radar: Plugin AdminRadar is busy');
    assert.equal(await page().$eval($('header-notice'), (el) => el.classList.contains('notice-error')), true);
    assert.deepEqual(await sentTo('unload AdminRadar'), ['oxide.unload AdminRadar', 'oxide.unload AdminRadar']);
  });

  test('a failed plugin is loaded by its own name, and its failure is reported', async () => {
    await page().click(inRow('Broken.cs', 'plugin-load'));
    await waitForNotice('Broken.cs failed: Error while compiling: Broken.cs(12,4) · Server: Plugin Broken failed to compile');
    assert.deepEqual(await sentTo('oxide.load'), ['oxide.load Broken']);
    assert.equal(await page().$eval($('header-notice'), (el) => el.classList.contains('notice-error')), true);
  });

  test('checking for updates asks about the versioned plugins and opens the Updates tab', async () => {
    await page().click($('plugins-check'));
    await waitForNotice('1 plugin update available');
    assert.equal(await page().$eval($('plugins-tab-updates'), (el) => el.getAttribute('aria-selected')), 'true');
    const shown = await rows();
    assert.deepEqual(
      shown.map((r) => [r.name, r.cells[5]]),
      [['AdminRadar', 'v5.2.0 on uMod']],
    );
    const asked = (await sites.send({ op: 'requests' })).requests.map((r) => r.target);
    assert.ok(asked.includes('/plugins/admin-radar.json'), asked.join('\n'));
    // Better Chat is unloaded now, so Oxide gives no version for it; Kits never had one.
    assert.ok(!asked.some((t) => /better-chat|Kits/i.test(t)), asked.join('\n'));
    await page().click($('plugins-tab-all'));
    const latest = await page().$$eval($('plugin-latest'), (els) => els.map((el) => [el.textContent, el.firstElementChild?.title]));
    assert.deepEqual(latest, [
      ['v5.2.0 on uMod', 'Open on uMod'],
      ['Unknown', 'Not found on uMod or Codefling'],
      ['Unknown', 'Not found on uMod or Codefling'],
      ['Unknown', 'Not found on uMod or Codefling'],
    ]);
  });

  test("leaving the server drops the list and the update results; reconnecting lists afresh", async () => {
    await page().click($('close-server'));
    await waitForPill('disconnected');
    await waitFor(() => document.querySelector('[data-testid="plugins-message"]')?.textContent === 'Connect to a server to manage its plugins.');
    await page().click($('server-card-connect'));
    await waitForPill('connected');
    await waitFor(() => document.querySelectorAll('[data-testid="plugin-row"]').length === 4);
    assert.equal(await page().$($('plugin-latest')), null);
    assert.equal(await page().$($('plugins-tab-updates')), null);
  });

  test('a reload that breaks the plugin is reported as its failure', async () => {
    // The file changed on the server: Oxide now lists the plugin by its file name, with the error.
    const error = 'Error while compiling: AdminRadar.cs(3,1)';
    await fake.send({ op: 'plugin', name: 'AdminRadar', state: 'failed', error });
    await page().click(inRow('AdminRadar', 'plugin-reload'));
    await waitForNotice(`Admin Radar failed: ${error} · Server: Plugin AdminRadar failed to compile`);
    assert.equal(await page().$eval($('header-notice'), (el) => el.classList.contains('notice-error')), true);
    await waitFor(() => document.querySelector('[data-name="AdminRadar.cs"]')?.dataset.status === 'failed');
  });

  test("a plugin whose site did not answer reads as not checked, never as up to date", async () => {
    // Both plugins are loaded again, so both have versions to look up; neither was looked up before.
    await fake.send({ op: 'plugin', name: 'BetterChat', state: 'loaded' });
    await fake.send({ op: 'plugin', name: 'Kits', state: 'loaded' });
    await page().click($('plugins-refresh'));
    await waitFor(() => document.querySelector('[data-name="Kits"]')?.dataset.status === 'loaded');
    // Better Chat is found on uMod; Kits is only on Codefling, which now answers 503.
    await sites.send({ op: 'script', path: '/db/', status: 503, body: '{}' });
    await page().click($('plugins-check'));
    await waitForNotice("Couldn't check 1 plugin: uMod or Codefling did not answer. Try again later.");
    assert.equal(await page().$eval($('header-notice'), (el) => el.classList.contains('notice-error')), true);
    const latest = Object.fromEntries(
      await page().$$eval('[data-testid="plugin-row"]', (els) =>
        els.map((el) => {
          const cell = el.querySelector('[data-testid="plugin-latest"]');
          return [el.dataset.name, [cell?.textContent, cell?.firstElementChild?.title]];
        }),
      ),
    );
    assert.deepEqual(latest.Kits, ["Couldn't check", 'uMod and Codefling could not be reached.']);
    assert.deepEqual(latest.BetterChat, ['Up to date', 'Open on uMod']);
    await page().click($('plugins-tab-updates'));
    await waitFor(() => document.querySelector('[data-testid="plugins-message"]') !== null);
    const message = await page().$eval($('plugins-message'), (el) => el.textContent);
    assert.equal(message, "Couldn't check 1 plugin: uMod or Codefling did not answer. Try again later.");
    assert.notEqual(await page().$eval($('header-notice'), (el) => el.textContent), 'All plugins are up to date');
  });

  test('a list that names a plugin twice leaves no rows behind, and a "*.cs" entry offers no action', async () => {
    const count = () => page().$$eval($('plugin-row'), (els) => els.length);
    await page().click($('plugins-tab-all'));
    await fake.send({
      op: 'plugins',
      plugins: [
        { name: 'Twice', title: 'Twice' },
        { name: 'Twice', state: 'unloaded' },
        { name: 'Other', title: 'Other' },
        { name: '*', state: 'failed', error: 'Error while compiling: *.cs(1,1)' },
      ],
    });
    await page().click($('plugins-refresh'));
    await waitFor(() => document.querySelector('[data-name="*.cs"]') !== null);
    assert.deepEqual(
      (await rows()).map((r) => [r.name, r.status, r.cells.at(-1)]),
      [
        ['*.cs', 'failed', ''],
        ['Other', 'loaded', 'ReloadUnload'],
        ['Twice', 'loaded', 'ReloadUnload'],
        ['Twice', 'unloaded', 'Load'],
      ],
    );
    assert.equal(await page().$$eval('[data-name="*.cs"] button', (els) => els.length), 0);

    // Unload asks on its own row only, not on every row of that name, and stays with that row
    // while another tab hides the rows before it.
    const lastCells = async () => (await rows()).map((r) => r.cells.at(-1));
    await page().click(inRow('Twice', 'plugin-unload'));
    assert.deepEqual(await lastCells(), ['', 'ReloadUnload', 'Unload Twice?UnloadCancel', 'Load']);
    await page().click($('plugins-tab-off'));
    await waitFor(() => document.querySelector('[data-name="Other"]') === null);
    assert.deepEqual(await lastCells(), ['', 'Load']);
    await page().click($('plugins-tab-all'));
    await waitFor(() => document.querySelector('[data-name="Other"]') !== null);
    assert.deepEqual(await lastCells(), ['', 'ReloadUnload', 'Unload Twice?UnloadCancel', 'Load']);
    await page().click($('plugin-unload-cancel'));
    assert.deepEqual(await lastCells(), ['', 'ReloadUnload', 'ReloadUnload', 'Load']);

    // The next list has none of those names: exactly its rows are shown, whatever came before.
    for (const n of [500, 3]) {
      await fake.send({ op: 'plugins', count: n });
      await page().click($('plugins-refresh'));
      // Rows left behind would keep the count from ever reaching the list's length.
      await waitFor((want) => document.querySelectorAll('[data-testid="plugin-row"]').length === want, n).catch(() => undefined);
      assert.equal(await count(), n);
      assert.equal(await page().$('[data-name="Twice"]'), null);
    }
  });
});
