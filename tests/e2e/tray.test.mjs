// The tray icon and the window rules on a real X11 desktop: with a tray host, and without one.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { crashRecords, ensureDisplay, invoke, makeProfileDirs, runOnce, startApp } from './harness.mjs';
import { waitForShell } from './page_helpers.mjs';
import { clickOn, closeButton, initialState, mainWindow, mapState, popupWindows, restoreAsWindowManager, startTrayHost, trayIcon, waitFor } from './x11.mjs';

const TIMEOUT = { timeout: 120_000 };
const NOTICE = 'Still running in the tray';
const NO_TRAY_LINE = '[INFO][brimvale_lib::desktop] No system tray is available: the window is minimized instead of hidden to the tray.';
const NO_TRAY_NOTE =
  'No system tray was found on this desktop, so these options have no effect: closing the window quits Brimvale, and minimizing leaves it in the taskbar. They apply again once a tray appears.';
// Longer than a double click, so that two clicks on the icon stay two clicks.
const CLICK_GAP_MS = 600;

function pageState(page) {
  return page.evaluate((notice) => ({ visibility: document.visibilityState, notice: document.body.innerText.includes(notice) }), NOTICE);
}

// Waits until the main window is mapped (or unmapped) and the page sees itself as visible (or hidden).
async function waitShown(display, app, shown) {
  const want = shown ? { map: 'IsViewable', visibility: 'visible' } : { map: 'IsUnMapped', visibility: 'hidden' };
  return waitFor(async () => {
    const win = await mainWindow(display);
    const map = win && (await mapState(display, win.id));
    const { visibility } = await pageState(app.page);
    return map === want.map && visibility === want.visibility;
  }, `window not ${shown ? 'shown' : 'hidden'}\n${app.logs()}`);
}

// The Settings page's "System tray" section as the user reads it once the program has said there is
// no tray: the note and each option's title and detail.
async function traySectionWithoutTray(page) {
  await page.click('[data-testid="rail-settings"]');
  await page.waitForSelector('[data-testid="tray-missing"]', { timeout: 15_000 });
  return page.$eval('[data-testid="settings-tray"]', (el) => ({
    note: el.querySelector('[data-testid="tray-missing"]')?.textContent ?? null,
    checks: [...el.querySelectorAll('.setting-check')].map((c) => [
      c.querySelector('.setting-title').textContent,
      c.querySelector('.setting-detail').textContent,
    ]),
  }));
}

function assertCleanEnd(app, code) {
  const why = app.logs();
  assert.equal(code, 0, why);
  assert.equal(app.exitSignal, null, why);
  assert.deepEqual(crashRecords(app.dirs.readLog()), [], why);
}

// The display, a tray host when asked for, a profile and the program; endDesktop ends them.
async function startDesktop({ trayHost }) {
  const display = await ensureDisplay();
  const host = trayHost ? await startTrayHost(display) : null;
  const dirs = await makeProfileDirs();
  const app = await startApp({ dirs });
  await waitForShell(app.page);
  return { display, host, dirs, app };
}

async function endDesktop({ app, host, dirs }) {
  await app?.stop();
  await host?.stop();
  await dirs?.remove();
}

describe('tray, with a tray host', TIMEOUT, () => {
  let display;
  let host;
  let dirs;
  let app;

  before(async () => ({ display, host, dirs, app } = await startDesktop({ trayHost: true })));
  after(() => endDesktop({ app, host, dirs }));

  test('the icon is docked in the tray', async () => {
    const icon = await waitFor(() => trayIcon(display), `no tray icon docked\n${app.logs()}`);
    assert.ok(icon.width > 1 && icon.height > 1, JSON.stringify(icon));
  });

  test('the first close shows the notice and keeps the window; "Got it" hides it', async () => {
    const win = await mainWindow(display);
    await closeButton(display, win.id);
    await app.page.waitForFunction((t) => document.body.innerText.includes(t), { timeout: 15_000 }, NOTICE);
    assert.equal(await mapState(display, win.id), 'IsViewable');
    assert.equal((await pageState(app.page)).visibility, 'visible');

    await app.page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Got it').click());
    await waitShown(display, app, false);
  });

  test('a left click on the icon shows the window and another hides it', async () => {
    const icon = await waitFor(() => trayIcon(display), 'no tray icon');
    await clickOn(display, icon, 1, { dx: -4 });
    await waitShown(display, app, true);
    await delay(CLICK_GAP_MS);
    await clickOn(display, icon, 1, { dx: 4 });
    await waitShown(display, app, false);
    await delay(CLICK_GAP_MS);
    await clickOn(display, icon, 1, { dx: -4 });
    await waitShown(display, app, true);
  });

  test('once the notice was read, the close button hides the window without it', async () => {
    const win = await mainWindow(display);
    await closeButton(display, win.id);
    await waitShown(display, app, false);
    assert.equal((await pageState(app.page)).notice, false);
    assert.equal(app.running, true);
  });

  test('a second launch shows the hidden window', async () => {
    const second = await runOnce({ dirs, timeoutMs: 10_000 });
    assert.equal(second.code, 0, JSON.stringify(second));
    await waitShown(display, app, true);
  });

  test('"Quit" in the tray menu ends the program with exit code 0', async () => {
    const icon = await trayIcon(display);
    await clickOn(display, icon, 3);
    const [menu] = await waitFor(async () => {
      const popups = await popupWindows(display);
      return popups.length ? popups : null;
    }, 'the tray menu did not open');
    // The last entry is "Quit".
    await clickOn(display, menu, 1, { fromBottom: 10 });
    const { code } = await Promise.race([app.exited, delay(15_000, { code: 'still running' })]);
    assertCleanEnd(app, code);
  });

  test('with close-to-tray off the close button ends the program, the tray icon notwithstanding', async () => {
    app = await startApp({ dirs });
    await waitFor(() => trayIcon(display), 'no tray icon docked');
    // Stored as the interface keeps them, so that its own report at start says the same as ours.
    const settings = { closeToTray: false, minimizeToTray: false, keepAwake: false, trayNoticeShown: true };
    await app.page.evaluate((s) => localStorage.setItem('fenmark.desktopSettings', JSON.stringify(s)), settings);
    await app.page.reload({ waitUntil: 'load' });
    await app.page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, { timeout: 15_000 });
    assert.deepEqual(await invoke(app.page, 'desktop_settings', { settings }), { ok: true, value: null });
    const win = await mainWindow(display);
    await closeButton(display, win.id);
    const { code } = await Promise.race([app.exited, delay(15_000, { code: 'still running' })]);
    assertCleanEnd(app, code);
  });
});

describe('tray, with a tray host that goes away', TIMEOUT, () => {
  let display;
  let host;
  let dirs;
  let app;

  before(async () => ({ display, host, dirs, app } = await startDesktop({ trayHost: true })));
  after(() => endDesktop({ app, host, dirs }));

  test('a window hidden in the tray comes back, minimized, when the tray goes', async () => {
    await waitFor(() => trayIcon(display), `no tray icon docked\n${app.logs()}`);
    // Hidden to the tray as a user does it the first time: the notice, then "Got it".
    const win = await mainWindow(display);
    await closeButton(display, win.id);
    await app.page.waitForFunction((t) => document.body.innerText.includes(t), { timeout: 15_000 }, NOTICE);
    await app.page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Got it').click());
    await waitShown(display, app, false);

    await host.stop();
    // Mapped again (this display has no window manager to show it as an icon), the page still
    // told it cannot be seen, and the reason written once.
    await waitFor(async () => (await mapState(display, win.id)) === 'IsViewable', `the window stayed hidden\n${app.logs()}`);
    assert.equal((await pageState(app.page)).visibility, 'hidden');
    const log = app.dirs.readLog();
    assert.equal(log.split('\n').filter((l) => l.endsWith(NO_TRAY_LINE)).length, 1, log);
    assert.equal(app.running, true);
  });
});

describe('tray, with a tray host that comes later', TIMEOUT, () => {
  let display;
  let host = null;
  let dirs;
  let app;

  before(async () => ({ display, dirs, app } = await startDesktop({ trayHost: false })));
  after(() => endDesktop({ app, host, dirs }));

  test('a window minimized for want of a tray, then restored, is shown from the icon as a window', async () => {
    const win = await mainWindow(display);
    assert.equal((await traySectionWithoutTray(app.page)).note, NO_TRAY_NOTE);
    assert.deepEqual(await invoke(app.page, 'desktop_hide'), { ok: true, value: null });
    await app.page.waitForFunction(() => document.visibilityState === 'hidden', { timeout: 15_000 });
    assert.equal(await initialState(display, win.id), 'Iconic');
    // The user brings it back from the taskbar: the window manager does that, not the program.
    await restoreAsWindowManager(display, win.id);
    await app.page.waitForFunction(() => document.visibilityState === 'visible', { timeout: 15_000 });

    host = await startTrayHost(display);
    const icon = await waitFor(() => trayIcon(display), `no tray icon docked\n${app.logs()}`);
    // The page is told, without a reload, that the options work now.
    await app.page.waitForFunction(() => !document.querySelector('[data-testid="tray-missing"]'), { timeout: 15_000 });
    // Hidden, then shown: a window manager maps a window whose hint still asks for an icon as an
    // icon, while the page would be told it can be seen.
    for (const shown of [false, true, false, true]) {
      await delay(CLICK_GAP_MS);
      await clickOn(display, icon, 1, { dx: shown ? -4 : 4 });
      await waitShown(display, app, shown);
      if (shown) assert.equal(await initialState(display, win.id), 'Normal', app.logs());
    }
  });

  test('once the tray is there, the close button sends the window to it again', async () => {
    const win = await mainWindow(display);
    await closeButton(display, win.id);
    await app.page.waitForFunction((t) => document.body.innerText.includes(t), { timeout: 15_000 }, NOTICE);
    assert.equal(await mapState(display, win.id), 'IsViewable');
    assert.equal(app.running, true);
  });
});

describe('tray, without a tray host', TIMEOUT, () => {
  let display;
  let dirs;
  let app;

  before(async () => ({ display, dirs, app } = await startDesktop({ trayHost: false })));
  after(() => endDesktop({ app, dirs }));

  test('Settings says the tray options need a tray, and points at no tray icon', async () => {
    assert.deepEqual(await traySectionWithoutTray(app.page), {
      note: NO_TRAY_NOTE,
      checks: [
        ['Close button sends the app to the tray', 'The connection, player tracking and stats recording keep running.'],
        ['Minimize to the tray', 'Minimizing hides the window from the taskbar.'],
      ],
    });
    await app.page.click('[data-testid="rail-stats"]');
  });

  test('hiding minimizes the window instead, without the notice, and says so once', async () => {
    const win = await mainWindow(display);
    for (let i = 0; i < 2; i++) {
      assert.deepEqual(await invoke(app.page, 'desktop_hide'), { ok: true, value: null });
      await app.page.waitForFunction(() => document.visibilityState === 'hidden', { timeout: 15_000 });
      // Still there for the user: mapped, only minimized (this display has no window manager to
      // take it off the screen).
      assert.equal(await mapState(display, win.id), 'IsViewable');
      assert.equal((await pageState(app.page)).notice, false);
      assert.equal(app.running, true);
      const log = app.dirs.readLog();
      assert.equal(log.split('\n').filter((l) => l.endsWith(NO_TRAY_LINE)).length, 1, log);
      // A second launch brings it back.
      const second = await runOnce({ dirs, timeoutMs: 10_000 });
      assert.equal(second.code, 0, JSON.stringify(second));
      await app.page.waitForFunction(() => document.visibilityState === 'visible', { timeout: 15_000 });
    }
  });

  test('desktop_hide minimizes the window rather than hiding it', async () => {
    assert.deepEqual(await invoke(app.page, 'desktop_hide'), { ok: true, value: null });
    await app.page.waitForFunction(() => document.visibilityState === 'hidden', { timeout: 15_000 });
    const win = await mainWindow(display);
    assert.equal(await mapState(display, win.id), 'IsViewable');
  });

  test('with close-to-tray on, the close button ends the program: no tray could hold the window', async () => {
    // The settings as the page sent them at start: close-to-tray on, the notice never read.
    assert.deepEqual(await app.page.evaluate(() => localStorage.getItem('fenmark.desktopSettings')), null);
    const win = await mainWindow(display);
    await closeButton(display, win.id);
    const { code } = await Promise.race([app.exited, delay(15_000, { code: 'still running' })]);
    assertCleanEnd(app, code);
  });
});
