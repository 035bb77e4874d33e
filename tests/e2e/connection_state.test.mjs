// The window's connection state after a save lets the connection go (also when the save forgets the
// password), after auto reconnect is switched off while reconnecting, and with a server list that
// cannot be read.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeServer } from './fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

const PASSWORD = 'right';
const CHANGED = 'The saved server changed, so its connection was closed.';

describe('connection state in the window', { timeout: 180_000 }, () => {
  let dirs;
  let app;
  let fake;
  let profile;
  const page = () => app.page;
  const { pillState, waitFor, waitForPill, waitForRow, setField } = pageHelpers(() => app);
  const api = (cmd, args, server = null) => invoke(page(), 'api_invoke', { cmd, args, server });

  before(async () => {
    fake = await startFakeServer(['--password', PASSWORD, '--framework', 'oxide']);
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin' } });
    const saved = await api('profile_save', { name: 'Fake', host: '127.0.0.1', port: fake.port, password: PASSWORD });
    assert.equal(saved.ok, true, saved.error);
    profile = saved.value;
    await page().reload({ waitUntil: 'load' });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
  });

  const connect = async () => {
    await page().waitForSelector(`${$('server-card-connect')}:not([disabled])`);
    await page().click($('server-card-connect'));
    await waitForPill('connected');
  };

  test('saving the connected server with its password again lets the connection go and reconnects', async () => {
    await connect();
    await page().click($('server-card-edit'));
    await setField('server-form-password', PASSWORD);
    await page().click($('server-form-save'));

    // The window hears of it as of a drop, and reconnects with the saved details.
    await waitForRow('system', CHANGED);
    await waitForPill('connected', 10_000);
    assert.equal(await page().$eval($('connection-card'), (el) => el.dataset.state), 'connected');
    assert.equal(dirs.readLog().includes('Connection dropped'), false, dirs.readLog());
    // Two sessions: the one let go and the one the reconnect opened.
    assert.equal((await fake.send({ op: 'stats' })).sessions, 2);
  });

  test('"Save & connect" on the connected server goes straight to its own connect', async () => {
    await waitForPill('connected');
    await page().evaluate(() => {
      const pill = document.querySelector('[data-testid="status-pill"]');
      window.pillStates = [];
      new MutationObserver(() => window.pillStates.push(pill.dataset.state)).observe(pill, { attributes: true });
    });
    await page().click($('server-card-edit'));
    await setField('server-form-password', PASSWORD);
    await page().click($('server-form-save-connect'));
    await waitFor(() => window.pillStates.includes('connecting') && document.querySelector('[data-testid="status-pill"]').dataset.state === 'connected');
    // The old connection let go shows its line, but the window never counts it as lost.
    await waitForRow('system', CHANGED);
    assert.deepEqual(await page().evaluate(() => window.pillStates), ['connecting', 'connected']);
  });

  test('switching auto reconnect off while reconnecting ends it with the last error shown', async () => {
    await fake.send({ op: 'mode', mode: 'status', status: 503 });
    await fake.send({ op: 'close', code: 1000, reason: 'bye' });
    await waitForPill('reconnecting');
    await page().$eval($('auto-reconnect'), (el) => el.click());
    await waitForPill('disconnected');
    assert.deepEqual(await pillState(), { state: 'disconnected', text: 'Offline' });
    assert.equal(await page().$($('reconnect-countdown')), null);
    await page().waitForSelector($('connection-error'), { timeout: 30_000 });
    const error = await page().$eval($('connection-error'), (el) => el.textContent);
    assert.match(error, /^Server closed the connection: bye|^Could not connect: /);
    await page().$eval($('auto-reconnect'), (el) => el.click());
    await fake.send({ op: 'mode', mode: 'normal' });
  });

  test('a save that forgets the password ends reconnecting at once, saying to enter it; entering it connects', async () => {
    await connect();
    await page().click($('rail-stats'));
    await page().click($('server-card-edit'));
    await page().click($('server-form-remember'));
    await page().click($('server-form-save'));

    // The one try finds no password: no plan of further tries, and the header says what to do.
    const said = 'Could not connect to Fake: No password is saved for this server. Pick the server and enter its password to connect.';
    await waitFor((t) => document.querySelector('[data-testid="header-notice"]')?.textContent === t, said);
    assert.deepEqual(await pillState(), { state: 'disconnected', text: 'Offline' });
    assert.equal(await page().$($('reconnect-countdown')), null);
    assert.equal(await page().$eval('.page-message', (el) => el.textContent), said);
    await page().click($('rail-console'));
    await waitForRow('error', 'Stopped reconnecting: no password is saved for this server. Pick the server and enter its password to connect.');

    // As it says: the server, its password, connected.
    await page().click(`[title="Connect to Fake"]`);
    await setField('server-card-password', PASSWORD);
    await page().click($('server-card-password-connect'));
    await waitForPill('connected');
  });

  test('a server list that cannot be read shows its error above the add form', async () => {
    const db = path.join(dirs.dataDir, 'fenmark.db');
    execFileSync('sqlite3', [db, `UPDATE servers SET last_used = 'not a time' WHERE id = ${profile.id}`]);
    await page().reload({ waitUntil: 'load' });
    await waitFor(() => document.querySelector('[data-testid="server-form"]') !== null);
    const error = await page().$eval($('connection-error'), (el) => el.textContent);
    assert.match(error, /^Could not access saved servers: /);
    // The error stands above the form.
    const above = await page().evaluate(
      () =>
        document.querySelector('[data-testid="connection-error"]').compareDocumentPosition(document.querySelector('[data-testid="server-form"]')) &
        Node.DOCUMENT_POSITION_FOLLOWING,
    );
    assert.ok(above);
  });
});
