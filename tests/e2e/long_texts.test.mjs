// One long text from the game server (a hostname, a player's name of 16 MiB) reaches the window cut
// as console lines are, and the page goes on answering while it polls it.
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { invoke } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';
import { startAppWithServer } from './server_fixture.mjs';

const MiB = 1 << 20;
const LIMIT = 64 * 1024; // bytes of a text the window gets whole
// The longest a routed command may wait on the page (the goal the window is held to).
const ANSWER_MS = 1000;

const SERVERINFO = JSON.stringify({
  Hostname: 'Rust {fill}',
  MaxPlayers: 100,
  Players: 1,
  Queued: 0,
  Joining: 0,
  EntityCount: 1000,
  GameTime: '11/07/2024 14:32:05',
  Uptime: 600,
  Map: 'Procedural Map',
  Framerate: 60,
  Memory: 6000,
  NetworkIn: 10,
  NetworkOut: 20,
  Restarting: false,
  SaveCreatedTime: '11/07/2024 04:00:00',
  Version: 2512,
  Protocol: '2512.245.1',
});
const PLAYER_ID = '76561199000000777';
const PLAYERLIST = JSON.stringify([
  { SteamID: PLAYER_ID, DisplayName: 'Ann {fill}', Ping: 20, Address: '203.0.113.7:5000', ConnectedSeconds: 60, Health: 100 },
]);

// What the window shows of `lead` followed by `count` × "x" (one byte each).
const cut = (lead, count) => `${lead}${'x'.repeat(LIMIT - lead.length)} \u2026 (${lead.length + count - LIMIT} more characters not shown)`;

describe('long texts from the game server', { timeout: 300_000 }, () => {
  let started;
  const { waitFor, waitForPill } = pageHelpers(() => started.app);
  const page = () => started.app.page;

  before(async () => {
    started = await startAppWithServer();
    await started.fake.send({ op: 'generate', command: 'serverinfo', text: SERVERINFO, fill: 'x', count: 16 * MiB });
    await page().reload({ waitUntil: 'load' });
    const card = `[data-testid="server-card"][data-server-id="${started.server.id}"] ${$('server-card-connect')}`;
    await page().waitForSelector(card);
    await page().click(card);
    await waitForPill('connected', 60_000);
  });

  after(async () => {
    await started?.stop();
  });

  const requests = async (message) => (await started.fake.send({ op: 'requests' })).requests.filter((r) => r.message === message).length;

  // Asks for `profiles_list` through the page every 100 ms until the server has had `polls` more
  // requests of `message` (the page's polls of the long text); the longest answer, timed from
  // outside the page so that a page held up in a task counts.
  const answersWhilePolled = async (message, polls) => {
    const want = (await requests(message)) + polls;
    let longest = 0;
    let asked = 0;
    while ((await requests(message)) < want) {
      const start = performance.now();
      const listed = await invoke(page(), 'api_invoke', { cmd: 'profiles_list', args: {}, server: null });
      longest = Math.max(longest, performance.now() - start);
      assert.equal(listed.ok, true, listed.error);
      asked += 1;
      await delay(100);
    }
    return { longest, asked };
  };

  test('a hostname of 16 MiB is shown cut on the Stats page, and the page answers within 1 s throughout', async () => {
    await page().click($('rail-stats'));
    const shown = cut('Rust ', 16 * MiB);
    await waitFor((want) => document.querySelector('[data-testid="stats-hero-name"]')?.textContent === want, shown, 60_000);
    const { longest, asked } = await answersWhilePolled('serverinfo', 3);
    assert.ok(longest < ANSWER_MS, `profiles_list took ${Math.round(longest)} ms (of ${asked} asked) while the Stats page polled`);
    const hero = await page().$eval($('stats-hero-name'), (el) => ({ text: el.textContent, title: el.title, height: el.getBoundingClientRect().height }));
    assert.ok(hero.text === shown, `${hero.text.length} characters shown`);
    // Cut in the layout too: a few lines, the whole of what came in its title.
    assert.ok(hero.title === shown, `title of ${hero.title.length} characters`);
    assert.ok(hero.height < 200, `the name takes ${hero.height} px`);
  });

  test('a player name of 16 MiB is shown cut on the Players page, and the page answers within 1 s throughout', async () => {
    await started.fake.send({ op: 'generate', command: 'serverinfo', shape: null });
    await started.fake.send({ op: 'generate', command: 'playerlist', text: PLAYERLIST, fill: 'x', count: 16 * MiB });
    await page().click($('rail-players'));
    const shown = cut('Ann ', 16 * MiB);
    // The row of the player, read as the user sees it.
    const nameShown = (want) =>
      waitFor(
        ([id, text]) => {
          const row = [...document.querySelectorAll('[data-testid="players-online"] .vt-row')].find(
            (r) => r.querySelector('[data-testid="steam-id"]')?.textContent === id,
          );
          return row?.querySelector('.player-name-text')?.textContent === text;
        },
        [PLAYER_ID, want],
        60_000,
      );
    await nameShown(shown);
    const { longest, asked } = await answersWhilePolled('playerlist', 3);
    assert.ok(longest < ANSWER_MS, `profiles_list took ${Math.round(longest)} ms (of ${asked} asked) while the Players page polled`);
    await nameShown(shown);
    const name = await page().$eval(`${$('players-online')} .player-name-text`, (el) => ({
      text: el.textContent,
      title: el.title,
      height: el.getBoundingClientRect().height,
    }));
    assert.ok(name.text === shown, `${name.text.length} characters shown`);
    assert.ok(name.title === shown, `title of ${name.title.length} characters`);
    assert.ok(name.height < 60, `the name takes ${name.height} px`);
  });

  test('the Give button keeps its verb, amount and the start of a 16 MiB name in view', async () => {
    // The player list still brings the long name (the test before).
    await page().click($('rail-give'));
    const shown = `Give 1,000 to ${cut('Ann ', 16 * MiB)}`;
    await waitFor((want) => document.querySelector('[data-testid="give-submit"]')?.textContent === want, shown, 60_000);
    const button = await page().$eval($('give-submit'), (el) => {
      // Where the first characters are drawn, against the boxes that could hide them.
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      const text = walker.nextNode();
      const range = document.createRange();
      range.setStart(text, 0);
      range.setEnd(text, 'Give 1,000 to Ann x'.length);
      const boxes = [el, text.parentElement].map((b) => b.getBoundingClientRect());
      const hidden = [...range.getClientRects()].filter((r) => boxes.some((b) => r.top < b.top || r.bottom > b.bottom || r.left < b.left || r.right > b.right));
      const box = el.getBoundingClientRect();
      return { hidden: hidden.length, top: Math.round(box.top), height: Math.round(box.height), title: el.title.length };
    });
    assert.equal(button.hidden, 0, `"Give 1,000 to Ann x" is cut away: ${JSON.stringify(button)}`);
    assert.ok(button.height < 90, `the button is ${button.height} px high`);
    assert.equal(button.title, shown.length);
  });

  // Latin and kana by turns: the font changes at every character. Drawn whole, such a name held
  // the page for seconds where it was first drawn.
  test('a hostname and a player name of mixed scripts are drawn to a start, whole in their titles, and the page answers within 1 s', async () => {
    const kana = { fill: 'a\u3042', count: LIMIT / 4 };
    // The drawn start and " …" in the element, the text as the program sent it in its title.
    const drawnStart = (el, lead) => {
      const start = el.text.endsWith(' \u2026') ? el.text.slice(0, -2) : null;
      return (
        start !== null &&
        start.length > 100 &&
        start.length < 4096 &&
        el.title.startsWith(start) &&
        el.title.startsWith(`${lead}a\u3042a\u3042`) &&
        el.title.endsWith(' more characters not shown)')
      );
    };

    await page().click($('rail-stats'));
    await started.fake.send({ op: 'generate', command: 'serverinfo', text: SERVERINFO, ...kana });
    const stats = await answersWhilePolled('serverinfo', 2);
    assert.ok(stats.longest < ANSWER_MS, `profiles_list took ${Math.round(stats.longest)} ms (of ${stats.asked} asked) while the Stats page drew the name`);
    const hero = await page().$eval($('stats-hero-name'), (el) => ({ text: el.textContent, title: el.title }));
    assert.ok(drawnStart(hero, 'Rust '), `${hero.text.length} characters drawn: …${hero.text.slice(-20)}; title of ${hero.title.length}`);

    await started.fake.send({ op: 'generate', command: 'playerlist', text: PLAYERLIST, ...kana });
    await page().click($('rail-players'));
    const players = await answersWhilePolled('playerlist', 2);
    assert.ok(players.longest < ANSWER_MS, `profiles_list took ${Math.round(players.longest)} ms (of ${players.asked} asked) while the Players page drew the name`);
    const name = await page().$eval(`${$('players-online')} .player-name-text`, (el) => ({ text: el.textContent, title: el.title }));
    assert.ok(drawnStart(name, 'Ann '), `${name.text.length} characters drawn: …${name.text.slice(-20)}; title of ${name.title.length}`);
  });
});
