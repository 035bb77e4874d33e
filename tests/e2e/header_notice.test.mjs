// The header's notice in the real window. A kick of a player whose name is 1 MiB long keeps the
// notice to its lines inside the header, where it hides none of the Players page's controls. A
// notice that comes up under the pointer goes in its time; one the pointer moves onto stays. Focus
// in the notice holds it however it got there, and closing it leaves the focus where the user can
// see it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { $, pageHelpers } from './page_helpers.mjs';
import { startAppWithServer } from './server_fixture.mjs';

const MiB = 1 << 20;
const SIZES = [
  [1200, 760],
  [900, 560],
];
const LONG_ID = '76561199000000777';
const BOB_ID = '76561199000000778';
const PLAYERLIST = JSON.stringify([
  { SteamID: LONG_ID, DisplayName: 'Ann {fill}', Ping: 20, Address: '203.0.113.7:5000', ConnectedSeconds: 60, Health: 100 },
  { SteamID: BOB_ID, DisplayName: 'Bob', Ping: 30, Address: '203.0.113.8:5000', ConnectedSeconds: 90, Health: 80 },
]);

describe('the header notice', { timeout: 300_000 }, () => {
  let started;
  const page = () => started.app.page;
  const { waitFor, waitForPill, resize, clickInRow } = pageHelpers(() => started.app);

  before(async () => {
    started = await startAppWithServer();
    await started.fake.send({ op: 'generate', command: 'playerlist', text: PLAYERLIST, fill: 'x', count: MiB });
    await page().reload({ waitUntil: 'load' });
    const card = `[data-testid="server-card"][data-server-id="${started.server.id}"] ${$('server-card-connect')}`;
    await page().waitForSelector(card);
    await page().click(card);
    await waitForPill('connected', 60_000);
    await page().click($('rail-players'));
    await waitFor(() => document.querySelectorAll('[data-testid="players-online"] [data-testid="player-row"]').length === 2, undefined, 60_000);
  });

  after(async () => {
    await started?.stop();
  });

  const noticeGone = () => waitFor(() => document.querySelector('[data-testid="header-notice"]') === null);
  const held = (want) => waitFor((w) => document.querySelector('[data-testid="header-notice"]')?.dataset.held === w, String(want));
  const closeNotice = async () => {
    await page().evaluate(() => document.querySelector('[data-testid="header-notice-close"]')?.click());
    await noticeGone();
  };

  // Opens the kick dialog of the player with `steamId` (the row's button pressed from the page: the
  // table ignores the pointer while it scrolls a row into view).
  const openKick = async (steamId) => {
    await clickInRow('players-online', steamId, 'Kick');
    await page().waitForSelector($('action-reason'));
    await waitFor(() => document.activeElement?.dataset.testid === 'action-reason');
  };

  // A kick of Bob confirmed with Enter; resolves once the notice shows. With `pressAt`, the pointer
  // first presses there (on the dialog's backdrop, which does nothing) and rests there, as one that
  // has just pressed a button where the notice comes up.
  const kickBobByKeyboard = async (pressAt = null) => {
    await openKick(BOB_ID);
    await page().keyboard.type('AFK');
    if (pressAt) {
      await page().mouse.move(pressAt.x, pressAt.y);
      await page().mouse.down();
      await page().mouse.up();
      await page().focus($('action-reason'));
    }
    await page().keyboard.press('Enter');
    await waitFor(() => document.querySelector('[data-testid="header-notice"]')?.textContent.startsWith('Kicked Bob: AFK'));
  };

  test('a kick of a player with a name of 1 MiB: the notice keeps inside the header and hides none of the page', async () => {
    for (const [width, height] of SIZES) {
      const size = `${width}x${height}`;
      await resize(width, height);
      await openKick(LONG_ID);
      await page().click('.action-dialog .chip');
      await page().click($('action-confirm'));
      await waitFor(() => document.querySelector('[data-testid="header-notice"]')?.textContent.startsWith('Kicked Ann xxx'));
      // Two frames, so that the notice has measured whether its text is cut.
      await page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const seen = await page().evaluate(async () => {
        const notice = document.querySelector('[data-testid="header-notice"]');
        const text = notice.querySelector('.notice-text');
        const r = notice.getBoundingClientRect();
        const header = document.querySelector('.main-header').getBoundingClientRect();
        const wide = (el) => el.scrollWidth > el.clientWidth;
        const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        // The tabs, the search field and each row's Give button, each brought into view as a user
        // scrolls to it (the table is wider than a narrow window), must be its own at its middle.
        const controls = [
          ...document.querySelectorAll('[data-testid^="players-tab-"], [data-testid="players-search"]'),
          ...[...document.querySelectorAll('[data-testid="players-online"] .vt-row button')].filter((b) => b.textContent.startsWith('Give')),
        ];
        const covered = [];
        for (const c of controls) {
          c.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          await frames();
          // The table ignores the pointer until its scrolling settles.
          for (let i = 0; i < 60 && document.querySelector('.vt-scrolling'); i++) await frames();
          const b = c.getBoundingClientRect();
          const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
          if (!c.contains(hit)) covered.push(`${c.dataset.testid ?? c.textContent.slice(0, 20)} under ${hit?.className}`);
        }
        return {
          insideHeader: r.top >= header.top && r.bottom <= header.bottom,
          lines: Math.round(text.clientHeight / parseFloat(getComputedStyle(text).lineHeight)),
          cut: text.scrollHeight > text.clientHeight,
          wholeInTitle: text.title === notice.textContent && text.title.length > 65_000,
          scrollsSideways: [document.scrollingElement, document.querySelector('.main-header'), notice, text].filter(wide).map((el) => el.className || el.tagName),
          controls: controls.length,
          covered,
        };
      });
      assert.deepEqual(
        seen,
        { insideHeader: true, lines: 2, cut: true, wholeInTitle: true, scrollsSideways: [], controls: 6, covered: [] },
        `the notice at ${size}`,
      );
      // The tabs and the search field answer the pointer while the notice shows.
      await page().click($('players-tab-offline'));
      await waitFor(() => document.querySelector('[data-testid="players-tab-offline"]')?.getAttribute('aria-selected') === 'true');
      await page().click($('players-tab-online'));
      await waitFor(() => document.querySelector('[data-testid="players-tab-online"]')?.getAttribute('aria-selected') === 'true');
      await page().click($('players-search'));
      assert.equal(await page().evaluate(() => document.activeElement?.dataset.testid), 'players-search', `the search field takes focus at ${size}`);
      assert.notEqual(await page().$(`${$('header-notice')}`), null, `the notice still shows at ${size}`);
      await closeNotice();
    }
  });

  test('a notice that comes up under the pointer goes in its time; a pointer moved onto it holds it', async () => {
    await resize(1200, 760);
    await closeNotice();
    // Where the notice will come up: at the end of the header, before the pill.
    const spot = await page().evaluate(() => {
      const slot = document.querySelector('.main-notice-slot').getBoundingClientRect();
      return { x: Math.round(slot.right - 40), y: Math.round((slot.top + slot.bottom) / 2) };
    });
    await kickBobByKeyboard(spot);
    const under = await page().evaluate(({ x, y }) => document.querySelector('[data-testid="header-notice"]').contains(document.elementFromPoint(x, y)), spot);
    assert.equal(under, true, 'the notice came up under the pointer');
    // A success goes 5 s after it was set; a held one would stay for good.
    await waitFor(() => document.querySelector('[data-testid="header-notice"]') === null, undefined, 15_000);

    await kickBobByKeyboard(spot);
    await page().mouse.move(spot.x - 6, spot.y);
    await held(true);
    await page().mouse.move(spot.x, spot.y + 200);
    await held(false);
    await waitFor(() => document.querySelector('[data-testid="header-notice"]') === null, undefined, 15_000);
  });

  test('focus given back to the notice by the palette holds it; Dismiss leaves focus where the user sees it', async () => {
    await resize(1200, 760);
    await page().mouse.move(5, 300);
    await kickBobByKeyboard();
    // From the search field back to the notice's button with the keyboard.
    await page().click($('players-search'));
    for (let i = 0; i < 10 && (await page().evaluate(() => document.activeElement?.dataset.testid)) !== 'header-notice-close'; i++) {
      await page().evaluate(() => {
        for (const el of document.querySelectorAll('[data-came-from]')) delete el.dataset.cameFrom;
        document.activeElement.dataset.cameFrom = '';
      });
      await page().keyboard.down('Shift');
      await page().keyboard.press('Tab');
      await page().keyboard.up('Shift');
    }
    assert.equal(await page().evaluate(() => document.activeElement?.dataset.testid), 'header-notice-close');
    await held(true);
    // The palette takes focus and, closed, gives it back to the button.
    await page().keyboard.down('Control');
    await page().keyboard.press('k');
    await page().keyboard.up('Control');
    await page().waitForSelector($('palette-input'));
    await page().keyboard.press('Escape');
    await waitFor(() => document.querySelector('[data-testid="palette"]') === null && document.activeElement?.dataset.testid === 'header-notice-close');
    await held(true);

    // Closed from the keyboard: focus goes back where it came from.
    await page().keyboard.press('Enter');
    await noticeGone();
    const after = await page().evaluate(() => ({
      onBody: document.activeElement === document.body,
      cameFrom: document.activeElement?.dataset.cameFrom === '',
      shown: document.activeElement?.getClientRects().length > 0,
    }));
    assert.deepEqual(after, { onBody: false, cameFrom: true, shown: true }, 'focus after Dismiss from the keyboard');

    // Closed with the mouse when focus was nowhere: the main area takes it.
    await kickBobByKeyboard();
    await page().evaluate(() => document.activeElement?.blur());
    await page().click($('header-notice-close'));
    await noticeGone();
    assert.equal(await page().evaluate(() => document.activeElement?.tagName), 'MAIN', 'focus after Dismiss with the mouse');
  });
});
