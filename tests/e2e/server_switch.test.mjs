// Switching servers in the real window while the first server leaves its player list and figures
// unanswered: the second server's players and figures show at once, and nothing on the way claims
// that no one is online or repeats the first server's error.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeServer } from './fake_rcon.mjs';
import { $, pageHelpers } from './page_helpers.mjs';
import { startAppWithServers } from './server_fixture.mjs';

const PASSWORD = 'right';
const TIMED_OUT = 'Could not read server stats: The server did not respond in time.';
// Far below the time the program gives a server to answer, so a read of the second server that
// waited for the first server's reads to run out could not pass.
const SHOWN_WITHIN_MS = 4000;

describe('switching servers', { timeout: 120_000 }, () => {
  let started;
  let app;
  let alpha;
  let bravo;
  let saved = {};
  const page = () => app.page;
  const { waitFor, waitForPill } = pageHelpers(() => app);

  before(async () => {
    alpha = await startFakeServer(['--password', PASSWORD]);
    // Alpha takes both reads and never answers them.
    await alpha.send({ op: 'reply', command: 'playerlist', copies: 0 });
    await alpha.send({ op: 'reply', command: 'serverinfo', copies: 0 });
    bravo = await startFakeServer(['--password', PASSWORD]);
    started = await startAppWithServers([['Alpha', alpha], ['Bravo', bravo]], { password: PASSWORD });
    ({ app, saved } = started);
  });

  after(async () => {
    await started?.stop();
    alpha?.stop();
    bravo?.stop();
  });

  const connectButton = (name) => started.connectButton(name);
  const playerlists = async (fake) => (await fake.send({ op: 'requests' })).requests.filter((r) => r.message === 'playerlist').length;
  const waitForPlayerlists = async (fake, n) => {
    for (let i = 0; i < 600; i++) {
      if ((await playerlists(fake)) >= n) return;
      await delay(50);
    }
    assert.fail(`the server got ${await playerlists(fake)} player list requests, not ${n}`);
  };

  test("the new server's players show within seconds of the switch, never an empty list before them", async (t) => {
    await page().waitForSelector(`${connectButton('Alpha')}:not([disabled])`);
    await page().click(connectButton('Alpha'));
    await waitForPill('connected');
    await page().click($('rail-players'));
    // Alpha's first figures read ran out of time; its next player read is on its way unanswered.
    await waitFor((text) => document.querySelector('section.page-stats .page-message')?.textContent === text, TIMED_OUT);
    await waitForPlayerlists(alpha, 2);

    // Everything the Players and Stats pages show from the switch on, in order.
    await page().evaluate(() => {
      const seen = { empty: [], tab: [], stats: [], rows: null, clicked: performance.now() };
      const read = () => {
        const push = (list, text) => {
          if (text !== undefined && list.at(-1) !== text) list.push(text);
        };
        push(seen.empty, document.querySelector('[data-testid="players-empty"]')?.textContent);
        push(seen.tab, document.querySelector('[data-testid="players-tab-online"]')?.textContent);
        push(seen.stats, document.querySelector('section.page-stats .page-message')?.textContent ?? 'dashboard');
        if (seen.rows === null && document.querySelector('[data-testid="players-online"] [data-testid="player-row"]')) {
          seen.rows = performance.now() - seen.clicked;
        }
      };
      new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      window.switchSeen = seen;
    });
    await page().click(connectButton('Bravo'));
    await waitFor(() => window.switchSeen.rows !== null);
    await waitForPill('connected');
    const seen = await page().evaluate(() => window.switchSeen);

    t.diagnostic(`players shown ${Math.round(seen.rows)} ms after the switch; pages said: ${[...seen.empty, ...seen.tab, ...seen.stats].join(' | ')}`);
    assert.ok(seen.rows < SHOWN_WITHIN_MS, `Bravo's players showed ${Math.round(seen.rows)} ms after the switch`);
    const names = await page().$$eval(`${$('players-online')} .player-name`, (els) => els.map((el) => el.textContent).sort());
    assert.deepEqual(names, ['Ann', 'Bo [NL]']);
    assert.ok(!seen.empty.includes('No one is online right now.'), seen.empty.join(' | '));
    assert.ok(seen.empty.includes('Loading players…'), seen.empty.join(' | '));
    assert.deepEqual(seen.tab.filter((t) => t !== 'Online'), ['Online2'], 'no count before the answer');
    assert.ok(!seen.stats.includes(TIMED_OUT), `Alpha's error on Bravo's stats: ${seen.stats.join(' | ')}`);
    await waitFor(() => document.querySelector('section.page-stats [data-testid="stats"]') !== null);
  });
});
