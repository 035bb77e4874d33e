// A connect that fails is reported where the user looks: with 17 saved servers and the list
// scrolled to its end, the connection card comes into view when the connect starts and when it
// fails, the server pages name the failure, and nothing of the shell moves; started from the
// command palette on a page that is not the server's, with the server list hidden, the header says
// it, whole, on every page, with the list hidden or shown, and for as long as the user reads it.
// Checked in the real window at its default and smallest sizes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeServer } from './fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

const SIZES = [
  [1200, 760],
  [900, 560],
];
const LIVE = 'Alpha Live';
const FAILING = 'Zulu Failing';
const REFUSED = 'Could not connect: connection refused. Is the server running, with rcon.web 1 and the right port?';
// The longest text a failed connect gives, and one that comes only after the handshake's 8 s.
const WRONG_PASSWORD =
  'The server refused the RCON password, so Brimvale stopped trying (Rust bans an address for 5 minutes after 5 wrong ' +
  'tries). Edit the server and enter the right password.';
const TIMED_OUT = "timed out waiting for the server. Check the address and port, and that a VPN or firewall isn't blocking it";
const PAGES = ['stats', 'console', 'players', 'give', 'history', 'plugins', 'tasks', 'settings'];

describe('a failed connect at the end of a long server list', { timeout: 300_000 }, () => {
  let dirs;
  let app;
  let live;
  let silent;
  let failingId;
  const page = () => app.page;
  const { waitFor, waitForPill, resize } = pageHelpers(() => app);
  const api = (cmd, args) => invoke(page(), 'api_invoke', { cmd, args, server: null });
  const row = (name) => `[title="Connect to ${name}"]`;
  // Pictures of what the user sees, for a person to look at, when BRIMVALE_E2E_SHOTS names a folder.
  const shoot = async (name) => {
    const folder = process.env.BRIMVALE_E2E_SHOTS;
    if (folder) await page().screenshot({ path: path.join(folder, `${name}.png`) });
  };

  before(async () => {
    live = await startFakeServer(['--password', 'right', '--framework', 'vanilla']);
    // Takes the connection and never answers the WebSocket handshake: the connect waits.
    silent = await startFakeServer(['--password', 'right', '--mode', 'silent']);
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin' } });
    // The live server, 15 more without a saved password (the recorder leaves them alone), and the
    // failing one, last in the list: never connected, so after the others by name.
    const servers = [
      { name: LIVE, host: '127.0.0.1', port: live.port, password: 'right' },
      ...Array.from({ length: 15 }, (_, i) => ({ name: `Bravo ${String(i + 1).padStart(2, '0')} Weekly`, host: `rust${i + 1}.example.net`, port: 28016, password: null })),
      { name: FAILING, host: '127.0.0.1', port: 9, password: 'secret' },
    ];
    for (const server of servers) {
      const saved = await api('profile_save', { ...server, color: null });
      assert.equal(saved.ok, true, saved.error);
      failingId = saved.value.id;
    }
    await page().reload({ waitUntil: 'load' });
    await page().waitForSelector(row(FAILING));
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    live?.stop();
    silent?.stop();
  });


  // Where the shell's fixed parts are, and how far the document and the shell are scrolled.
  const shellPlace = () =>
    page().evaluate(() => {
      const box = (sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map(Math.round).join(',');
      };
      const app = document.querySelector('.app');
      return [box('.rail'), box('.main-header'), box('.sidebar-head'), app.scrollTop, document.scrollingElement.scrollTop].join(' ');
    });

  // How much of `selector` lies outside the sidebar's scroll box (0 when it shows in full), or
  // null while it is not there.
  const outOfView = (selector) =>
    page().evaluate((sel) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const box = document.querySelector('.sidebar-scroll').getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return Math.max(0, box.top - r.top) + Math.max(0, r.bottom - box.bottom);
    }, selector);

  // Connects the live server, points the last server at `host`:`port`, scrolls the list to its
  // end (the card far above it) and presses the last server.
  const pressLastServer = async (host, port) => {
    if ((await page().$(row(LIVE))) !== null) {
      await page().click(row(LIVE));
      await waitForPill('connected');
    }
    const saved = await api('profile_save', { id: failingId, name: FAILING, host, port, password: null, color: null });
    assert.equal(saved.ok, true, saved.error);
    const hidden = await page().evaluate(() => {
      const box = document.querySelector('.sidebar-scroll');
      box.scrollTop = box.scrollHeight;
      return box.scrollTop;
    });
    assert.ok(hidden > 100, `the list scrolls (${hidden} px)`);
    assert.ok((await outOfView($('connection-card'))) > 0, 'the card starts out of view');
    const home = await shellPlace();
    assert.equal(await page().$$eval($('server-card'), (els) => els.at(-1).querySelector('.server-name').textContent), FAILING);
    await page().click(row(FAILING));
    return home;
  };

  // The failure shows in the card, in full and in view, and on the server pages; the shell stayed.
  const checkFailure = async (home, size, error) => {
    await waitFor(() => document.querySelector('[data-testid="connection-error"]') !== null, undefined, 20_000);
    const shown = await page().$eval($('connection-error'), (el) => el.textContent);
    if (error) assert.equal(shown, error);
    assert.equal(await outOfView($('connection-error')), 0, `the error is in view at ${size}`);
    assert.equal((await page().evaluate(() => document.querySelector('[data-testid="status-pill"]').dataset.state)), 'disconnected');
    assert.equal(await shellPlace(), home, `the shell moved at ${size}`);
    const said = `Could not connect to ${FAILING}: ${shown.replace(/^Could not connect: /, '')}`;
    assert.equal(await page().$eval('.page-message', (el) => el.textContent), said);
    return said;
  };

  for (const [width, height] of SIZES) {
    const size = `${width}x${height}`;

    test(`a refused connection at ${size}: the error in view, every server page naming it`, async () => {
      await resize(width, height);
      await page().click($('rail-stats'));
      const home = await pressLastServer('127.0.0.1', 9);
      const said = await checkFailure(home, size, REFUSED);
      await shoot(`connect-refused-${size}`);
      // Every page of the server says the same, until a connect starts.
      await page().click($('rail-players'));
      await waitFor((t) => document.querySelector('[data-testid="players-empty"]')?.textContent === t, said);
      await page().click($('rail-plugins'));
      await waitFor((t) => document.querySelector('[data-testid="plugins-message"]')?.textContent === t, said);
      await page().click($('rail-stats'));
    });

    test(`a name that does not resolve at ${size}`, async () => {
      await resize(width, height);
      const home = await pressLastServer('brimvale-nowhere.invalid', 28016);
      await checkFailure(home, size, null);
      const shown = await page().$eval($('connection-error'), (el) => el.textContent);
      assert.match(shown, /^Could not connect: couldn't find brimvale-nowhere\.invalid/);
    });

    test(`a connect that waits at ${size}: "Connecting…" in view, then its failure`, async () => {
      await resize(width, height);
      const home = await pressLastServer('127.0.0.1', silent.port);
      await waitFor(() => document.querySelector('[data-testid="connection-card"]')?.dataset.state === 'connecting');
      assert.equal(await outOfView('[data-testid="connection-card"][data-state="connecting"]'), 0, `"Connecting…" is in view at ${size}`);
      assert.equal(await shellPlace(), home, `the shell moved at ${size}`);
      await shoot(`connecting-${size}`);
      // The page's idle text is back while the new connect runs.
      assert.equal(await page().$eval('.page-message', (el) => el.textContent), 'Connect to a server to see its stats.');
      await checkFailure(home, size, null);
    });
  }

  // What keeps the header's notice from being read whole, or '' when nothing does: it must read
  // `text` as an error, lie inside the window, scroll nothing away, have each of its lines inside
  // it and on top at the line's middle, and leave the header's own controls in reach.
  const noticeProblem = (text) =>
    page().evaluate((t) => {
      const el = document.querySelector('[data-testid="header-notice"]');
      if (!el) return 'no notice';
      if (el.textContent !== t) return `the notice reads ${JSON.stringify(el.textContent)}`;
      if (!el.classList.contains('notice-error')) return 'not shown as an error';
      const box = el.getBoundingClientRect();
      if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) return `out of the window: ${JSON.stringify(box)}`;
      if (el.scrollHeight > el.clientHeight) return `${el.scrollHeight} px of text in a box of ${el.clientHeight} px`;
      const range = document.createRange();
      range.selectNodeContents(el.querySelector('.notice-text'));
      const lines = [...range.getClientRects()].filter((r) => r.width > 0);
      if (lines.length === 0) return 'no line of text';
      for (const l of lines) {
        if (l.top < box.top || l.bottom > box.bottom || l.left < box.left || l.right > box.right) return `a line outside the box: ${JSON.stringify(l)}`;
        const at = document.elementFromPoint((l.left + l.right) / 2, (l.top + l.bottom) / 2);
        if (!el.contains(at)) return `a line covered by ${at?.outerHTML.slice(0, 80)}`;
      }
      for (const id of ['sidebar-show', 'status-pill']) {
        const control = document.querySelector(`[data-testid="${id}"]`);
        if (!control) continue;
        const r = control.getBoundingClientRect();
        if (!control.contains(document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2))) return `${id} covered`;
      }
      return '';
    }, text);

  // Waits until the header's notice reads `text` whole (see noticeProblem).
  const noticeWhole = async (text, where) => {
    try {
      await waitFor((t) => {
        const el = document.querySelector('[data-testid="header-notice"]');
        return el?.textContent === t;
      }, text, 20_000);
    } catch (e) {
      assert.fail(`${where}: ${await noticeProblem(text)}\n${e.message}`);
    }
    assert.equal(await noticeProblem(text), '', where);
  };
  const noticeInView = (text) => noticeWhole(text, 'after the connect');

  // On the Give items page with the server list hidden, connects the failing server from the
  // command palette.
  const connectFromPalette = async () => {
    await page().click($('rail-give'));
    if ((await page().$($('sidebar-hide'))) !== null) await page().click($('sidebar-hide'));
    await page().waitForSelector($('sidebar-show'));
    assert.equal(await page().$('.sidebar-column'), null, 'the server list is hidden');
    await page().keyboard.down('Control');
    await page().keyboard.press('k');
    await page().keyboard.up('Control');
    await page().waitForSelector($('palette-input'));
    await page().type($('palette-input'), `Connect to ${FAILING}`);
    await waitFor((t) => document.querySelector('[data-testid="palette-entry"][aria-selected="true"] .palette-label')?.textContent === t, `Connect to ${FAILING}`);
    await page().keyboard.press('Enter');
  };

  // The same at the smallest size, until the notice reads `said` whole.
  const paletteConnect = async (said) => {
    // A notice of an earlier connect, closed first, cannot stand in for this one's.
    await page().evaluate(() => document.querySelector('[data-testid="header-notice-close"]')?.click());
    await waitFor(() => document.querySelector('[data-testid="header-notice"]') === null);
    await resize(900, 560);
    await connectFromPalette();
    await noticeWhole(said, 'after the connect');
  };

  // Whether the notice is held (pointer over it or focus in it), as it says itself.
  const held = (want) => waitFor((w) => document.querySelector('[data-testid="header-notice"]')?.dataset.held === w, String(want));

  const failures = [
    ['a refused connection', { host: '127.0.0.1', port: 9, password: null }, REFUSED.replace(/^Could not connect: /, '')],
    ['a wrong password', () => ({ host: '127.0.0.1', port: live.port, password: 'wrong' }), WRONG_PASSWORD],
    ['a handshake that times out', () => ({ host: '127.0.0.1', port: silent.port, password: null }), TIMED_OUT],
  ];

  for (const [label, place, error] of failures) {
    test(`${label}: the notice reads whole on all eight pages at both sizes, the list hidden and shown, while it has focus`, async () => {
      const saved = await api('profile_save', { id: failingId, name: FAILING, ...(typeof place === 'function' ? place() : place), color: null });
      assert.equal(saved.ok, true, saved.error);
      const said = `Could not connect to ${FAILING}: ${error}`;
      await paletteConnect(said);
      // Focus in the notice keeps it: the pages and sizes are tried while it stays.
      await page().focus($('header-notice-close'));
      await held(true);
      for (const [width, height] of SIZES) {
        await resize(width, height);
        for (const listHidden of [true, false]) {
          // Pressed without moving focus, as the keyboard shortcuts below do not move it either.
          await page().evaluate((id) => document.querySelector(`[data-testid="${id}"]`)?.click(), listHidden ? 'sidebar-hide' : 'sidebar-show');
          await page().waitForSelector($(listHidden ? 'sidebar-show' : 'sidebar-hide'));
          for (const [i, id] of PAGES.entries()) {
            await page().keyboard.down('Control');
            await page().keyboard.press(String(i + 1));
            await page().keyboard.up('Control');
            await waitFor((p) => document.querySelector(`[data-testid="rail-${p}"]`)?.getAttribute('aria-current') === 'page', id);
            const where = `${id} at ${width}x${height} with the list ${listHidden ? 'hidden' : 'shown'}`;
            await noticeWhole(said, where);
            if (id === 'history' || id === 'give') await shoot(`notice-${label.replaceAll(' ', '-')}-${id}-${width}x${height}-${listHidden ? 'hidden' : 'shown'}`);
          }
        }
      }
      // Once focus leaves, it goes in its time; the page beneath is free again.
      await page().evaluate(() => document.activeElement.blur());
      await held(false);
      await waitFor(() => document.querySelector('[data-testid="header-notice"]') === null);
    });
  }

  test('the pointer over the notice keeps it; its button closes it', async () => {
    const saved = await api('profile_save', { id: failingId, name: FAILING, host: '127.0.0.1', port: 9, password: null, color: null });
    assert.equal(saved.ok, true, saved.error);
    const said = `Could not connect to ${FAILING}: ${REFUSED.replace(/^Could not connect: /, '')}`;
    await paletteConnect(said);
    await page().hover($('header-notice'));
    await held(true);
    await page().mouse.move(5, 5);
    await held(false);
    await page().click($('header-notice-close'));
    await waitFor(() => document.querySelector('[data-testid="header-notice"]') === null);
  });

  for (const [width, height] of SIZES) {
    const size = `${width}x${height}`;

    test(`a palette connect from Give items with the server list hidden at ${size}: the header says it failed`, async () => {
      await resize(width, height);
      const saved = await api('profile_save', { id: failingId, name: FAILING, host: '127.0.0.1', port: 9, password: null, color: null });
      assert.equal(saved.ok, true, saved.error);
      await connectFromPalette();
      await noticeInView(`Could not connect to ${FAILING}: ${REFUSED.replace(/^Could not connect: /, '')}`);
      await shoot(`palette-connect-refused-${size}`);
      assert.equal(await page().$eval($('status-pill'), (el) => el.dataset.state), 'disconnected');
      assert.equal(await page().$eval('.main-title', (el) => el.textContent), 'Give items');
      await page().click($('sidebar-show'));
      await page().waitForSelector($('sidebar-hide'));
    });
  }

  test('a connect that works clears the failure from the pages', async () => {
    await page().click(row(LIVE));
    await waitForPill('connected');
    await page().click($('close-server'));
    await waitForPill('disconnected');
    assert.equal(await page().$eval('.page-message', (el) => el.textContent), 'Connect to a server to see its stats.');
  });
});
