// Process life: clean quits, what survives a restart, second launches and a start that cannot proceed.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { crashRecords, ensureDisplay, invoke, makeProfileDirs, runOnce, startApp } from './harness.mjs';
import { closeButton, shownWindowsOf, waitFor } from './x11.mjs';

const TIMEOUT = { timeout: 300_000 };
const NOT_ANSWERING = 'Brimvale is already running but does not answer. Close it, then start Brimvale again.';

// Asserts a clean end: the code, no signal, no crash record, no helper process left behind.
function assertCleanQuit(app, code) {
  const why = app.logs();
  assert.equal(app.killedAfterTimeout, undefined, `did not quit within 10 s\n${why}`);
  assert.equal(code, 0, why);
  assert.equal(app.exitSignal, null, why);
  assert.deepEqual(crashRecords(app.dirs.readLog()), [], why);
  assert.deepEqual(app.leftoverHelpers, [], `helpers still running after the main process ended\n${why}`);
}

// Hides the window as closing it to the tray does, and waits until the page knows.
async function hideWindow(app) {
  await invoke(app.page, 'desktop_hide');
  await app.page.waitForFunction(() => document.visibilityState === 'hidden', { timeout: 10_000 });
}

describe('instance', TIMEOUT, () => {
  let dirs;
  let app = null;
  // The instance the tests share; started again when a test ended it.
  const running = async () => {
    if (!app?.running) app = await startApp({ dirs });
    return app;
  };

  before(async () => {
    dirs = await makeProfileDirs();
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
  });

  test('SIGTERM quits cleanly and the stored theme survives a restart', async () => {
    const first = await running();
    // The interface writes the theme it starts with; wait for that so it cannot overwrite ours.
    await first.page.waitForFunction(() => localStorage.getItem('fenmark.themeMode') !== null, { timeout: 20_000 });
    // Both keys, as the interface writes them when the theme changes.
    await first.page.evaluate(() => {
      localStorage.setItem('fenmark.theme', 'light');
      localStorage.setItem('fenmark.themeMode', 'light');
    });
    // Stop right away: only the flush of a clean quit can keep the value.
    assertCleanQuit(first, await first.stop({ signal: 'SIGTERM' }));

    const second = await running();
    const got = await second.page.evaluate(() => ({
      stored: localStorage.getItem('fenmark.theme'),
      storedMode: localStorage.getItem('fenmark.themeMode'),
      theme: document.documentElement.getAttribute('data-theme'),
      mode: document.documentElement.getAttribute('data-mode'),
    }));
    assert.deepEqual(got, { stored: 'light', storedMode: 'light', theme: 'light', mode: 'light' }, second.logs());
  });

  test('a hidden window keeps its timers at full pace', async () => {
    const app = await running();
    await hideWindow(app);
    // The page polls and reconnects on timers while it lives in the tray; an engine that slows
    // hidden pages down gives at most one tick a second here, five in all. Full pace gives fifty;
    // the bound leaves a loaded machine room for its delays.
    const ticks = await app.page.evaluate(
      () =>
        new Promise((resolve) => {
          let n = 0;
          const id = setInterval(() => n++, 100);
          setTimeout(() => {
            clearInterval(id);
            resolve(n);
          }, 5000);
        }),
    );
    assert.ok(ticks >= 15, `only ${ticks} ticks of 100 ms in 5 s`);
  });

  test('a second launch hands over to the running instance, which shows its window, and exits 0', async () => {
    const first = await running();
    // Hidden (as when closed to the tray), so that showing it again is seen.
    await hideWindow(first);
    const second = await runOnce({ dirs, timeoutMs: 10_000 });
    const why = `second launch: ${JSON.stringify(second, null, 1)}\nfirst:\n${first.logs()}`;
    assert.equal(second.timedOut, false, why);
    assert.equal(second.code, 0, why);
    // The hand-over alone takes about 0.1 s; the bound only has to tell it from a launch that builds a
    // window and a web engine, and stay clear of a loaded machine's scheduling delays.
    assert.ok(second.ms < 5000, `second launch took ${Math.round(second.ms)} ms\n${why}`);
    assert.equal(first.running, true, why);
    await first.page.waitForFunction(() => document.visibilityState === 'visible', { timeout: 10_000 }).catch(() => {});
    const page = await first.page.evaluate(() => ({ visibility: document.visibilityState, title: document.title }));
    assert.deepEqual(page, { visibility: 'visible', title: 'Brimvale' }, why);
  });

  test('a start after a killed instance is not taken for a second launch', async () => {
    const killed = await running();
    await killed.stop({ signal: 'SIGKILL' });
    // The lock and socket of the killed instance may still be there.
    const next = await running();
    assert.equal(await next.page.evaluate(() => document.title), 'Brimvale');
    const second = await runOnce({ dirs, timeoutMs: 10_000 });
    assert.equal(second.code, 0, JSON.stringify(second));
    assert.equal(next.running, true);
  });

  // Whatever runtime folder each start has, the data folder decides: the second start hands over.
  const runtimeFolders = [
    { name: 'first with XDG_RUNTIME_DIR, second without', first: 'own', second: 'unset' },
    { name: 'first without XDG_RUNTIME_DIR, second with', first: 'unset', second: 'own' },
    { name: 'two different runtime folders', first: 'own', second: 'other' },
  ];
  for (const c of runtimeFolders) {
    test(`one copy per data folder: ${c.name}`, async () => {
      const shared = await makeProfileDirs();
      const other = path.join(shared.root, 'run-other');
      await fs.mkdir(other, { mode: 0o700 });
      const runtimeEnv = (which) => ({ own: {}, unset: { XDG_RUNTIME_DIR: null }, other: { XDG_RUNTIME_DIR: other } })[which];
      let first = null;
      try {
        first = await startApp({ dirs: shared, env: runtimeEnv(c.first) });
        await hideWindow(first);
        const second = await runOnce({ dirs: shared, env: runtimeEnv(c.second), timeoutMs: 15_000 });
        const why = `second launch: ${JSON.stringify(second, null, 1)}\nfirst:\n${first.logs()}`;
        assert.equal(second.timedOut, false, `the second start ran beside the first\n${why}`);
        // No time bound: a start beside the first would time out, one that could not reach it exits
        // with 1, so exit 0 and the first window shown again are the hand-over.
        assert.equal(second.code, 0, why);
        assert.equal(first.running, true, why);
        await first.page.waitForFunction(() => document.visibilityState === 'visible', { timeout: 10_000 });
      } finally {
        await first?.stop();
        await shared.remove();
      }
    });
  }

  test('a start beside an instance that does not answer says so and ends with a failure code', async () => {
    const own = await makeProfileDirs();
    let first = null;
    let second = null;
    try {
      first = await startApp({ dirs: own });
      process.kill(first.proc.pid, 'SIGSTOP');
      const display = await ensureDisplay();
      second = await startApp({ dirs: own, waitForPage: false });
      // After its wait for an answer the start shows its message (or, wrongly, ends or opens a window).
      const shown = await waitFor(
        async () => (second.running ? (await shownWindowsOf(display, second.proc.pid)).at(0) : 'ended'),
        'neither a message nor an end',
        40_000,
      );
      const why = () => `second start:\n${second.logs()}`;
      assert.notEqual(shown, 'ended', `ended with code ${second.exitCode} without a message\n${why()}`);
      assert.equal(shown.name, 'Brimvale', why());
      assert.deepEqual(await shownWindowsOf(display, second.proc.pid), [shown], `only the message is shown\n${why()}`);
      await waitFor(() => second.output.text.includes(NOT_ANSWERING), 'the message on stderr');
      await closeButton(display, shown.id);
      const { code } = await second.exited;
      assert.notEqual(code, 0, why());
      assert.equal(second.exitSignal, null, why());
      assert.match(second.output.text, new RegExp(`\\[err\\] ${NOT_ANSWERING.replace(/\./g, '\\.')}`), why());
      const warns = own.readLog().split('\n').filter((line) => /\]\[WARN\]\[/.test(line) && /does not answer/.test(line));
      assert.equal(warns.length, 1, why());
      assert.deepEqual(crashRecords(own.readLog()), [], why());
    } finally {
      if (first?.running) process.kill(first.proc.pid, 'SIGCONT');
      await second?.stop({ signal: 'SIGKILL' });
      await first?.stop();
      await own.remove();
    }
  });

  test('SIGINT quits cleanly', async () => {
    const current = await running();
    assertCleanQuit(current, await current.stop({ signal: 'SIGINT' }));
  });

  test('a start without a display ends with exit code 101 and one crash record', async () => {
    const bare = await makeProfileDirs();
    try {
      const r = await runOnce({ dirs: bare, env: { DISPLAY: null, WAYLAND_DISPLAY: null, QT_QPA_PLATFORM: null }, timeoutMs: 15_000 });
      assert.equal(r.timedOut, false, JSON.stringify(r));
      assert.equal(r.code, 101, JSON.stringify(r));
      const records = crashRecords(bare.readLog());
      assert.equal(records.length, 1, bare.readLog());
      assert.match(bare.readLog(), /Crash: panicked at [^\n]+:\nerror while running Brimvale: /);
    } finally {
      await bare.remove();
    }
  });

  test('a log folder that cannot be created ends the start with exit code 101', async () => {
    const bad = await makeProfileDirs();
    try {
      // A file where the state folder should be: the log folder cannot be made below it.
      await fs.rm(bad.XDG_STATE_HOME, { recursive: true });
      await fs.writeFile(bad.XDG_STATE_HOME, 'not a folder\n');
      const r = await runOnce({ dirs: bad, timeoutMs: 15_000 });
      assert.equal(r.timedOut, false, JSON.stringify(r));
      assert.equal(r.code, 101, JSON.stringify(r));
      assert.match(r.stderr, /error while running Brimvale/, r.stderr);
    } finally {
      await bad.remove();
    }
  });
});
