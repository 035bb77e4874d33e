// Large lists from the game server: one longer than any server's is refused with a sentence, one
// that passes reaches the page whole (read once over the program's own scheme, not inside a
// channel message), and the page goes on answering either way.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invoke } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';
import { startAppWithServer } from './server_fixture.mjs';

const MiB = 1 << 20;

describe('large replies', { timeout: 240_000 }, () => {
  let started;
  const { waitFor, waitForPill } = pageHelpers(() => started.app);
  const page = () => started.app.page;

  before(async () => {
    started = await startAppWithServer();
  });

  after(async () => {
    await started?.stop();
  });

  const profilesAnswer = async () => {
    const listed = await invoke(page(), 'api_invoke', { cmd: 'profiles_list', args: {}, server: null });
    assert.equal(listed.ok, true, listed.error);
    assert.equal(listed.value.length, 1);
  };

  // Asks for the player list from the page; what the page got, and the addresses it read over the
  // scheme meanwhile with the response type each was asked as ('' for text).
  const refreshFromPage = () =>
    page().evaluate(async (id) => {
      const opened = [];
      const types = [];
      const { open, send } = XMLHttpRequest.prototype;
      XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        opened.push(String(url));
        return open.call(this, method, url, ...rest);
      };
      XMLHttpRequest.prototype.send = function (...rest) {
        types.push(this.responseType);
        return send.apply(this, rest);
      };
      try {
        const got = await window.brimvaleDesktop.invoke('api_invoke', { cmd: 'players_refresh', args: {}, server: id }).then(
          (list) => ({ ok: true, length: list.length, first: list[0], last: list[list.length - 1] }),
          (error) => ({ ok: false, error: String(error) }),
        );
        return { ...got, opened, types };
      } finally {
        XMLHttpRequest.prototype.open = open;
        XMLHttpRequest.prototype.send = send;
      }
    }, started.server.id);

  test('a player list of 24 MiB of tiny rows is refused with a sentence and the page still answers', async () => {
    const connected = await invoke(page(), 'api_invoke', { cmd: 'profile_connect', args: { id: started.server.id }, server: null });
    assert.equal(connected.ok, true, connected.error);
    const made = await started.fake.send({ op: 'generate', command: 'playerlist', shape: 'player_arrays', bytes: 24 * MiB });
    assert.ok(made.entries > 6_000_000);
    const got = await refreshFromPage();
    assert.deepEqual(got, { ok: false, error: "The server's player list has more than 10,000 players, so it was not read.", opened: [], types: [] });
    await profilesAnswer();
  });

  // Read as text up to a few megabytes, as a blob from 8 MiB on (the quicker way for each size).
  for (const { mib, type } of [
    { mib: 24, type: 'blob' },
    { mib: 3, type: '' },
  ]) {
    test(`a list of ${mib} MiB that passes reaches the page whole, read once over the scheme`, async () => {
      const made = await started.fake.send({ op: 'generate', command: 'playerlist', shape: 'players_named', count: 10_000, bytes: mib * MiB });
      assert.ok(made.messageBytes > (mib - 1) * MiB, JSON.stringify(made));
      const got = await refreshFromPage();
      assert.equal(got.ok, true, got.error);
      assert.equal(got.length, 10_000);
      assert.equal(got.first.steamId, '76561199000000000');
      assert.equal(got.last.steamId, '76561199000009999');
      const nameBytes = ((mib - 1) * MiB) / 10_000 - 300;
      assert.ok(got.last.name.startsWith('Player 9999 nnn') && got.last.name.length > nameBytes, got.last.name.slice(0, 40));
      assert.equal(got.opened.length, 1);
      assert.match(got.opened[0], /^brimvale:\/\/app\/replies\/[0-9a-f]{32}$/);
      assert.deepEqual(got.types, [type]);
      // Handed out once: the same address has nothing more.
      const again = await page().evaluate(
        (url) =>
          new Promise((resolve) => {
            const xhr = new XMLHttpRequest();
            xhr.open('GET', url);
            xhr.onload = () => resolve(`status ${xhr.status}`);
            xhr.onerror = () => resolve('failed');
            xhr.send();
          }),
        got.opened[0],
      );
      assert.equal(again, 'failed');
      await profilesAnswer();
    });
  }

  test('the window connected to that server shows the list from its polls and goes on answering', async () => {
    // The sidebar reads the saved servers as the page loads.
    await page().reload({ waitUntil: 'load' });
    const card = `[data-testid="server-card"][data-server-id="${started.server.id}"] ${$('server-card-connect')}`;
    await page().waitForSelector(card);
    await page().click(card);
    await waitForPill('connected', 30_000);
    await waitFor(() => document.querySelector('[data-testid="rail-players-badge"]')?.textContent === '10000', undefined, 60_000);
    await profilesAnswer();
    // A list refused at the next polls leaves the window as it was.
    await started.fake.send({ op: 'generate', command: 'playerlist', shape: 'player_arrays', bytes: 24 * MiB });
    const polls = async () => (await started.fake.send({ op: 'requests' })).requests.filter((r) => r.message === 'playerlist').length;
    // The poll in flight may have had either list; the one after it had the refused one.
    const want = (await polls()) + 2;
    const until = Date.now() + 30_000;
    while ((await polls()) < want) {
      assert.ok(Date.now() < until, 'the window stopped polling the player list');
      await new Promise((r) => setTimeout(r, 100));
    }
    await profilesAnswer();
    assert.equal(await page().$eval($('status-pill'), (el) => el.dataset.state), 'connected');
    assert.equal(await page().$eval($('rail-players-badge'), (el) => el.textContent), '10000');
  });
});
