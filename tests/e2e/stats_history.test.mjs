// The Server stats page and the player history of all servers in the real window, against the fake
// game server and weeks of generated history.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { startFakeServer } from './fake_rcon.mjs';
import { BIN, invoke, makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

const BUILD_DIR = process.env.BRIMVALE_BUILD_DIR || path.dirname(path.dirname(BIN));
const MAKE_HISTORY_DB = path.join(BUILD_DIR, 'tests', 'make_history_db');

const sql = (db, statement) => execFileSync('sqlite3', [db, statement], { encoding: 'utf8' }).trim();

describe('server stats and player history', { timeout: 300_000 }, () => {
  let dirs;
  let app;
  let fake;
  let gen;
  let live; // the generated server that now points at the fake
  const { page, waitFor, waitForPill } = pageHelpers(() => app);
  const api = (cmd, args = {}, server = null) => invoke(page(), 'api_invoke', { cmd, args, server });
  const text = (id) => page().$eval($(id), (el) => el.textContent.trim());
  const waitForText = (id, want, timeout) =>
    waitFor(([sel, w]) => document.querySelector(sel)?.textContent.trim() === w, [$(id), want], timeout);
  const tickLabels = (chart) => page().$$eval(`${$(chart)} .tchart-times span`, (els) => els.map((el) => el.textContent));
  const serverInfoRequests = async () =>
    (await fake.send({ op: 'requests' })).requests.filter((r) => r.message === 'serverinfo').length;

  before(async () => {
    fake = await startFakeServer(['--password', 'right']);
    dirs = await makeProfileDirs();
    gen = JSON.parse(execFileSync(MAKE_HISTORY_DB, [dirs.dataDir, '--servers', '6', '--days', '35'], { encoding: 'utf8' }));
    // The first (steady) server's history moves to the fake's address, which the profile takes below.
    live = gen.servers[0];
    sql(gen.db, `UPDATE stats_samples SET server = '127.0.0.1:${fake.port}' WHERE server = '${live.key}'`);
    app = await startApp({ dirs });
    const saved = await api('profile_save', { id: live.id, name: live.name, host: '127.0.0.1', port: fake.port, password: 'right' });
    assert.equal(saved.ok, true, saved.error);
    await page().reload({ waitUntil: 'load' });
    await page().waitForSelector(`[data-server-id="${live.id}"] ${$('server-card-connect')}`);
    await page().click(`[data-server-id="${live.id}"] ${$('server-card-connect')}`);
    await waitForPill('connected', 15_000);
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
  });

  test('the live cards show the fake server figures and follow them', async () => {
    await waitForText('stats-hero-name', 'Brimvale Test Server | Weekly', 15_000);
    assert.equal(await text('stats-players-value'), '2');
    assert.equal(await text('stats-entities-value'), '184,327');
    assert.equal(await text('stats-memory-value'), '6.07 GB');
    assert.equal(await text('stats-network-in'), '47 KB/s');
    assert.equal(await text('stats-network-out'), '179 KB/s');
    assert.equal(await text('stats-fps-value'), '59');
    assert.equal(await text('stats-fps-level'), '✓ Smooth');
    assert.equal(await text('stats-uptime'), '1h 30m');
    assert.equal(await text('stats-game-time'), '14:32:05');
    await waitFor((sel) => document.querySelector(sel)?.textContent.includes('Size 4500 · Seed -1337'), $('stats-hero-meta'));
    assert.equal(
      await page().$eval(`${$('stats-players')} svg`, (el) => el.getAttribute('aria-label')),
      '2 of 100 players online',
    );

    const info = {
      Hostname: 'Brimvale Test Server | Weekly',
      MaxPlayers: 100,
      Players: 7,
      Queued: 3,
      Joining: 0,
      EntityCount: 200000,
      GameTime: '11/07/2024 09:15:00',
      Uptime: 90000,
      Map: 'Procedural Map',
      Framerate: 14.6,
      Memory: 8192,
      NetworkIn: 2000000,
      NetworkOut: 512,
      Restarting: true,
      SaveCreatedTime: '11/07/2024 06:00:12',
      Version: 2589,
      Protocol: '2589.249.1',
    };
    await fake.send({ op: 'reply', command: 'serverinfo', message: JSON.stringify(info) });
    await waitForText('stats-players-value', '7', 15_000);
    assert.equal(await text('stats-entities-value'), '200,000');
    assert.equal(await text('stats-memory-value'), '8.00 GB');
    assert.equal(await text('stats-network-in'), '1.9 MB/s');
    assert.equal(await text('stats-network-out'), '512 B/s');
    // 14.6 shows as 15 on the gauge, but the level reads the unrounded value.
    assert.equal(await text('stats-fps-value'), '15');
    assert.equal(await text('stats-fps-level'), '! Very low');
    assert.equal(await text('stats-hero-state'), 'Restarting');
    assert.equal(await text('stats-uptime'), '1d 1h');
  });

  // Milliseconds until `n` more "serverinfo" requests have reached the fake server, whoever sent
  // them: the card, the shell's 5 s poll, the recorder (once a minute).
  const timeForRequests = async (n) => {
    const start = performance.now();
    const want = (await serverInfoRequests()) + n;
    while ((await serverInfoRequests()) < want) {
      if (performance.now() - start > 60_000) return Infinity;
      await delay(100);
    }
    return performance.now() - start;
  };

  test('at a 1 s refresh the frame-rate card reads the server itself, only while its page shows', async () => {
    await page().select($('stats-fps-rate'), '1');
    assert.equal(await page().evaluate(() => localStorage.getItem('fenmark.fpsRate')), '1');
    // Counted, not sampled in a window of fixed length: at a 1 s refresh eight requests come within
    // about 7 s; at the card's old 5 s, with the shell's poll and a recorder sample, they take 15 s
    // or more (a loaded machine only makes that longer). The bound leaves the 1 s refresh room for
    // a loaded machine's delays and stays clear of the 5 s one.
    const shown = await timeForRequests(8);
    assert.ok(shown < 13_000, `8 serverinfo requests took ${Math.round(shown)} ms at a 1 s refresh`);

    // With the page left only the shell's 5 s poll goes on: five requests (one may be the card's last,
    // one the recorder's) take at least two of its periods; a card still at 1 s would bring them in 5 s.
    await page().click($('rail-console'));
    const away = await timeForRequests(5);
    assert.ok(away >= 8000, `5 serverinfo requests took only ${Math.round(away)} ms with the page left`);
    await page().click($('rail-stats'));
    await page().select($('stats-fps-rate'), '5');
  });

  test('a range switch redraws the player count chart', async () => {
    await page().waitForSelector($('stats-history-chart'), { timeout: 15_000 });
    const dayLine = await page().$eval(`${$('stats-history-chart')} .tchart-line`, (el) => el.getAttribute('d'));
    const hours = await tickLabels('stats-history-chart');
    assert.ok(hours.length >= 5 && hours.every((l) => /^(00|04|08|12|16|20):00$/.test(l)), hours.join(', '));

    await page().click($('stats-range-7d'));
    await waitFor(
      (sel) => [...document.querySelectorAll(`${sel} .tchart-times span`)].some((el) => /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d+$/.test(el.textContent)),
      $('stats-history-chart'),
    );
    const days = await tickLabels('stats-history-chart');
    assert.ok(days.length >= 6 && days.length <= 7, days.join(', '));
    const weekLine = await page().$eval(`${$('stats-history-chart')} .tchart-line`, (el) => el.getAttribute('d'));
    assert.notEqual(weekLine, dayLine);
    assert.match(await text('stats-history'), /averaged per 30 min\./);
    assert.equal(await page().evaluate(() => localStorage.getItem('fenmark.playerHistoryRange')), '7d');
  });

  test('hovering a bucket shows its tip', async () => {
    await page().click($('rail-stats'));
    await page().click($('stats-range-7d'));
    await waitFor((sel) => document.querySelector(sel)?.textContent.includes('averaged per 30 min'), $('stats-history'));
    const answer = await api('stats_history', { range: '7d' }, live.id);
    assert.equal(answer.ok, true, answer.error);
    const { from, to, bucketSeconds, points } = answer.value;
    // A point from the middle of the week: the live server adds samples only at its newest end.
    const point = points.reduce((best, p) =>
      Math.abs(p.ts - (from + to) / 2) < Math.abs(best.ts - (from + to) / 2) ? p : best,
    );
    const plotHandle = await page().$(`${$('stats-history-chart')} .tchart-plot`);
    await plotHandle.evaluate((el) => el.scrollIntoView({ block: 'center' }));
    const plot = await plotHandle.boundingBox();
    const share = (point.ts + bucketSeconds / 2 - from) / (to - from);
    await page().mouse.move(plot.x + share * plot.width, plot.y + plot.height / 2);
    const tip = $('chart-tip');
    await page().waitForSelector(`${$('stats-history-chart')} ${tip}`, { timeout: 30_000 });
    const shown = await page().$eval(`${$('stats-history-chart')} ${tip}`, (el) => el.textContent);
    const n = Math.round(point.avgPlayers);
    const clock = await page().evaluate((ts) => {
      const d = new Date(ts * 1000);
      return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
    }, point.ts);
    assert.ok(shown.startsWith(`${n} player${n === 1 ? '' : 's'}`), shown);
    assert.ok(shown.endsWith(clock), `${shown} should end with ${clock}`);
    if (point.maxPlayers > n) assert.ok(shown.includes(`peak ${point.maxPlayers}`), shown);
    await page().mouse.move(0, 0);
  });

  test('the all-servers chart lists the servers at the bucket under the pointer', async () => {
    await page().click($('rail-history'));
    await page().waitForSelector($('history-chart'), { timeout: 15_000 });
    const answer = await api('history_all', { range: '7d' });
    assert.equal(answer.ok, true, answer.error);
    const { from, to, bucketSeconds, servers } = answer.value;
    const plot = await (await page().$(`${$('history-chart')} .tchart-plot`)).boundingBox();
    // The pointer in the middle of a bucket a little before the middle of the week.
    const bucket = Math.floor((from + (to - from) * 0.45) / bucketSeconds) * bucketSeconds;
    const share = (bucket + bucketSeconds / 2 - from) / (to - from);
    await page().mouse.move(plot.x + share * plot.width, plot.y + plot.height / 2);
    const tip = `${$('history-chart')} ${$('chart-tip')}`;
    await page().waitForSelector(tip, { timeout: 30_000 });
    const rows = await page().$$eval(`${tip} .tip-row`, (els) => els.map((el) => el.textContent));
    const want = servers.flatMap((s) => {
      const p = s.points.find((q) => q.ts === bucket);
      return p ? [`${s.name}${Math.round(p.avgPlayers)}`] : [];
    });
    assert.ok(want.length >= 2, `servers with a point at the bucket: ${want.length}`);
    assert.deepEqual(rows, want);
    await page().mouse.move(0, 0);
  });

  test('the range and the hidden servers are kept across a reload', async () => {
    await page().click($('rail-history'));
    await page().waitForSelector($('history-chart'), { timeout: 15_000 });
    const label = () => page().$eval(`${$('history-chart')} svg`, (el) => el.getAttribute('aria-label'));
    const count = gen.servers.length;
    assert.equal(await label(), `Players online on ${count} servers over the last 7 days.`);
    const hidden = gen.servers[1].id;
    await page().click($(`history-toggle-${hidden}`));
    assert.equal(await page().$eval($(`history-toggle-${hidden}`), (el) => el.getAttribute('aria-pressed')), 'false');
    assert.equal(await label(), `Players online on ${count - 1} servers over the last 7 days.`);
    await page().click($('history-range-30d'));
    await waitFor(
      ([sel, want]) => document.querySelector(`${sel} svg`)?.getAttribute('aria-label') === want,
      [$('history-chart'), `Players online on ${count - 1} servers over the last 30 days.`],
    );
    // 30 days: local midnights five days apart.
    const ticks = await tickLabels('history-chart');
    assert.ok(ticks.length === 6 && ticks.every((t) => /^[A-Z][a-z]{2} \d+$/.test(t)), ticks.join(', '));

    await page().reload({ waitUntil: 'load' });
    await page().click($('rail-history'));
    await page().waitForSelector($('history-chart'), { timeout: 15_000 });
    assert.equal(await label(), `Players online on ${count - 1} servers over the last 30 days.`);
    assert.equal(await page().$eval($('history-range-30d'), (el) => el.getAttribute('aria-checked')), 'true');
    assert.deepEqual(
      await page().evaluate(() => [localStorage.getItem('brimvale.allHistoryRange'), localStorage.getItem('brimvale.allHistoryHidden')]),
      ['30d', `[${hidden}]`],
    );
  });

  // Last: it restarts the program. While the program runs, the sqlite3 program may read an older
  // state of the file, so what is stored is read with the program stopped.
  test('switching a server recording off is stored, and on again', async () => {
    const target = gen.servers.find((s) => s.recording && s.id !== live.id);
    const box = $(`history-record-${target.id}`);
    const openHistory = async () => {
      await page().click($('rail-history'));
      await page().waitForSelector(box, { timeout: 15_000 });
    };
    const restart = async () => {
      await app.stop();
      const stored = sql(gen.db, `SELECT record FROM servers WHERE id = ${target.id}`);
      app = await startApp({ dirs });
      await openHistory();
      return stored;
    };
    await openHistory();
    assert.equal(await page().$eval(box, (el) => el.checked), true);
    await page().click(`${$(`history-row-${target.id}`)} .switch`);
    await waitForText('header-notice', `Stopped recording ${target.name}.`);
    await waitFor((sel) => document.querySelector(sel)?.checked === false, box);
    const status = await api('recorder_status');
    assert.equal(status.value.servers.find((s) => s.id === target.id).recording, false);
    assert.equal(await restart(), '0');
    assert.equal(await page().$eval(box, (el) => el.checked), false);
    assert.equal(await page().$eval(`${$(`history-row-${target.id}`)} .switch`, (el) => el.title), 'Not recording');

    await page().click(`${$(`history-row-${target.id}`)} .switch`);
    await waitForText('header-notice', `Recording ${target.name} around the clock.`);
    await waitFor((sel) => document.querySelector(sel)?.checked === true, box);
    assert.equal(await restart(), '1');
    assert.equal(await page().$eval(box, (el) => el.checked), true);
  });
});
