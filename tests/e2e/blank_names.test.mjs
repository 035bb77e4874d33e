// A player whose name shows nothing (white space only, or characters that draw nothing such as the
// Hangul filler) is named by the Steam ID wherever the window names a player: the kick dialog, the
// Give list, its button and notice, the command palette, the players table and chat lines.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeServer } from './fake_rcon.mjs';
import { makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

const ANN = '76561199000000001';
const BLANK = '76561199000000002';
// An em space, a blank, an ideographic space and a no-break space.
const BLANK_NAME = '\u2003 \u3000\u00a0';
// The Hangul filler: not white space, and draws nothing.
const FILLER = '76561199000000003';
const FILLER_NAME = '\u3164';

const player = (steamId, name) => ({
  SteamID: steamId,
  OwnerSteamID: '0',
  DisplayName: name,
  Ping: 40,
  Address: '203.0.113.9:50000',
  ConnectedSeconds: 300,
  VoiationLevel: 0,
  CurrentLevel: 0,
  UnspentXp: 0,
  Health: 80,
});

describe('a player named only by white space', { timeout: 120_000 }, () => {
  let dirs;
  let app;
  let fake;
  const page = () => app.page;
  const { waitFor, saveAndConnect, clickInRow, rows, waitForRow } = pageHelpers(() => app);
  const notice = () => page().$eval($('header-notice'), (el) => el.textContent);
  const sent = async () => (await fake.send({ op: 'requests' })).requests.map((r) => r.message);

  before(async () => {
    fake = await startFakeServer(['--password', 'right']);
    const list = JSON.stringify([player(ANN, 'Ann'), player(BLANK, BLANK_NAME)], null, 2);
    await fake.send({ op: 'reply', command: 'playerlist', message: list });
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin' } });
    await waitFor(() => document.querySelector('[data-testid="server-form"]') !== null);
    await saveAndConnect({ name: 'Fake', host: '127.0.0.1', port: fake.port, password: 'right' });
    await page().click($('rail-players'));
    await waitFor(() => document.querySelectorAll('[data-testid="players-online"] [data-testid="player-row"]').length === 2);
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
  });

  // Clicks the button `label` in the online row of the player with this Steam ID.

  test('the kick dialog and its notice name the Steam ID', async () => {
    await clickInRow('players-online', BLANK, 'Kick');
    await page().waitForSelector($('action-dialog'));
    assert.equal(await page().$eval(`${$('action-dialog')} h2`, (el) => el.textContent), `Kick ${BLANK}?`);
    await page().type($('action-reason'), 'AFK');
    await page().click($('action-confirm'));
    await waitFor(() => document.querySelector('[data-testid="action-dialog"]') === null);
    assert.equal(await notice(), `Kicked ${BLANK}: AFK · Server: Kicked the player`);
    assert.ok((await sent()).includes(`kick ${BLANK} "AFK"`));
  });

  test('the Give list, its button and its notice name the Steam ID', async () => {
    await clickInRow('players-online', BLANK, 'Give');
    await waitFor(() => !document.querySelector('section.page-give').hidden);
    const options = await page().$$eval(`${$('give-player')} option`, (els) => els.map((el) => [el.value, el.textContent]));
    assert.deepEqual(options, [
      [BLANK, BLANK],
      [ANN, 'Ann'],
    ]);
    assert.equal(await page().$eval($('give-player'), (el) => el.value), BLANK);
    assert.equal(await page().$eval($('give-submit'), (el) => el.textContent), `Give 1,000 to ${BLANK}`);
    await page().click($('give-submit'));
    await waitFor((text) => document.querySelector('[data-testid="header-notice"]')?.textContent === text, `Gave 1,000 × Wood to ${BLANK} · Server: Gave the items`);
  });

  test('the command palette names the Steam ID and hands the name on unchanged', async () => {
    // What has the focus before the palette opens gets it back when the dialog it opened closes.
    await page().$eval($('give-amount'), (el) => {
      window.opener_ = el;
      el.focus();
    });
    await page().keyboard.down('Control');
    await page().keyboard.press('k');
    await page().keyboard.up('Control');
    await page().waitForSelector($('palette-input'));
    await page().type($('palette-input'), BLANK);
    const options = await page().$$eval('[data-testid="palette"] [role="option"]', (els) => els.map((el) => el.textContent));
    assert.deepEqual(options, [`Kick ${BLANK}Online`, `Give items to ${BLANK}Online`, `Ban ${BLANK}Online`]);
    await page().keyboard.press('Enter');
    await page().waitForSelector($('action-dialog'));
    assert.equal(await page().$eval(`${$('action-dialog')} h2`, (el) => el.textContent), `Kick ${BLANK}?`);
    assert.equal(await page().evaluate(() => document.activeElement?.dataset.testid), 'action-reason');
    await page().keyboard.press('Escape');
    await waitFor(() => document.querySelector('[data-testid="action-dialog"]') === null);
    assert.equal(await page().evaluate(() => document.activeElement === window.opener_), true, await page().evaluate(() => document.activeElement?.outerHTML.slice(0, 120)));
  });

  test('a Hangul filler name reads as the Steam ID in the players table and the kick dialog', async () => {
    const list = JSON.stringify([player(ANN, 'Ann'), player(BLANK, BLANK_NAME), player(FILLER, FILLER_NAME)]);
    await fake.send({ op: 'reply', command: 'playerlist', message: list });
    await page().click($('rail-players'));
    // The next poll of the players brings the new one.
    await waitFor(() => document.querySelectorAll('[data-testid="players-online"] [data-testid="player-row"]').length === 3, undefined, 30_000);
    const names = await page().$$eval(`${$('players-online')} .vt-row`, (rows) =>
      Object.fromEntries(rows.map((r) => [r.querySelector('[data-testid="steam-id"]').textContent, r.querySelector('.player-name-text')?.textContent])),
    );
    assert.deepEqual(names, { [ANN]: 'Ann', [BLANK]: BLANK, [FILLER]: FILLER });

    await clickInRow('players-online', FILLER, 'Kick');
    await page().waitForSelector($('action-dialog'));
    assert.equal(await page().$eval(`${$('action-dialog')} h2`, (el) => el.textContent), `Kick ${FILLER}?`);
    await page().type($('action-reason'), 'AFK');
    await page().click($('action-confirm'));
    await waitFor(() => document.querySelector('[data-testid="action-dialog"]') === null);
    assert.ok((await sent()).includes(`kick ${FILLER} "AFK"`));
  });

  test('a chat line from a speaker whose name shows nothing names the Steam ID', async () => {
    await page().click($('rail-console'));
    await fake.send({ op: 'chat', message: 'hello from nobody', username: FILLER_NAME, userId: FILLER });
    await fake.send({ op: 'chat', message: 'hello from no name', username: '', userId: BLANK });
    await fake.send({ op: 'chat', message: 'hello from Ann', username: 'Ann', userId: ANN });
    await waitForRow('chat', 'hello from Ann');
    const chat = (await rows()).filter((r) => r.kind === 'chat').map((r) => r.text.replace(/^\d\d:\d\d:\d\d/, ''));
    assert.deepEqual(chat, [`${FILLER}: hello from nobody`, `${BLANK}: hello from no name`, 'Ann: hello from Ann']);
  });
});
