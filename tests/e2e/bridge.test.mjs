// The page's bridge to the program: window.brimvaleDesktop's invoke, listen and openExternal.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';

describe('bridge', { timeout: 60_000 }, () => {
  let dirs;
  let app;

  before(async () => {
    dirs = await makeProfileDirs();
    app = await startApp({ dirs });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
  });

  const call = (command, args) => invoke(app.page, command, args);

  test('the bridge exists before page scripts and cannot be replaced', async () => {
    const shape = await app.page.evaluate(() => {
      const d = window.brimvaleDesktop;
      window.brimvaleDesktop = null;
      return [typeof d.invoke, typeof d.listen, typeof d.openExternal, window.brimvaleDesktop === d];
    });
    assert.deepEqual(shape, ['function', 'function', 'function', true]);
  });

  test('local commands answer with values and the binding texts', async () => {
    const status = { connected: true, server: 'Main', players: 3 };
    assert.deepEqual(await call('desktop_status', { status }), { ok: true, value: null });
    const cases = [
      ['nope', {}, 'Command nope not found'],
      ['desktop_status', {}, 'invalid args `status` for command `desktop_status`: command desktop_status missing required key status'],
      ['desktop_status', { status: { connected: true, players: 1.5 } }, 'invalid args `status` for command `desktop_status`: '],
      ['desktop_settings', { settings: { closeToTray: true, minimizeToTray: false, keepAwake: true } }, 'invalid args `settings` for command `desktop_settings`: '],
    ];
    for (const [command, args, text] of cases) {
      const r = await call(command, args);
      assert.equal(r.ok, false, command);
      assert.ok(r.error.startsWith(text), `${command}: ${r.error}`);
    }
  });

  test('arguments that cannot be written as JSON reject instead of throwing', async () => {
    const outcome = await app.page.evaluate(() => {
      const cycle = {};
      cycle.self = cycle;
      let promise;
      try {
        promise = window.brimvaleDesktop.invoke('desktop_status', cycle);
      } catch (e) {
        return 'threw';
      }
      return promise.then(
        () => 'resolved',
        (e) => (typeof e === 'string' && e.length > 0 ? 'rejected with text' : `rejected with ${typeof e}`),
      );
    });
    assert.equal(outcome, 'rejected with text');
  });

  test('a hundred calls in flight each settle once, in any order', async () => {
    const results = await app.page.evaluate(async () => {
      const calls = [];
      for (let i = 0; i < 100; i++) {
        const command = i % 2 ? 'desktop_status' : `missing_${i}`;
        const args = { status: { connected: false } };
        calls.push(window.brimvaleDesktop.invoke(command, args).then(() => 'ok', (e) => String(e)));
      }
      return Promise.all(calls);
    });
    assert.equal(results.length, 100);
    results.forEach((r, i) => assert.equal(r, i % 2 ? 'ok' : `Command missing_${i} not found`));
  });

  test('openExternal refuses what is not on the allow list', async () => {
    for (const url of ['http://steamcommunity.com/', 'file:///etc/passwd', 'https://evil.example/']) {
      const r = await app.page.evaluate(
        (u) => window.brimvaleDesktop.openExternal(u).then(() => 'opened', (e) => String(e)),
        url,
      );
      assert.notEqual(r, 'opened', url);
    }
  });

  test('listen returns an unlisten function; after a reload the bridge works again', async () => {
    const kind = await app.page.evaluate(async () => typeof (await window.brimvaleDesktop.listen('x', () => {})));
    assert.equal(kind, 'function');
    await app.page.reload({ waitUntil: 'load' });
    assert.deepEqual(await call('desktop_hide', {}), { ok: true, value: null });
  });
});
