// The Players and Give items pages in the real window, against the fake game server and the fake
// Steam Web API: lists, Steam facts, copying, kick, ban, unban and give with the exact lines sent.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { startFakeServer } from './fake_rcon.mjs';
import { startFakeSteam } from './fake_steam.mjs';
import { ensureDisplay, invoke, makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

const PASSWORD = 'right';
const KEY = '0123456789abcdef0123456789ABCDEF';
// The fake server's players: Steam IDs from 76561199000000001 up, these names in turn.
const steamId = (i) => (76561199000000001n + BigInt(i)).toString();
const NAMES = ['Ann "the Axe"', '<b>Bo</b> & <script>alert(1)</script>', 'Zoë 🦀', '𝔘𝔫𝔦 \\ back\\slash'];

describe('players and give items pages', { timeout: 240_000 }, () => {
  let dirs;
  let app;
  let fake;
  let steam;
  const page = () => app.page;
  const { waitFor, setField, saveAndConnect, clickInRow } = pageHelpers(() => app);

  before(async () => {
    fake = await startFakeServer(['--password', PASSWORD]);
    await fake.send({ op: 'players', count: 4 });
    steam = await startFakeSteam();
    await steam.send({ op: 'keys', keys: [KEY] });
    const now = Math.floor(Date.now() / 1000);
    await steam.send({ op: 'account', steamId: steamId(0), vacBans: 2, daysSinceLastBan: 40, rustMinutes: 1234 * 60 });
    await steam.send({ op: 'account', steamId: steamId(1), created: now - 10 * 86_400 });
    await steam.send({ op: 'account', steamId: steamId(2) });
    await steam.send({ op: 'account', steamId: steamId(3), visibility: 1, rustMinutes: null });
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin', BRIMVALE_STEAM_API_BASE: steam.origin } });
    const saved = await invoke(page(), 'api_invoke', { cmd: 'steam_key_save', args: { key: KEY }, server: null });
    assert.equal(saved.ok, true, saved.error);

    await waitFor(() => document.querySelector('[data-testid="server-form"]') !== null);
    await saveAndConnect({ name: 'Fake', host: '127.0.0.1', port: fake.port, password: PASSWORD });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
    steam?.stop();
  });

  const POLLS = new Set(['playerlist', 'serverinfo', 'bans']);
  // Lines the fake server received, without the page's polls.
  const sent = async () => (await fake.send({ op: 'requests' })).requests.map((r) => r.message).filter((m) => !POLLS.has(m));
  const waitForSent = async (line) => {
    for (let i = 0; i < 200; i++) {
      if ((await sent()).includes(line)) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.fail(`the fake server never received ${line}\nit got: ${(await sent()).slice(-8).join('\n')}`);
  };
  // Rows of a table as [name text, Steam ID text], in their order on screen.
  const tableRows = (id) =>
    page().$$eval(`${$(id)} .vt-row`, (rows) =>
      rows
        .map((r) => ({ top: r.getBoundingClientRect().top, name: r.querySelector('.player-name')?.textContent, id: r.querySelector('[data-testid="steam-id"]')?.textContent }))
        .sort((a, b) => a.top - b.top)
        .map((r) => [r.name, r.id]),
    );
  // Clicks the button `label` in the row of the player with this Steam ID.
  const notice = () => page().$eval($('header-notice'), (el) => el.textContent);
  const dialogText = () => page().$eval($('action-dialog'), (el) => ({ title: el.querySelector('h2').textContent, text: el.textContent }));
  const dialogGone = () => waitFor(() => document.querySelector('[data-testid="action-dialog"]') === null);

  test('the Online tab shows names with markup as text, and Steam facts from the Steam Web API', async () => {
    await page().click($('rail-players'));
    await waitFor(() => document.querySelectorAll('[data-testid="players-online"] [data-testid="player-row"]').length === 4);
    const rows = await tableRows('players-online');
    assert.deepEqual(
      rows.map(([, id]) => id),
      [1, 0, 3, 2].map(steamId),
      'sorted by name in the locale: "<" before letters, mathematical letters after z',
    );
    assert.deepEqual(
      rows.map(([name]) => name),
      [NAMES[1], NAMES[0], NAMES[3], NAMES[2]],
    );
    assert.equal(await page().$$eval(`${$('players-online')} b, ${$('players-online')} script`, (els) => els.length), 0);
    assert.equal(await page().$eval($('players-tab-online'), (el) => el.textContent), 'Online4');

    await waitFor(() => document.querySelectorAll('[data-testid="steam-facts"]').length === 4);
    const facts = await page().$$eval(`${$('players-online')} .vt-row`, (rows) =>
      Object.fromEntries(
        rows.map((r) => [
          r.querySelector('[data-testid="steam-id"]').textContent,
          [...r.querySelectorAll('.steam-badge')].map((b) => (b.title ? `${b.textContent} [${b.title}]` : b.textContent)),
        ]),
      ),
    );
    assert.deepEqual(facts[steamId(0)].slice(0, 2), ['VAC ban ×2 [Last ban 40 days ago]', '1,234 h in Rust [Lifetime hours in Rust on Steam]']);
    assert.deepEqual(facts[steamId(1)].slice(0, 2), ['New account', '1 h in Rust [Lifetime hours in Rust on Steam]']);
    assert.ok(facts[steamId(3)].includes('Private profile'), facts[steamId(3)].join());
    const { requests } = await steam.send({ op: 'requests' });
    assert.deepEqual(
      requests.filter((r) => r.endpoint === 'summaries').map((r) => r.ids),
      [[0, 1, 2, 3].map(steamId)],
      'one look-up of the online players',
    );
  });

  test('a Steam ID is copied to the system clipboard; the page cannot read it back', async () => {
    await clickInRow('players-online', steamId(2), steamId(2));
    await waitFor((id) => [...document.querySelectorAll('[data-testid="steam-id"]')].some((b) => b.textContent === 'Copied!'), steamId(2));
    const display = await ensureDisplay();
    const copied = execFileSync('xclip', ['-display', display, '-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 30_000 });
    assert.equal(copied, steamId(2));
    const read = await page().evaluate(() => navigator.clipboard.readText().then(() => 'read', (e) => e.name));
    assert.equal(read, 'NotAllowedError');
    await waitFor(() => ![...document.querySelectorAll('[data-testid="steam-id"]')].some((b) => b.textContent === 'Copied!'));
  });

  test('kick with a reason holding quotes sends exactly one kick line', async () => {
    await clickInRow('players-online', steamId(0), 'Kick');
    assert.equal((await dialogText()).title, 'Kick Ann "the Axe"?');
    assert.equal(await page().$eval($('action-confirm'), (el) => el.disabled), true);
    assert.equal(await page().evaluate(() => document.activeElement?.dataset.testid), 'action-reason');
    await page().type($('action-reason'), ' be "nice" ');
    await page().click($('action-confirm'));
    await dialogGone();
    await waitForSent(`kick ${steamId(0)} "be nice"`);
    assert.deepEqual((await sent()).filter((l) => l.startsWith('kick ')), [`kick ${steamId(0)} "be nice"`]);
    assert.equal(await notice(), 'Kicked Ann "the Axe": be "nice" · Server: Kicked the player');
  });

  test('ban an online player with a reason chip, then unban from the Banned tab', async () => {
    await clickInRow('players-online', steamId(1), 'Ban');
    const ban = await dialogText();
    assert.equal(ban.title, `Ban ${NAMES[1]}?`);
    assert.ok(ban.text.includes('This is a permanent ban. You can lift it later from the Banned tab.'));
    assert.ok(!ban.text.includes('offline'));
    await page().$$eval(`${$('action-dialog')} .chip`, (chips) => chips.find((c) => c.textContent === 'Cheating').click());
    assert.equal(await page().$eval($('action-reason'), (el) => el.value), 'Cheating');
    await page().click($('action-confirm'));
    await dialogGone();
    await waitForSent(`kick ${steamId(1)} "Banned: Cheating"`);
    const lines = await sent();
    assert.equal(lines.at(-2), `banid ${steamId(1)} "<b>Bo</b> & <script>alert(1)</script>" "Cheating"`);
    assert.equal(await notice(), `Banned ${NAMES[1]}: Cheating · Server: Banned the player`);

    await page().click($('players-tab-banned'));
    await waitFor(() => document.querySelectorAll('[data-testid="players-banned"] [data-testid="player-row"]').length === 3);
    const bans = await page().$$eval(`${$('players-banned')} .vt-row`, (rows) => rows.map((r) => r.textContent));
    // A ban without a name reads "Unknown" on the name line, above the Steam ID button.
    assert.ok(bans.some((t) => t.startsWith(`Unknown${steamId(3)}`) && t.includes('No reason given') && t.includes('Never')), bans.join('\n'));
    assert.ok(bans.some((t) => t.includes('aimbot <script>')), bans.join('\n'));
    await clickInRow('players-banned', steamId(2), 'Unban');
    const unban = await dialogText();
    assert.equal(unban.title, 'Unban Zoë 🦀?');
    assert.ok(unban.text.includes('They will be able to join the server again.'));
    assert.equal(await page().$(`${$('action-dialog')} ${$('action-reason')}`), null);
    await page().click($('action-confirm'));
    await dialogGone();
    await waitForSent(`unban ${steamId(2)}`);
    assert.equal(await notice(), 'Unbanned Zoë 🦀 · Server: Unbanned the player');
  });

  test('Escape closes the dialog without sending anything', async () => {
    await page().click($('players-tab-online'));
    const before = (await sent()).length;
    await clickInRow('players-online', steamId(3), 'Kick');
    await page().keyboard.press('Escape');
    await dialogGone();
    assert.deepEqual((await sent()).slice(before), []);
  });

  test('give an item from a player row, then by double-click', async () => {
    await clickInRow('players-online', steamId(2), 'Give');
    await waitFor(() => !document.querySelector('section.page-give').hidden);
    assert.equal(await page().$eval($('give-player'), (el) => el.value), steamId(2));
    await page().type($('give-search'), 'ak');
    await waitFor(() => document.querySelector('[data-testid="item-tile"]')?.dataset.shortname !== 'wood');
    const top = await page().$$eval($('item-tile'), (tiles) => tiles.slice(0, 5).map((t) => t.dataset.shortname));
    assert.ok(top.includes('rifle.ak'), top.join());
    await page().click(`${$('item-tile')}[data-shortname="rifle.ak"]`);
    await setField('give-amount', '2x');
    assert.equal(await page().$eval($('give-amount'), (el) => el.value), '2');
    assert.equal(await page().$eval($('give-submit'), (el) => el.textContent), 'Give 2 to Zoë 🦀');
    await page().click($('give-submit'));
    await waitForSent(`inventory.giveto ${steamId(2)} "rifle.ak" 2`);
    await waitFor(() => document.querySelector('[data-testid="header-notice"]')?.textContent === 'Gave 2 × Assault Rifle to Zoë 🦀 · Server: Gave the items');
    assert.ok(await page().$($('give-tab-recent')));

    await setField('give-search', 'wood');
    await setField('give-amount', '0');
    assert.equal(await page().$eval($('give-submit'), (el) => el.disabled), true);
    await setField('give-amount', '1000');
    await page().click(`${$('item-tile')}[data-shortname="wood"]`, { count: 2 });
    await waitForSent(`inventory.giveto ${steamId(2)} "wood" 1000`);
  });

  test("a give or kick the server refuses shows the server's words as its failure", async () => {
    // The Give page still has Zoë and wood from the test before.
    const give = `inventory.giveto ${steamId(2)} "wood" 7`;
    await fake.send({ op: 'reply', command: give, message: 'Could not find the player', type: 'Error' });
    await setField('give-amount', '7');
    await page().click($('give-submit'));
    await waitForSent(give);
    await waitFor(() => document.querySelector('[data-testid="give-error"]')?.textContent === 'Could not find the player');
    await setField('give-amount', '1000');

    const kick = `kick ${steamId(3)} "AFK"`;
    await fake.send({ op: 'reply', command: kick, message: 'Player not found', type: 'Error' });
    await page().click($('rail-players'));
    await clickInRow('players-online', steamId(3), 'Kick');
    await page().type($('action-reason'), 'AFK');
    await page().click($('action-confirm'));
    await waitForSent(kick);
    await waitFor(() => document.querySelector('[data-testid="action-error"]')?.textContent === 'Player not found');
    assert.equal((await dialogText()).title, `Kick ${NAMES[3]}?`);
    await page().keyboard.press('Escape');
    await dialogGone();
  });

  test('offline players: the Banned badge, and a ban that applies when they next join', async () => {
    await fake.send({ op: 'players', count: 1 });
    await page().click($('rail-players'));
    await page().click($('players-tab-offline'));
    await waitFor(() => document.querySelectorAll('[data-testid="players-offline"] [data-testid="player-row"]').length === 3);
    const rows = await page().$$eval(`${$('players-offline')} .vt-row`, (rows) =>
      Object.fromEntries(
        rows.map((r) => [
          r.querySelector('[data-testid="steam-id"]').textContent,
          { banned: Boolean(r.querySelector('.badge-banned')), ban: [...r.querySelectorAll('button')].some((b) => b.textContent === 'Ban') },
        ]),
      ),
    );
    assert.deepEqual(rows, {
      [steamId(1)]: { banned: false, ban: true },
      [steamId(2)]: { banned: true, ban: false },
      [steamId(3)]: { banned: true, ban: false },
    });
    await page().type($('players-search'), ' 203.0.113.3 ');
    await waitFor(() => document.querySelectorAll('[data-testid="players-offline"] [data-testid="player-row"]').length === 1);
    await setField('players-search', '');

    await clickInRow('players-offline', steamId(1), 'Ban');
    assert.ok((await dialogText()).text.includes(`Steam ID ${steamId(1)} · offline, the ban applies when they next try to join`));
    await page().keyboard.press('Escape');
    await dialogGone();
  });

  test('the command palette jumps to a player from any page: kick, give items, and an offline ban', async () => {
    const ctrlK = async (query) => {
      await page().keyboard.down('Control');
      await page().keyboard.press('k');
      await page().keyboard.up('Control');
      await page().waitForSelector($('palette-input'));
      await page().type($('palette-input'), query);
    };
    const options = () => page().$$eval('[data-testid="palette"] [role="option"]', (els) => els.map((el) => el.textContent));
    await fake.send({ op: 'players', count: 4 });
    await waitFor(() => document.querySelector('[data-testid="rail-players-badge"]')?.textContent === '4', undefined, 15_000);
    await page().click($('rail-console'));
    await page().focus($('rail-console'));

    // Kick: the dialog opens over the Console page, for that player, and sends nothing by itself.
    const before = (await sent()).length;
    await ctrlK(`kick ${steamId(3)}`);
    assert.deepEqual(await options(), [`Kick ${NAMES[3]}Online`]);
    await page().keyboard.press('Enter');
    await waitFor(() => document.querySelector('[data-testid="action-dialog"]') !== null);
    assert.equal((await dialogText()).title, `Kick ${NAMES[3]}?`);
    assert.equal(await page().$eval('section.page-console', (el) => el.hidden), false);
    await page().keyboard.press('Escape');
    await dialogGone();
    assert.deepEqual((await sent()).slice(before), []);

    // Give items: the Give page opens with that player chosen, not the first in the list.
    await ctrlK(`give ${steamId(3)}`);
    assert.deepEqual(await options(), [`Give items to ${NAMES[3]}Online`]);
    await page().keyboard.press('Enter');
    await waitFor(() => !document.querySelector('section.page-give').hidden);
    assert.equal(await page().$eval($('give-player'), (el) => el.value), steamId(3));

    // A player who left is offered only a ban, and the dialog says it applies when they next join.
    await fake.send({ op: 'players', count: 1 });
    await waitFor(() => document.querySelector('[data-testid="rail-players-badge"]')?.textContent === '1', undefined, 15_000);
    await page().focus($('rail-console'));
    await ctrlK(steamId(1));
    assert.deepEqual(await options(), [`Ban ${NAMES[1]}Offline`]);
    await page().keyboard.press('Enter');
    await waitFor(() => document.querySelector('[data-testid="action-dialog"]') !== null);
    const ban = await dialogText();
    assert.equal(ban.title, `Ban ${NAMES[1]}?`);
    assert.ok(ban.text.includes(`Steam ID ${steamId(1)} · offline, the ban applies when they next try to join`), ban.text);
    await page().type($('action-reason'), 'griefing');
    await page().click($('action-confirm'));
    await dialogGone();
    await waitForSent(`banid ${steamId(1)} "<b>Bo</b> & <script>alert(1)</script>" "griefing"`);
    assert.equal(await notice(), `Banned ${NAMES[1]}: griefing · Server: Banned the player`);
  });

  test('removing the Steam key in Settings takes the facts away at once; saving one brings them at once', async () => {
    const factCount = () => page().$$eval($('steam-facts'), (els) => els.length);
    await fake.send({ op: 'players', count: 1 });
    await page().click($('rail-players'));
    await page().click($('players-tab-online'));
    await waitFor(() => document.querySelectorAll('[data-testid="players-online"] [data-testid="player-row"]').length === 1, undefined, 15_000);
    await waitFor(() => document.querySelectorAll('[data-testid="steam-facts"]').length === 1);

    await page().click($('rail-settings'));
    await page().waitForSelector($('steam-remove'));
    await page().click($('steam-remove'));
    await waitFor(() => document.querySelector('[data-testid="steam-message"]')?.textContent === 'Steam key removed.');
    await page().click($('rail-players'));
    await waitFor(() => document.querySelectorAll('[data-testid="steam-facts"]').length === 0);

    // The same players stay online: nothing but the saved key can bring the facts back.
    await page().click($('rail-settings'));
    await page().click($('steam-add'));
    await page().type($('steam-key'), KEY);
    await page().click($('steam-save'));
    await waitFor(() => document.querySelector('[data-testid="steam-message"]')?.textContent.startsWith('Steam accepted the key.'));
    await page().click($('rail-players'));
    // Without the saved key's renewal the facts would never come back: the same players stay on.
    await waitFor(() => document.querySelectorAll('[data-testid="steam-facts"]').length === 1);
    assert.equal(await factCount(), 1);
  });

  test('the Give form keeps the player it shows when someone whose name sorts first joins', async () => {
    // The player chosen before has left: the form shows the one still online.
    await page().click($('rail-give'));
    await waitFor(() => document.querySelectorAll('[data-testid="give-player"] option').length === 1, undefined, 15_000);
    assert.equal(await page().$eval($('give-player'), (el) => el.value), steamId(0));
    await fake.send({ op: 'players', count: 2 });
    await waitFor(() => document.querySelectorAll('[data-testid="give-player"] option').length === 2, undefined, 15_000);
    const options = await page().$$eval(`${$('give-player')} option`, (els) => els.map((el) => el.value));
    assert.deepEqual(options, [steamId(1), steamId(0)], 'the newcomer sorts first');
    assert.equal(await page().$eval($('give-player'), (el) => el.value), steamId(0));
    assert.equal(await page().$eval($('give-submit'), (el) => el.textContent), `Give 1,000 to ${NAMES[0]}`);
  });
});
