// The window's page when its process ends (a crash, the out-of-memory killer): a new page within
// seconds that starts as after a start, with the program's links and background work untouched;
// after three ends within a minute a plain sentence instead, and the program goes on.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { performance } from 'node:perf_hooks';
import { invoke, PAGE_PREFIX, processTree } from './harness.mjs';
import { $, pageHelpers, waitForShell } from './page_helpers.mjs';
import { startAppWithServer } from './server_fixture.mjs';
import { waitFor as until } from './x11.mjs';

const RELOADING = /^\[[^\]]*\]\[[^\]]*\]\[WARN\]\[brimvale\] The window's page stopped \(killed, exit code 9\); loading it again\.$/gm;
const GIVEN_UP =
  /^\[[^\]]*\]\[[^\]]*\]\[WARN\]\[brimvale\] The window's page stopped \(killed, exit code 9\), its third stop within a minute; it is not loaded again until Brimvale restarts\.$/gm;

// The pid of the page's process as the engine reports it, checked to be one of the program's own.
async function pageProcess(app) {
  const session = await app.browser.target().createCDPSession();
  try {
    const { processInfo } = await session.send('SystemInfo.getProcessInfo');
    const own = new Set(processTree(app.proc.pid));
    const renderers = processInfo.filter((p) => p.type === 'renderer' && own.has(p.id)).map((p) => p.id);
    assert.equal(renderers.length, 1, JSON.stringify(processInfo));
    return renderers[0];
  } finally {
    await session.detach().catch(() => {});
  }
}

// Kills the page's process. With `waitForNext`, resolves with the page that replaces it (a new page
// target) and makes it the app's page.
async function killPage(app, { waitForNext = true } = {}) {
  const old = app.page.target();
  process.kill(await pageProcess(app), 'SIGKILL');
  if (!waitForNext) return null;
  const target = await app.browser.waitForTarget(
    (t) => t !== old && t.type() === 'page' && t.url().startsWith(PAGE_PREFIX),
    { timeout: 10_000 },
  );
  app.page = await target.page();
  return app.page;
}

const matches = (text, re) => [...text.matchAll(re)].length;

describe('the page comes back when its process ends', { timeout: 120_000 }, () => {
  let started;
  const app = () => started.app;
  const page = () => app().page;
  const { pillState, waitForPill, waitForRow } = pageHelpers(app);
  const card = () => `${$('server-card')}[data-server-id="${started.server.id}"]`;
  const rowCount = (text) =>
    page().$$eval($('console-row'), (rows, t) => rows.filter((el) => el.textContent.includes(t)).length, text);

  before(async () => {
    started = await startAppWithServer({ name: 'Crash Test' });
    await page().reload({ waitUntil: 'load' });
    await page().waitForSelector(`${card()} ${$('server-card-connect')}:not([disabled])`);
    await page().click(`${card()} ${$('server-card-connect')}`);
    await waitForPill('connected');
    await page().click($('rail-console'));
    await started.fake.send({ op: 'push', message: 'Before the page stopped.' });
    await waitForRow('log', 'Before the page stopped.');
  });

  after(async () => {
    await started?.stop();
  });

  test('a killed page answers and lists the servers within 10 s, then watches its server again with its console', async () => {
    const linkBefore = await started.fake.send({ op: 'stats' });
    const killedAt = performance.now();
    await killPage(app());

    // A routed command through the new page's bridge.
    const listed = await until(async () => {
      const answer = await invoke(page(), 'api_invoke', { cmd: 'profiles_list', args: {}, server: null });
      return answer.ok && answer.value;
    }, 'an answer to profiles_list', 10_000);
    assert.deepEqual(listed.map((p) => p.name), ['Crash Test']);
    await page().waitForSelector(card(), { timeout: 10_000 });
    const back = performance.now() - killedAt;
    assert.ok(back < 10_000, `the page came back after ${Math.round(back)} ms`);

    // As after a start: the last server (its password saved) is watched again and its console
    // history comes back from the program.
    await waitForPill('connected');
    await page().click($('rail-console'));
    await waitForRow('log', 'Before the page stopped.');
    await started.fake.send({ op: 'push', message: 'After the page came back.' });
    await waitForRow('log', 'After the page came back.');
    await started.fake.send({ op: 'push', message: 'The last line.' });
    await waitForRow('log', 'The last line.');
    assert.equal(await rowCount('Before the page stopped.'), 1);
    assert.equal(await rowCount('After the page came back.'), 1);

    // The program's side was untouched: the same connection to the game server, still open.
    const linkAfter = await started.fake.send({ op: 'stats' });
    assert.equal(linkAfter.connections, linkBefore.connections);
    assert.equal(linkAfter.open, 1);
    assert.equal(matches(started.dirs.readLog(), RELOADING), 1, started.dirs.readLog());
  });

  test('a new page watches nothing until it asks: the dead page\'s server does not feed it', async () => {
    // Without its last server, the next page does not connect at its start.
    await page().evaluate(() => localStorage.removeItem('brimvale.lastServer'));
    await killPage(app());
    await waitForShell(page());
    await page().evaluate(() => {
      window.__pushed = [];
      window.brimvaleDesktop.listen('brimvale://push', (e) => window.__pushed.push(JSON.parse(e.payload).payload.Message));
    });
    assert.equal((await pillState()).state, 'disconnected');

    // The link, still connected, takes the line into its history; no page watches it.
    await started.fake.send({ op: 'push', message: 'Nobody watches this line.' });
    const id = started.server.id;
    await until(async () => {
      const backlog = await invoke(page(), 'api_invoke', { cmd: 'console_backlog', args: {}, server: id });
      return backlog.ok && backlog.value.some((entry) => entry.msg?.Message === 'Nobody watches this line.');
    }, 'the line in the server\'s history');
    // Once the page asks for the server, its lines come, each once.
    assert.equal((await invoke(page(), 'watch_server', { id })).ok, true);
    await started.fake.send({ op: 'push', message: 'Watched again.' });
    await page().waitForFunction(() => window.__pushed.includes('Watched again.'), { timeout: 10_000, polling: 50 });
    assert.deepEqual(await page().evaluate(() => window.__pushed), ['Watched again.']);
    assert.equal(matches(started.dirs.readLog(), RELOADING), 2, started.dirs.readLog());
  });
});

describe('a page that keeps stopping', { timeout: 120_000 }, () => {
  let started;
  const app = () => started.app;

  before(async () => {
    started = await startAppWithServer({ name: 'Keeps Stopping' });
    const connected = await invoke(app().page, 'api_invoke', { cmd: 'profile_connect', args: { id: started.server.id, password: null }, server: null });
    assert.equal(connected.ok, true, connected.error);
  });

  after(async () => {
    await started?.stop();
  });

  test('the third end within a minute leaves the page gone and the program running', async () => {
    const linkBefore = await started.fake.send({ op: 'stats' });
    await killPage(app());
    await killPage(app());
    await killPage(app(), { waitForNext: false });

    await until(() => matches(started.dirs.readLog(), GIVEN_UP) === 1, 'the last end in the log', 10_000);
    const text = started.dirs.readLog();
    assert.equal(matches(text, RELOADING), 2, text);
    // No page is loaded again: the window shows its sentence instead.
    const targets = await (await fetch(`${app().devtoolsURL}/json/list`)).json();
    assert.deepEqual(
      targets.filter((t) => t.type === 'page' && t.url.startsWith(PAGE_PREFIX)),
      [],
      JSON.stringify(targets),
    );

    // The rest of the program goes on: its connection to the game server stays, and it still ends
    // cleanly when asked.
    const linkAfter = await started.fake.send({ op: 'stats' });
    assert.equal(linkAfter.connections, linkBefore.connections);
    assert.equal(linkAfter.open, 1);
    assert.equal(app().running, true);
    assert.equal(await app().stop(), 0, app().logs());
  });
});
