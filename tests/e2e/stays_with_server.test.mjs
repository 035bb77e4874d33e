// What one server answers or holds stays with that server when the user moves to another, in the
// real window: a late reply or failure of a console command never lands in the next server's
// console, the known players and the ban count of the server left behind never show while another
// is connecting or after its connect failed, and a player list that cannot be read says so.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeServer } from './fake_rcon.mjs';
import { $, pageHelpers } from './page_helpers.mjs';
import { startAppWithServers } from './server_fixture.mjs';

const PASSWORD = 'right';
const SLOW_REPLY = 'slow done';
const TIMED_OUT = 'The server did not respond in time.';
const TOO_MANY = "Could not load the players: The server's player list has more than 10,000 players, so it was not read.";

describe('replies and lists stay with their server', { timeout: 180_000 }, () => {
  let started;
  let app;
  let alpha;
  let bravo;
  let charlie;
  let saved = {};
  const page = () => app.page;
  const { waitFor, waitForPill, rows, waitForRow } = pageHelpers(() => app);

  before(async () => {
    alpha = await startFakeServer(['--password', PASSWORD]);
    // One reply kept back until the test lets it go, one command never answered.
    await alpha.send({ op: 'reply', command: 'slow.cmd', message: SLOW_REPLY, held: true });
    await alpha.send({ op: 'reply', command: 'lost.cmd', copies: 0 });
    bravo = await startFakeServer(['--password', PASSWORD]);
    await bravo.send({ op: 'players', count: 10_001 });
    // Takes the connection and never answers the WebSocket handshake.
    charlie = await startFakeServer(['--password', PASSWORD, '--mode', 'silent']);
    started = await startAppWithServers([['Alpha', alpha], ['Bravo', bravo], ['Charlie', charlie]], { password: PASSWORD });
    ({ app, saved } = started);
  });

  after(async () => {
    await started?.stop();
    alpha?.stop();
    bravo?.stop();
    charlie?.stop();
  });

  const connectButton = (name) => started.connectButton(name);
  const connect = async (name) => {
    await page().waitForSelector(`${connectButton(name)}:not([disabled])`);
    await page().click(connectButton(name));
    await page().waitForSelector(`${connectButton(name)}[title="Connected"]`, { timeout: 30_000 });
  };
  const frames = () => page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const tabText = (tab) => page().$eval($(`players-tab-${tab}`), (el) => el.textContent);

  test("a reply or failure of a command sent to one server never shows in the next server's console", async () => {
    await connect('Alpha');
    await page().click($('rail-console'));
    await waitFor(() => !document.querySelector('[data-testid="console-input"]')?.disabled);
    // Counts the answers that reach the page carrying each text, as the bridge hands them over.
    await page().evaluate(() => {
      window.__answers = {};
      const transport = qt.webChannelTransport;
      const deliver = transport.onmessage;
      transport.onmessage = (message) => {
        const data = String(message.data);
        for (const text of ['slow done', 'The server did not respond in time.']) {
          if (data.includes(text)) window.__answers[text] = (window.__answers[text] ?? 0) + 1;
        }
        return deliver.call(transport, message);
      };
    });
    for (const command of ['slow.cmd', 'lost.cmd']) {
      await page().type($('console-input'), command);
      await page().keyboard.press('Enter');
      await waitForRow('command', command);
    }
    const asked = async () => (await alpha.send({ op: 'requests' })).requests.filter((r) => ['slow.cmd', 'lost.cmd'].includes(r.message)).length;
    for (let i = 0; (await asked()) < 2; i++) {
      assert.ok(i < 600, 'Alpha got both commands');
      await delay(50);
    }

    await connect('Bravo');
    await waitForRow('system', 'Connected to Bravo');
    assert.equal((await alpha.send({ op: 'release' })).sent, 1);
    // Both answers reach the page (the lost command's once the program stops waiting for it), and
    // the console has had a batch and a frame to draw whatever it took from them.
    await waitFor((texts) => texts.every((t) => window.__answers[t] > 0), [SLOW_REPLY, TIMED_OUT], 30_000);
    await page().evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    await frames();
    const shown = await rows();
    assert.deepEqual(
      shown.filter((r) => r.text.includes(SLOW_REPLY) || r.text.includes(TIMED_OUT) || r.text.includes('.cmd')),
      [],
      shown.map((r) => `${r.kind}: ${r.text}`).join('\n'),
    );

    // Bravo's own replies still land.
    await page().type($('console-input'), 'status');
    await page().keyboard.press('Enter');
    await waitForRow('reply', 'hostname');
  });

  test("the known players and ban count of the server left behind never show while another connects, nor after it failed", async () => {
    await connect('Alpha');
    await page().click($('rail-players'));
    await page().click($('players-tab-offline'));
    // Alpha's lists are in: who is online, everyone seen (online now, so none offline), its bans.
    await waitFor(() => document.querySelectorAll('[data-testid="player-row"]').length === 0 && /^Offline0$/.test(document.querySelector('[data-testid="players-tab-offline"]').textContent));
    await waitFor(() => /^Banned3$/.test(document.querySelector('[data-testid="players-tab-banned"]').textContent));
    await waitFor(() => /^Online2$/.test(document.querySelector('[data-testid="players-tab-online"]').textContent));

    // Everything the Players page shows from the moment the pill leaves "connected".
    await page().evaluate(() => {
      const seen = { tabs: [], rows: [], empty: [] };
      const push = (list, text) => {
        if (text !== undefined && list.at(-1) !== text) list.push(text);
      };
      const read = () => {
        if (document.querySelector('[data-testid="status-pill"]').dataset.state === 'connected') return;
        push(seen.tabs, [...document.querySelectorAll('[data-testid^="players-tab-"]')].map((el) => el.textContent).join(' '));
        for (const el of document.querySelectorAll('[data-testid="players-offline"] [data-testid="player-row"]')) {
          if (!seen.rows.includes(el.textContent)) seen.rows.push(el.textContent);
        }
        push(seen.empty, document.querySelector('[data-testid="players-empty"]')?.textContent);
      };
      new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      window.charlieSeen = seen;
    });
    await page().click(connectButton('Charlie'));
    await waitForPill('connecting');
    // The handshake runs out of time; the page has had a frame to draw what followed.
    await waitForPill('disconnected', 30_000);
    await frames();
    const seen = await page().evaluate(() => window.charlieSeen);
    assert.deepEqual(seen.rows, [], 'rows of Alpha under Charlie');
    assert.deepEqual(seen.tabs, ['Online Offline Banned'], `tabs under Charlie: ${seen.tabs.join(' | ')}`);
    // With no one to list, the tab says what the other tabs say: why the connect failed.
    assert.match(seen.empty.at(-1), /^Could not connect to Charlie: timed out waiting for the server/);
  });

  test("a player list the program will not read says so on the Online tab, while Stats shows the server's figures", async () => {
    await connect('Bravo');
    await page().click($('rail-players'));
    await page().click($('players-tab-online'));
    await waitFor((text) => document.querySelector('[data-testid="players-error"]')?.textContent === text, TOO_MANY, 30_000);
    assert.equal(await tabText('online'), 'Online');
    await page().click($('rail-stats'));
    await page().waitForSelector('section.page-stats [data-testid="stats"]');
  });
});
