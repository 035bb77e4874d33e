// The UI shell, console and server sidebar in the real window, against the fake game server program.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeServer } from './fake_rcon.mjs';
import { makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

const PASSWORD = 'right';

describe('ui shell, console and sidebar', { timeout: 180_000 }, () => {
  let dirs;
  let app;
  let fake;
  const page = () => app.page;

  before(async () => {
    fake = await startFakeServer(['--password', PASSWORD, '--framework', 'oxide']);
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin' } });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
  });

  const { pillState, waitFor, waitForPill, rows, waitForRow, setField, saveAndConnect } = pageHelpers(() => app);
  const disabled = (id) => page().$eval($(id), (el) => el.disabled);
  const requestsOf = async (message) => (await fake.send({ op: 'requests' })).requests.filter((r) => r.message === message);
  const typeCommand = async (command) => {
    await page().type($('console-input'), command);
    await page().keyboard.press('Enter');
  };
  // Records what the window shows of the connection each time it changes, from now on: a state
  // that lasts two seconds is seen whenever a loaded machine gets round to looking.
  const recordConnection = () =>
    page().evaluate(() => {
      window.__views = [];
      const view = () => {
        const pill = document.querySelector('[data-testid="status-pill"]');
        return {
          pill: pill?.dataset.state,
          text: pill?.textContent.trim(),
          card: document.querySelector('[data-testid="connection-card"]')?.dataset.state,
          countdown: document.querySelector('[data-testid="reconnect-countdown"]')?.textContent ?? null,
          notice: document.querySelector('[data-testid="header-notice"]')?.textContent ?? null,
        };
      };
      let last = '';
      const note = () => {
        const now = view();
        if (JSON.stringify(now) !== last) window.__views.push(now);
        last = JSON.stringify(now);
      };
      note();
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
  const recorded = () => page().evaluate(() => window.__views);
  const waitForRecordedPill = (state) => waitFor((s) => window.__views.some((v) => v.pill === s), state);

  test('a first start shows "Offline" and the form to add a server', async () => {
    await waitFor(() => document.querySelector('[data-testid="server-form"]') !== null);
    assert.deepEqual(await pillState(), { state: 'disconnected', text: 'Offline' });
    // Nothing is saved yet, so the form cannot be cancelled.
    assert.equal(await page().$($('server-form-cancel')), null);
  });

  test("the form's checks gate both buttons", async () => {
    const cases = [
      { name: 'blank host', host: '  ', port: '28016', password: 'x', save: false, connect: false, hostInvalid: true },
      { name: 'port 0', host: '127.0.0.1', port: '0', password: 'x', save: false, connect: false, portInvalid: true },
      { name: 'port above 65535', host: '127.0.0.1', port: '65536', password: 'x', save: false, connect: false, portInvalid: true },
      { name: 'empty port', host: '127.0.0.1', port: '', password: 'x', save: false, connect: false, portInvalid: true },
      { name: 'letters are dropped from the port', host: '127.0.0.1', port: '2a8b', shownPort: '28', password: 'x', save: true, connect: true },
      { name: 'no password: save only', host: 'example.org', port: '65535', password: '', save: true, connect: false },
      { name: 'valid', host: '127.0.0.1', port: '1', password: 'x', save: true, connect: true },
    ];
    for (const c of cases) {
      await setField('server-form-host', c.host);
      await setField('server-form-port', c.port);
      await setField('server-form-password', c.password);
      const state = await page().evaluate(() => {
        const q = (id) => document.querySelector(`[data-testid="${id}"]`);
        return {
          port: q('server-form-port').value,
          hostInvalid: q('server-form-host').getAttribute('aria-invalid') === 'true',
          portInvalid: q('server-form-port').getAttribute('aria-invalid') === 'true',
          save: !q('server-form-save').disabled,
          connect: !q('server-form-save-connect').disabled,
        };
      });
      assert.deepEqual(
        state,
        {
          port: c.shownPort ?? c.port,
          hostInvalid: c.hostInvalid ?? false,
          portInvalid: c.portInvalid ?? false,
          save: c.save,
          connect: c.connect,
        },
        c.name,
      );
    }
  });

  test('save and connect, then a reload connects by itself', async () => {
    await saveAndConnect({ name: 'Fake', host: '127.0.0.1', port: fake.port, password: PASSWORD });
    assert.deepEqual(await pillState(), { state: 'connected', text: 'Connected' });
    await waitFor(() => document.querySelector('[data-testid="server-form"]') === null);
    const card = await page().$eval($('connection-card'), (el) => ({ state: el.dataset.state, text: el.textContent }));
    assert.equal(card.state, 'connected');
    assert.match(card.text, new RegExp(`Connected · 127\\.0\\.0\\.1:${fake.port}`));
    assert.equal((await page().$$($('server-card'))).length, 1);

    // A reloaded page starts offline with an empty console; only its own connect writes this line.
    await page().reload({ waitUntil: 'load' });
    await waitForPill('connected');
    await waitForRow('system', 'Connected to Fake (Oxide');
    await page().click($('rail-console'));
    await waitFor(() => !document.querySelector('[data-testid="console-input"]')?.disabled);
  });

  test('a console command and its reply', async () => {
    await fake.send({ op: 'reply', command: 'say.hi', message: 'hello back\n' });
    await typeCommand('say.hi');
    await waitForRow('reply', 'hello back');
    const tail = (await rows()).slice(-2);
    assert.equal(tail[0].kind, 'command');
    assert.ok(tail[0].text.endsWith('›say.hi'), tail[0].text);
    assert.equal(await page().$eval($('console-input'), (el) => el.value), '');
  });

  test('a dangerous command waits for "Send anyway"', async () => {
    await fake.send({ op: 'reply', command: 'quit', message: 'bye' });
    await typeCommand('quit');
    await waitFor(() => document.querySelector('[data-testid="console-confirm"]') !== null);
    const bar = await page().$eval($('console-confirm'), (el) => el.textContent);
    assert.match(bar, /^Send quit\? This shuts the server down\. Players are kicked and it stays off until restarted\./);
    assert.deepEqual(await requestsOf('quit'), [], 'nothing goes out before the confirmation');

    // Cancel keeps it unsent and in the input; the second time "Send anyway" sends it once.
    await page().click($('console-confirm-cancel'));
    assert.equal(await page().$($('console-confirm')), null);
    assert.equal(await page().$eval($('console-input'), (el) => el.value), 'quit');
    await page().focus($('console-input'));
    await page().keyboard.press('Enter');
    await page().waitForSelector($('console-send-anyway'));
    await page().click($('console-send-anyway'));
    await waitForRow('reply', 'bye');
    assert.equal((await requestsOf('quit')).length, 1);
    assert.equal(await page().$($('console-confirm')), null);
  });

  test('pushed lines with markup appear as literal text', async () => {
    const evil = '<img src=x onerror="window.__injected=1"><b data-x="1">bold</b><script>window.__injected=2</script>';
    await fake.send({ op: 'push', message: evil });
    await waitFor((t) => [...document.querySelectorAll('[data-testid="console-row"]')].some((el) => el.textContent.endsWith(t)), evil);
    const found = await page().evaluate(() => {
      const log = document.querySelector('[data-testid="console-log"]');
      return {
        elements: log.querySelectorAll('img, b, script, [data-x]').length,
        injected: window.__injected ?? null,
      };
    });
    assert.deepEqual(found, { elements: 0, injected: null });
  });

  test('a burst of 2,500 lines leaves the last 2,000 rows', async () => {
    // Five bursts of 500, each waited for, so the lines of each part arrive before the next is sent.
    for (let part = 1; part <= 5; part++) {
      await fake.send({ op: 'burst', count: 500, message: `burst ${part} line {n}.` });
      await waitFor(
        (t) => [...document.querySelectorAll('[data-testid="console-row"]')].some((el) => el.textContent.endsWith(t)),
        `burst ${part} line 500.`,
        20_000,
      );
    }
    const all = await rows();
    assert.equal(all.length, 2000);
    assert.ok(all[0].text.endsWith('burst 2 line 1.'), all[0].text);
    assert.ok(all.at(-1).text.endsWith('burst 5 line 500.'), all.at(-1).text);
    // The lines cross to the page in batches: each one arrives, once, in the order sent.
    const want = [];
    for (let part = 2; part <= 5; part++) for (let n = 1; n <= 500; n++) want.push(`burst ${part} line ${n}.`);
    const wrong = all.findIndex((row, i) => !row.text.endsWith(want[i]));
    assert.equal(wrong, -1, wrong < 0 ? '' : `row ${wrong}: ${all[wrong].text}, expected ${want[wrong]}`);
  });

  test('the reconnect plan after the server closes the connection', async () => {
    await recordConnection();
    await fake.send({ op: 'close', code: 1000, reason: 'bye' });
    await waitForRecordedPill('reconnecting');
    // The server is still listening, so the first try (after 2 s) gets back in.
    await waitForPill('connected');
    const views = await recorded();
    const planned = views.find((v) => v.pill === 'reconnecting' && v.countdown !== null);
    assert.ok(planned, JSON.stringify(views));
    assert.match(planned.countdown, /^Reconnecting in [0-2]s · try 1 of 20$/);
    assert.equal(planned.card, 'reconnecting');
    assert.equal(planned.text, 'Reconnecting');
    assert.equal(await page().$eval($('connection-card'), (el) => el.dataset.state), 'connected');
  });

  test('a refused password stops reconnecting, and the header says so on a page without the console', async () => {
    await page().click($('rail-give'));
    await recordConnection();
    await fake.send({ op: 'password', value: 'changed' });
    await fake.send({ op: 'close', code: 1000, reason: 'bye' });
    // The one try comes 2 s after the close: seen in the record, whenever the test looks.
    await waitForRecordedPill('reconnecting');
    await waitForPill('disconnected');
    assert.equal(await page().$($('reconnect-countdown')), null);
    const error = await page().$eval($('connection-error'), (el) => el.textContent);
    assert.match(error, /RCON password/);
    assert.deepEqual(await pillState(), { state: 'disconnected', text: 'Offline' });
    // The program stopped trying: the same notice as for a connect the user started, once, and
    // none while it was still trying.
    const said = `Could not connect to Fake: ${error}`;
    await waitFor((t) => window.__views.some((v) => v.notice === t), said);
    const views = await recorded();
    const notices = views.map((v) => v.notice).filter((n, i, all) => n !== null && n !== all[i - 1]);
    assert.deepEqual(notices, [said]);
    assert.ok(!views.some((v) => v.pill === 'reconnecting' && v.notice !== null), JSON.stringify(views));
    await page().click($('rail-console'));
    await waitForRow('error', 'Stopped reconnecting: the server refused the password.');
  });
});
