// The Settings page, the theme set and the command palette in the real window, against the fake game
// server and the fake Steam Web API.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeLogind } from './fake_logind.mjs';
import { startFakeServer } from './fake_rcon.mjs';
import { startFakeSteam } from './fake_steam.mjs';
import { crashRecords, ensureDisplay, invoke, makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers, waitForShell } from './page_helpers.mjs';
import { closeButton, mainWindow, mapState, startTrayHost, trayIcon, waitFor as waitForX } from './x11.mjs';

const KEY = '0123456789abcdef0123456789ABCDEF';
const PASSWORD = 'right';
// The root and the stored keys once Arctic is painted.
const ARCTIC = { theme: 'arctic', mode: 'light', main: '#f2f7fb', body: 'rgb(242, 247, 251)', stored: 'arctic', storedMode: 'light' };

describe('settings, themes and the command palette', { timeout: 240_000 }, () => {
  let dirs;
  let app;
  let steam;
  let fake;
  let opened;
  let env;

  before(async () => {
    steam = await startFakeSteam();
    await steam.send({ op: 'keys', keys: [KEY] });
    fake = await startFakeServer(['--password', PASSWORD, '--framework', 'carbon']);
    dirs = await makeProfileDirs();
    // The file manager is whatever xdg-open starts; this one writes down what it was asked to open.
    const bin = path.join(dirs.HOME, 'bin');
    opened = path.join(dirs.HOME, 'opened.txt');
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    env = { USERNAME: 'e2e-admin', BRIMVALE_STEAM_API_BASE: steam.origin, PATH: `${bin}:${process.env.PATH}` };
    app = await startApp({ dirs, env });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    steam?.stop();
    fake?.stop();
  });

  const { page, waitFor } = pageHelpers(() => app);
  const waitForText = (id, want, timeout) =>
    waitFor(([sel, t]) => document.querySelector(sel)?.textContent === t, [$(id), want], timeout);
  const root = () =>
    page().evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      mode: document.documentElement.dataset.mode,
      main: getComputedStyle(document.documentElement).getPropertyValue('--bg-main').trim(),
      body: getComputedStyle(document.body).backgroundColor,
      stored: localStorage.getItem('fenmark.theme'),
      storedMode: localStorage.getItem('fenmark.themeMode'),
    }));
  const settingsShown = () => page().evaluate(() => document.querySelector('.page-settings')?.hidden === false);
  // Ctrl+8; pressed again while the interface may still be attaching its key listener after a load.
  const openSettings = async () => {
    await page().waitForSelector($('rail-settings'));
    for (let i = 0; i < 20 && !(await settingsShown()); i++) {
      await page().keyboard.down('Control');
      await page().keyboard.press('8');
      await page().keyboard.up('Control');
      await page().waitForFunction(() => document.querySelector('.page-settings')?.hidden === false, { timeout: 500 }).catch(() => {});
    }
    assert.ok(await settingsShown(), app.logs());
  };

  // Runs `check` on a freshly loaded Settings page whose calls of `commands` fail with "{name} refused",
  // then loads the page again as it was. The program answers them all, so the page's bridge is
  // wrapped; the program defines it with a script that runs after this one.
  const refusing = async (commands, check) => {
    const wrap = await page().evaluateOnNewDocument((names) => {
      const define = Object.defineProperty;
      Object.defineProperty = function (target, name, desc) {
        if (target === window && name === 'brimvaleDesktop') {
          Object.defineProperty = define;
          const bridge = desc.value;
          const invoke = (command, args) => {
            const named = command === 'api_invoke' ? args?.cmd : command;
            return names.includes(named) ? Promise.reject(`${named} refused`) : bridge.invoke(command, args);
          };
          desc = { ...desc, value: Object.freeze({ ...bridge, invoke }) };
          window.__refusing = names;
        }
        return define.call(Object, target, name, desc);
      };
    }, commands);
    try {
      await page().reload({ waitUntil: 'load' });
      await openSettings();
      assert.deepEqual(await page().evaluate(() => window.__refusing), commands, 'the bridge was not wrapped');
      await check();
    } finally {
      await page().removeScriptToEvaluateOnNewDocument(wrap.identifier);
      await page().reload({ waitUntil: 'load' });
      await openSettings();
    }
  };

  test('the page lists its sections, the tray and power texts and the shortcuts', async () => {
    await openSettings();
    // What the program says of the tray comes as an event after the page's first report.
    await page().waitForSelector($('tray-missing'), { timeout: 15_000 });
    const view = await page().$eval($('settings-view'), (el) => ({
      headings: [...el.querySelectorAll('h2')].map((h) => h.textContent),
      trayNote: el.querySelector('[data-testid="tray-missing"]')?.textContent ?? null,
      checks: [...el.querySelectorAll('.setting-check')].map((c) => [
        c.querySelector('.setting-title').textContent,
        c.querySelector('.setting-detail').textContent,
        c.querySelector('input').checked,
      ]),
      shortcuts: [...el.querySelectorAll('.shortcut')].map((s) => [s.querySelector('dt').textContent, s.querySelector('dd').textContent]),
      themes: [...el.querySelectorAll('[role="radio"]')].map((r) => r.textContent),
    }));
    assert.deepEqual(view.headings, ['Theme', 'System tray', 'Power', 'Steam', 'Keyboard shortcuts', 'Diagnostics']);
    // This display has no tray: the options say so rather than point at a tray icon.
    assert.equal(
      view.trayNote,
      'No system tray was found on this desktop, so these options have no effect: closing the window quits Brimvale, and minimizing leaves it in the taskbar. They apply again once a tray appears.',
    );
    assert.deepEqual(view.checks, [
      ['Close button sends the app to the tray', 'The connection, player tracking and stats recording keep running.', true],
      ['Minimize to the tray', 'Minimizing hides the window from the taskbar.', false],
      [
        'Keep this PC awake while connected',
        'Stops the computer going to sleep so history keeps recording overnight. The screen can still turn off. Released when you disconnect or quit.',
        false,
      ],
    ]);
    assert.deepEqual(view.shortcuts, [
      ['CtrlK', 'Search pages, saved servers and players (kick, ban, give items)'],
      ['Ctrl1to8', 'Server stats, Console, Players, Give items, Player history, Plugins, Scheduled tasks, Settings'],
    ]);
    // The add form's hint speaks of this computer (shown at start: nothing is saved yet).
    assert.deepEqual(
      await page().$eval(`${$('server-form')} .hint`, (el) => [el.textContent, el.querySelector('code')?.textContent]),
      ['For a server on this computer, use 127.0.0.1. The server needs rcon.web 1.', 'rcon.web 1'],
    );
    assert.equal(view.themes.length, 22);
    assert.equal(view.themes[0], 'BlueprintDark');
    assert.equal(view.themes[5], 'ArcticLight');

    // Keep-awake says what it will do, and every change is stored for the next start.
    await page().click($('setting-keepAwake'));
    await waitForText('keep-awake-state', 'Will keep this PC awake once you connect.');
    await page().click($('setting-minimizeToTray'));
    const stored = await page().evaluate(() => JSON.parse(localStorage.getItem('fenmark.desktopSettings')));
    assert.deepEqual(stored, { closeToTray: true, minimizeToTray: true, keepAwake: true, trayNoticeShown: false });
    await page().click($('setting-keepAwake'));
    await page().click($('setting-minimizeToTray'));
    assert.equal(await page().$($('keep-awake-state')), null);
  });

  test('choosing a theme paints it at once; arrow keys move through the grid and choose', async () => {
    await page().click($('theme-arctic'));
    assert.deepEqual(await root(), ARCTIC);
    const grid = () =>
      page().$eval($('theme-grid'), (el) => {
        const radios = [...el.querySelectorAll('[role="radio"]')];
        return {
          focused: radios.indexOf(document.activeElement),
          checked: radios.findIndex((r) => r.getAttribute('aria-checked') === 'true'),
          tabbable: radios.filter((r) => r.tabIndex === 0).length,
          columns: radios.filter((r) => r.offsetTop === radios[0].offsetTop).length,
        };
      });
    const start = await grid();
    assert.deepEqual({ ...start, columns: undefined }, { focused: 5, checked: 5, tabbable: 1, columns: undefined });
    assert.ok(start.columns > 1 && start.columns < 22, `columns ${start.columns}`);
    await page().keyboard.press('ArrowRight');
    assert.deepEqual(await grid(), { ...start, focused: 6, checked: 6 });
    assert.equal((await root()).theme, 'ember');
    await page().keyboard.press('ArrowDown');
    assert.deepEqual(await grid(), { ...start, focused: 6 + start.columns, checked: 6 + start.columns });
    await page().keyboard.press('End');
    assert.equal((await root()).theme, 'dusk');
    await page().keyboard.press('ArrowRight');
    assert.deepEqual(await root(), {
      theme: 'dark',
      mode: 'dark',
      main: '#313338',
      body: 'rgb(49, 51, 56)',
      stored: 'dark',
      storedMode: 'dark',
    });
    await page().click($('theme-arctic'));
  });

  test('the Steam key: refused, saved, replaced form and removed against the fake Steam', async () => {
    const steamState = () =>
      page().evaluate(() => {
        const q = (id) => document.querySelector(`[data-testid="${id}"]`);
        return {
          title: q('steam-title').textContent,
          add: q('steam-add') && { text: q('steam-add').textContent, disabled: q('steam-add').disabled },
          remove: q('steam-remove')?.textContent ?? null,
          form: q('steam-form') !== null,
          message: q('steam-message')?.textContent ?? null,
          failed: q('steam-message')?.classList.contains('hint-error') ?? null,
        };
      });
    // No key saved: "Add key" usable, nothing says saved, no form and no message.
    const noKey = {
      title: 'Steam Web API key ',
      add: { text: 'Add key', disabled: false },
      remove: null,
      form: false,
      message: null,
      failed: null,
    };
    await waitFor(() => document.querySelector('[data-testid="steam-add"]')?.disabled === false);
    assert.deepEqual(await steamState(), noKey);

    await page().click($('steam-add'));
    assert.equal(await page().$eval($('steam-save'), (el) => el.disabled), true, 'nothing typed yet');
    assert.equal(await page().evaluate(() => document.activeElement?.dataset.testid), 'steam-key');
    assert.equal(await page().$eval($('steam-key'), (el) => el.type), 'password');
    await page().type($('steam-key'), 'f'.repeat(32));
    await page().click($('steam-save'));
    await waitFor(() => document.querySelector('[data-testid="steam-message"]') !== null);
    assert.deepEqual(await steamState(), {
      title: 'Steam Web API key ',
      add: null,
      remove: null,
      form: true,
      message: "Steam didn't accept that key. Check it on https://steamcommunity.com/dev/apikey.",
      failed: true,
    });

    // While Steam is asked, the button says so.
    await steam.send({ op: 'delay', ms: 1500 });
    await page().$eval($('steam-key'), (el) => el.select());
    await page().type($('steam-key'), ` ${KEY} `);
    await page().click($('steam-save'));
    await waitForText('steam-save', 'Checking with Steam…');
    await waitForText('steam-message', 'Steam accepted the key. Steam info now shows on the Players page.', 15_000);
    await steam.send({ op: 'delay', ms: 0 });
    assert.deepEqual(await steamState(), {
      title: 'Steam Web API key (saved)',
      add: { text: 'Replace key', disabled: false },
      remove: 'Remove',
      form: false,
      message: 'Steam accepted the key. Steam info now shows on the Players page.',
      failed: false,
    });
    assert.deepEqual(await invoke(page(), 'api_invoke', { cmd: 'steam_key_status', args: {}, server: null }), {
      ok: true,
      value: { set: true },
    });

    // A status question that fails counts as no key: "Add key" can be used, nothing says saved.
    await refusing(['steam_key_status'], async () => {
      await waitFor(() => document.querySelector('[data-testid="steam-add"]')?.disabled === false);
      assert.deepEqual(await steamState(), noKey);
    });
    await waitFor(() => document.querySelector('[data-testid="steam-add"]')?.disabled === false);
    assert.equal((await steamState()).title, 'Steam Web API key (saved)');

    // "Replace key" opens an empty form; "Cancel" closes it and keeps the key.
    await page().click($('steam-add'));
    assert.equal(await page().$eval($('steam-key'), (el) => el.value), '');
    await page().click($('steam-cancel'));
    assert.equal((await steamState()).form, false);

    await page().click($('steam-remove'));
    await waitForText('steam-message', 'Steam key removed.');
    assert.deepEqual(await steamState(), {
      title: 'Steam Web API key ',
      add: { text: 'Add key', disabled: false },
      remove: null,
      form: false,
      message: 'Steam key removed.',
      failed: false,
    });
    assert.deepEqual(await invoke(page(), 'api_invoke', { cmd: 'steam_key_status', args: {}, server: null }), {
      ok: true,
      value: { set: false },
    });
    const log = dirs.readLog();
    assert.match(log, /e2e-admin saved a Steam API key/);
    assert.match(log, /e2e-admin removed the Steam API key/);
    assert.ok(!log.includes(KEY));
  });

  test('diagnostics: the report goes to the clipboard and the log folder opens', async () => {
    await page().click($('diagnostics-copy'));
    await waitForText('diagnostics-message', 'Copied. Paste it into a message to share it.');
    // Paste it back with the keyboard, as a user would.
    await page().evaluate(() => {
      const area = document.createElement('textarea');
      area.id = 'paste-target';
      document.querySelector('[data-testid="diagnostics-section"]').append(area);
      area.focus();
    });
    await page().keyboard.down('Control');
    await page().keyboard.press('v');
    await page().keyboard.up('Control');
    const pasted = await page().evaluate(() => {
      const area = document.getElementById('paste-target');
      area.remove();
      return area.value;
    });
    const report = await invoke(page(), 'diagnostics_report', {});
    assert.equal(pasted.split('\n')[0], report.value.split('\n')[0]);
    assert.ok(pasted.length > 100, pasted);

    // The message goes after 4 s.
    await waitFor(() => document.querySelector('[data-testid="diagnostics-message"]') === null);

    await page().click($('diagnostics-open'));
    const logFolder = path.dirname(dirs.logFile);
    // The stand-in creates the file before it writes the line: wait for the whole line.
    const openedText = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '');
    for (let i = 0; i < 300 && !openedText().endsWith('\n'); i++) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(openedText().trim().split('\n'), [`file://${logFolder}`]);
    assert.equal(await page().$($('diagnostics-message')), null, 'no failure shown');

    // Failures show the program's text, the report's after "Couldn't copy: ".
    await refusing(['diagnostics_report', 'diagnostics_open_folder'], async () => {
      const message = () => page().$eval($('diagnostics-message'), (el) => [el.textContent, el.classList.contains('hint-error')]);
      await page().click($('diagnostics-copy'));
      await waitFor(() => document.querySelector('[data-testid="diagnostics-message"]') !== null);
      assert.deepEqual(await message(), ["Couldn't copy: diagnostics_report refused", true]);
      await page().click($('diagnostics-open'));
      await waitForText('diagnostics-message', 'diagnostics_open_folder refused');
      assert.deepEqual(await message(), ['diagnostics_open_folder refused', true]);
    });
  });

  test('the palette connects a saved server, finds its players, runs actions and closes the ways it should', async () => {
    await fake.send({ op: 'players', count: 3 });
    const saved = await invoke(page(), 'api_invoke', {
      cmd: 'profile_save',
      args: { id: null, name: 'Palette Rust', host: '127.0.0.1', port: fake.port, password: PASSWORD, color: null },
      server: null,
    });
    assert.equal(saved.ok, true, saved.error);
    await invoke(page(), 'api_invoke', {
      cmd: 'profile_save',
      args: { id: null, name: 'No Password', host: '127.0.0.2', port: 28016, password: '', color: null },
      server: null,
    });
    // The shell reads the saved servers at start.
    await page().reload({ waitUntil: 'load' });
    await waitFor(() => document.querySelectorAll('[data-testid="server-card"]').length === 2);

    const palette = () =>
      page().evaluate(() => {
        const dialog = document.querySelector('[data-testid="palette"]');
        if (!dialog) return null;
        return {
          open: dialog.open,
          query: dialog.querySelector('input').value,
          focused: document.activeElement === dialog.querySelector('input'),
          rows: [...dialog.querySelectorAll('.palette-group, [role="option"]')].map((el) =>
            el.getAttribute('role') === 'option' ? `${el.getAttribute('aria-selected') === 'true' ? '>' : ' '}${el.textContent}` : `# ${el.textContent}`,
          ),
          empty: dialog.querySelector('[data-testid="palette-empty"]')?.textContent ?? null,
        };
      });
    const ctrlK = async () => {
      await page().keyboard.down('Control');
      await page().keyboard.press('k');
      await page().keyboard.up('Control');
    };

    await page().focus($('rail-console'));
    await ctrlK();
    await waitFor(() => document.querySelector('[data-testid="palette"]')?.open === true);
    assert.equal(await page().$eval($('palette-input'), (el) => el.placeholder), 'Search pages, servers and players…');
    assert.deepEqual(await palette(), {
      open: true,
      query: '',
      focused: true,
      rows: [
        '# Go to',
        '>Server statsCtrl+1',
        ' ConsoleCtrl+2',
        ' PlayersCtrl+3',
        ' Give itemsCtrl+4',
        ' Player history, all serversCtrl+5',
        ' PluginsCtrl+6',
        ' Scheduled tasksCtrl+7',
        ' SettingsCtrl+8',
        '# Servers',
        ` Connect to Palette Rust127.0.0.1:${fake.port}`,
        '# Actions',
        ' Switch to a dark theme',
      ],
      empty: null,
    });
    // Up from the first wraps to the last; Escape closes and the focus goes back.
    await page().keyboard.press('ArrowUp');
    assert.equal((await palette()).rows.at(-1), '>Switch to a dark theme');
    await page().keyboard.press('ArrowDown');
    assert.equal((await palette()).rows[1], '>Server statsCtrl+1');
    await page().keyboard.press('Escape');
    await waitFor(() => document.querySelector('[data-testid="palette"]') === null);
    assert.equal(await page().evaluate(() => document.activeElement?.dataset.testid), 'rail-console');

    // Nothing found, then a server: Enter closes the palette and connects.
    await ctrlK();
    await page().waitForSelector($('palette-input'));
    await page().type($('palette-input'), 'zzz');
    assert.deepEqual((await palette()).empty, 'Nothing matches that. Connect to search players.');
    await page().$eval($('palette-input'), (el) => el.select());
    await page().type($('palette-input'), 'connect palette');
    assert.deepEqual((await palette()).rows, ['# Servers', `>Connect to Palette Rust127.0.0.1:${fake.port}`]);
    await page().keyboard.press('Enter');
    await waitFor(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected');
    assert.equal(await palette(), null);

    // Keep-awake, connected, on a machine without a system bus: the page says it could not keep the
    // PC awake and why, and never, not even for a moment, that it does.
    await openSettings();
    await page().evaluate(() => {
      window.__keepAwakeTexts = [];
      const note = () => {
        const text = document.querySelector('[data-testid="keep-awake-state"]')?.textContent;
        if (text && window.__keepAwakeTexts.at(-1) !== text) window.__keepAwakeTexts.push(text);
      };
      window.__keepAwakeWatch = new MutationObserver(note);
      window.__keepAwakeWatch.observe(document.querySelector('[data-testid="settings-view"]'), { subtree: true, childList: true, characterData: true });
    });
    await page().click($('setting-keepAwake'));
    const refused = 'Could not keep this PC awake: no system bus (No such file or directory).';
    await waitForText('keep-awake-state', refused);
    assert.ok(
      await page().$eval($('keep-awake-state'), (el) => el.classList.contains('setting-state-failed')),
      'the refusal reads as a failure',
    );
    const texts = await page().evaluate(() => {
      window.__keepAwakeWatch.disconnect();
      return window.__keepAwakeTexts;
    });
    assert.ok(!texts.includes('Keeping this PC awake now.'), texts.join(' | '));
    assert.equal(texts.at(-1), refused);
    assert.match(dirs.readLog(), /Could not keep the PC awake: no system bus/);
    await page().click($('setting-keepAwake'));

    // Players of the game server: searched by name or Steam ID, and "Give items to" opens that page.
    const ann = { id: '76561199000000001', name: 'Ann "the Axe"' };
    const bo = { id: '76561199000000002', name: '<b>Bo</b> & <script>alert(1)</script>' };
    const zoe = { id: '76561199000000003', name: 'Zoë 🦀' };
    await waitFor(() => document.querySelector('[data-testid="rail-players-badge"]')?.textContent === '3', undefined, 15_000);
    await ctrlK();
    await page().waitForSelector($('palette-input'));
    await page().type($('palette-input'), 'axe');
    assert.deepEqual((await palette()).rows, [
      '# Players',
      `>Kick ${ann.name}Online`,
      ` Give items to ${ann.name}Online`,
      ` Ban ${ann.name}Online`,
    ]);
    await page().$eval($('palette-input'), (el) => el.select());
    await page().type($('palette-input'), zoe.id);
    assert.deepEqual((await palette()).rows, ['# Players', `>Kick ${zoe.name}Online`, ` Give items to ${zoe.name}Online`, ` Ban ${zoe.name}Online`]);
    await page().keyboard.press('ArrowDown');
    await page().keyboard.press('Enter');
    await waitFor(() => document.querySelector('.page-give')?.hidden === false);
    assert.equal(await palette(), null);

    // Two of them leave: they stay known, so only a ban is offered for them, their names as text.
    await fake.send({ op: 'players', count: 1 });
    await waitFor(() => document.querySelector('[data-testid="rail-players-badge"]')?.textContent === '1', undefined, 15_000);
    await ctrlK();
    await page().waitForSelector($('palette-input'));
    await page().type($('palette-input'), 'ban');
    assert.deepEqual((await palette()).rows, ['# Players', `>Ban ${ann.name}Online`, ` Ban ${bo.name}Offline`, ` Ban ${zoe.name}Offline`]);
    assert.equal(await page().$$eval('[data-testid="palette"] b, [data-testid="palette"] script', (els) => els.length), 0);
    await page().keyboard.press('Escape');

    // While connected: no connect entry for the active server, a "Disconnect" action; hover selects.
    await ctrlK();
    await page().waitForSelector($('palette-input'));
    await page().type($('palette-input'), 'o');
    const rows = (await palette()).rows;
    assert.ok(rows.includes(' Disconnect'), rows.join('|'));
    assert.ok(!rows.some((r) => r.includes('Connect to')), rows.join('|'));
    const target = await page().$('[data-id="disconnect"]');
    // The first move only finds where the pointer is; the next one over an entry selects it.
    await target.hover();
    await page().hover($('palette-input'));
    await target.hover();
    assert.ok((await palette()).rows.includes('>Disconnect'));
    await page().keyboard.press('Enter');
    await waitFor(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'disconnected');

    // A click on the backdrop closes it; the hidden word "theme" finds the mode switch.
    await ctrlK();
    await page().waitForSelector($('palette-input'));
    await page().mouse.click(5, 5);
    await waitFor(() => document.querySelector('[data-testid="palette"]') === null);
    await ctrlK();
    await page().waitForSelector($('palette-input'));
    await page().type($('palette-input'), 'theme');
    assert.deepEqual((await palette()).rows, ['# Actions', '>Switch to a dark theme']);
    await page().keyboard.press('Enter');
    await waitFor(() => document.documentElement.dataset.mode === 'dark');
    assert.equal((await root()).theme, 'dark');

    // A click runs a page entry; Ctrl+K again closes it without running anything.
    await ctrlK();
    await page().waitForSelector($('palette-input'));
    await page().type($('palette-input'), 'sched');
    await page().click('[data-id="page-tasks"]');
    await waitFor(() => !document.querySelector('.page-tasks')?.hidden);
    await ctrlK();
    await page().waitForSelector($('palette-input'));
    await ctrlK();
    await waitFor(() => document.querySelector('[data-testid="palette"]') === null);
    await page().click($('theme-toggle'));
    assert.equal((await root()).theme, 'arctic');
  });

  test('a chosen theme is painted before the first paint after a restart, and kept', async () => {
    assert.equal((await root()).theme, 'arctic');
    await app.stop({ signal: 'SIGTERM' });
    app = await startApp({ dirs, env });
    await page().evaluateOnNewDocument(() => {
      document.addEventListener('readystatechange', () => {
        if (document.readyState !== 'interactive') return;
        const r = document.documentElement;
        window.__prePaint = { theme: r.getAttribute('data-theme'), mode: r.getAttribute('data-mode') };
      });
    });
    await page().reload({ waitUntil: 'load' });
    assert.deepEqual(await page().evaluate(() => window.__prePaint), { theme: 'arctic', mode: 'light' });
    assert.deepEqual(await root(), ARCTIC);
  });
});

describe('the tray notice and the tray settings, with a tray host', { timeout: 120_000 }, () => {
  let display;
  let host;
  let dirs;
  let app;

  before(async () => {
    display = await ensureDisplay();
    host = await startTrayHost(display);
    dirs = await makeProfileDirs();
  });

  after(async () => {
    await app?.stop();
    await host?.stop();
    await dirs?.remove();
  });

  const trayChecks = () =>
    app.page.evaluate(() => ['closeToTray', 'minimizeToTray'].map((n) => document.querySelector(`[data-testid="setting-${n}"]`).checked));

  test('"Quit fully instead" ends the program, and the next start has both tray options off', async () => {
    app = await startApp({ dirs });
    await waitForShell(app.page);
    // Without a docked icon the close button would end the program, without the notice.
    await waitForX(() => trayIcon(display), `no tray icon docked\n${app.logs()}`);
    const win = await waitForX(() => mainWindow(display), 'no main window');
    await closeButton(display, win.id);
    await app.page.waitForFunction(() => document.querySelector('[data-testid="tray-notice"]')?.open === true, { timeout: 15_000 });
    // A modal dialog with "Got it" as its default.
    assert.deepEqual(
      await app.page.evaluate(() => ({
        focused: document.activeElement?.textContent,
        text: document.querySelector('[data-testid="tray-notice"]').innerText.split('\n').filter(Boolean),
      })),
      {
        focused: 'Got it',
        text: [
          'Still running in the tray',
          'Brimvale will keep running in the system tray, so it stays connected and keeps recording stats.',
          'Click the tray icon to bring the window back. Right-click it to disconnect or quit. You can change this under Settings.',
          'Quit fully instead',
          'Got it',
        ],
      },
    );
    // Clicked from a timer: the program may end before the click's own answer could come back.
    await app.page.evaluate(() => setTimeout(() => document.querySelector('[data-testid="tray-notice-quit"]').click(), 0));
    const { code } = await Promise.race([app.exited, delay(15_000, { code: 'still running' })]);
    assert.equal(code, 0, app.logs());
    assert.deepEqual(crashRecords(dirs.readLog()), []);

    app = await startApp({ dirs });
    await waitForX(() => trayIcon(display), `no tray icon docked\n${app.logs()}`);
    await app.page.waitForSelector($('rail-settings'));
    await app.page.click($('rail-settings'));
    assert.deepEqual(await trayChecks(), [false, false]);
    // With a tray the options point at its icon, and nothing says a tray is missing.
    await app.page.waitForFunction(() => !document.querySelector('[data-testid="tray-missing"]'), { timeout: 15_000 });
    assert.deepEqual(
      await app.page.$eval($('settings-tray'), (el) => ({
        note: el.querySelector('[data-testid="tray-missing"]') !== null,
        details: [...el.querySelectorAll('.setting-detail')].map((d) => d.textContent),
      })),
      {
        note: false,
        details: [
          "The connection, player tracking and stats recording keep running. Quit from the tray icon's menu.",
          'Minimizing hides the window from the taskbar. Click the tray icon to bring it back.',
        ],
      },
    );
  });

  test('ticking "Close button sends the app to the tray" makes the close button hide the window', async () => {
    await app.page.click($('setting-closeToTray'));
    assert.deepEqual(await trayChecks(), [true, false]);
    const win = await mainWindow(display);
    await closeButton(display, win.id);
    await waitForX(async () => (await mapState(display, win.id)) === 'IsUnMapped', `window not hidden\n${app.logs()}`);
    assert.equal(app.running, true);
    // The notice was read before quitting, so it does not come again.
    assert.equal(await app.page.$($('tray-notice')), null);
  });
});

describe('keep-awake on a system that grants it', { timeout: 120_000 }, () => {
  let dirs;
  let app;
  let fake;
  let logind;

  before(async () => {
    fake = await startFakeServer(['--password', PASSWORD]);
    logind = await startFakeLogind();
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { DBUS_SYSTEM_BUS_ADDRESS: logind.address } });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
    logind?.stop();
  });

  const { page, waitFor, saveAndConnect } = pageHelpers(() => app);
  const keepAwakeText = (want) =>
    waitFor((t) => document.querySelector('[data-testid="keep-awake-state"]')?.textContent === t, want);

  test('Settings says the PC is kept awake while the system holds it, and the hold ends with the connection', async () => {
    await waitForShell(page());
    await saveAndConnect({ name: 'Awake Rust', host: '127.0.0.1', port: fake.port, password: PASSWORD });
    await page().click($('rail-settings'));
    await page().click($('setting-keepAwake'));
    await keepAwakeText('Keeping this PC awake now.');
    await waitForX(() => logind.lines().length === 1, `no inhibitor taken: ${logind.lines()}`);
    assert.deepEqual(logind.lines(), ['INHIBIT sleep Brimvale block']);

    await page().click($('close-server'));
    await keepAwakeText('Will keep this PC awake once you connect.');
    await waitForX(() => logind.lines().length === 2, `the inhibitor was kept: ${logind.lines()}`);
    assert.deepEqual(logind.lines(), ['INHIBIT sleep Brimvale block', 'RELEASED']);
    assert.doesNotMatch(dirs.readLog(), /Could not keep the PC awake/);
  });
});
