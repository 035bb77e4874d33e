// The recorder card drops its refused-password warning as soon as the server is saved with a new
// password, not at its next poll 15 s later.
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { after, before, describe, test } from 'node:test';
import { startFakeServer } from './fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

const REFUSED = 'A server refused its saved RCON password, so it is paused to avoid getting banned. Edit it and enter the password again.';

describe('recorder card after a new password', { timeout: 120_000 }, () => {
  let dirs;
  let app;
  let fake;
  const page = () => app.page;
  const { waitFor, setField } = pageHelpers(() => app);
  const warning = () => page().$eval($('recorder-warning'), (el) => el.textContent).catch(() => null);

  before(async () => {
    fake = await startFakeServer(['--password', 'right']);
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin' } });
    const saved = await invoke(page(), 'api_invoke', {
      cmd: 'profile_save',
      args: { name: 'Fake', host: '127.0.0.1', port: fake.port, password: 'wrong', color: null },
      server: null,
    });
    assert.equal(saved.ok, true, saved.error);
    await page().reload({ waitUntil: 'load' });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
  });

  test('the warning goes right after the save', async () => {
    // The recorder tries the saved password within a tick; the card shows it at its next poll.
    await waitFor((text) => document.querySelector('[data-testid="recorder-warning"]')?.textContent === text, REFUSED, 45_000);
    // The poll that showed the warning came just before this; the card's next one comes 15 s after
    // it. A warning gone within 10 s of now went with the save, however long the steps below take
    // on a loaded machine.
    const shownAt = performance.now();
    await page().click('[aria-label="Edit Fake"]');
    await page().waitForSelector($('server-form'));
    await setField('server-form-password', 'right');
    await page().click($('server-form-save'));
    const left = Math.max(1, 10_000 - (performance.now() - shownAt));
    await waitFor(() => document.querySelector('[data-testid="recorder-warning"]') === null, undefined, left).catch(async (e) => {
      throw new Error(`${e.message}: the card still says ${JSON.stringify(await warning())}`);
    });
    assert.equal(await page().$($('server-form')), null, 'the form closed after its save');
  });
});
