// Scheduled tasks in the real program, through window.brimvaleDesktop, against the fake game server program.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { invoke } from './harness.mjs';
import { startAppWithServer } from './server_fixture.mjs';

describe('scheduled tasks', { timeout: 180_000 }, () => {
  let fixture;
  let app;
  let fake;
  let server;

  before(async () => {
    fixture = await startAppWithServer();
    ({ app, fake, server } = fixture);
  });

  after(async () => {
    await fixture?.stop();
  });

  const api = (cmd, args) => invoke(app.page, 'api_invoke', { cmd, args, server: null });
  const messages = async () => (await fake.send({ op: 'requests' })).requests.map((r) => r.message);
  const taskNamed = async (name) => (await api('tasks_list')).value.find((t) => t.name === name);

  // Polls `check` until it gives a value, for states the page is not told about.
  const eventually = async (check, ms = 60_000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() > end) return value;
      await delay(250);
    }
  };

  test('a task is saved, listed, run by hand on the server and deleted', async () => {
    const saved = await api('task_save', {
      task: {
        serverId: server.id,
        name: '  Hourly notice  ',
        enabled: true,
        trigger: { kind: 'daily', times: ['16:00', '4:5'], days: [7, 1, 1] },
        action: { kind: 'commands', commands: 'say Hello from {server}\r\n\r\nstatus\n' },
        timezone: 'europe/berlin',
      },
    });
    assert.equal(saved.ok, true, saved.error);
    const task = saved.value;
    assert.equal(task.name, 'Hourly notice');
    assert.deepEqual(task.trigger, { kind: 'daily', times: ['04:05', '16:00'], days: [1, 7] });
    assert.equal(task.timezone, 'europe/berlin');
    assert.ok(task.nextRun > Date.now() / 1000, `nextRun ${task.nextRun}`);
    assert.equal(task.lastRun, null);

    const refused = await api('task_save', { task: { ...task, id: null, trigger: { kind: 'interval', minutes: 0 } } });
    assert.deepEqual(refused, { ok: false, error: 'Pick between 1 minute and 1 week.' });

    const ran = await api('task_run_now', { id: task.id });
    assert.deepEqual(ran, { ok: true, value: 'Done, 2 commands' });
    const sent = await messages();
    assert.ok(sent.includes('say Hello from "Fake Server"'), JSON.stringify(sent));
    assert.ok(sent.includes('status'), JSON.stringify(sent));

    const listed = await api('tasks_list');
    assert.equal(listed.ok, true, listed.error);
    assert.equal(listed.value.length, 1);
    assert.equal(listed.value[0].lastResult, 'Done, 2 commands (run by hand)');
    assert.equal(listed.value[0].nextRun, task.nextRun);

    assert.deepEqual(await api('task_delete', { id: task.id }), { ok: true, value: null });
    assert.deepEqual(await api('tasks_list'), { ok: true, value: [] });
  });

  test('an interval task is run by the scheduler on its own', async () => {
    const saved = await api('task_save', {
      task: {
        serverId: server.id,
        name: 'Every minute',
        enabled: true,
        trigger: { kind: 'interval', minutes: 1 },
        action: { kind: 'say', message: 'tick from {server}' },
        timezone: 'UTC',
      },
    });
    assert.equal(saved.ok, true, saved.error);
    // Due at the next full minute; the scheduler looks every 5 s.
    const done = await eventually(async () => {
      const task = await taskNamed('Every minute');
      return task?.lastResult === 'Done' ? task : null;
    }, 90_000);
    assert.ok(done, 'the scheduler ran the task');
    assert.ok(done.nextRun > done.lastRun);
    assert.equal(done.nextRun % 60, 0);
    assert.ok((await messages()).includes('say "tick from Fake Server"'));
    assert.deepEqual(await api('task_delete', { id: done.id }), { ok: true, value: null });
  });

  test('a join task runs for a player who joins the connected server', async () => {
    const connected = await api('profile_connect', { id: server.id });
    assert.equal(connected.ok, true, connected.error);
    const saved = await api('task_save', {
      task: {
        serverId: server.id,
        name: '',
        enabled: true,
        trigger: { kind: 'join' },
        action: { kind: 'commands', commands: 'say welcome {player} ({steamid})' },
        timezone: 'UTC',
      },
    });
    assert.equal(saved.ok, true, saved.error);
    assert.equal(saved.value.name, 'When a player joins');
    assert.equal(saved.value.nextRun, null);

    // The first list the watch reads after the task exists only becomes the baseline. Passes run
    // one at a time, so once a second list was asked for, the first pass is over.
    const playerlists = async () => (await messages()).filter((m) => m === 'playerlist').length;
    const before = await playerlists();
    assert.ok(await eventually(async () => (await playerlists()) > before + 1, 40_000), 'the watch asked for players');
    const players = [
      { SteamID: '76561198000000001', DisplayName: 'Ann', Ping: 35, Address: '203.0.113.7:50123', ConnectedSeconds: 3780, Health: 87.5 },
      { SteamID: '76561198000000003', DisplayName: 'Cem "the" Example', Ping: 20, Address: '198.51.100.9:6000', ConnectedSeconds: 5, Health: 100 },
    ];
    await fake.send({ op: 'reply', command: 'playerlist', message: JSON.stringify(players, null, 2) });

    const done = await eventually(async () => {
      const task = await taskNamed('When a player joins');
      return task?.lastResult === 'Done for Cem "the" Example' ? task : null;
    }, 60_000);
    assert.ok(done, 'the join task ran');
    assert.ok((await messages()).includes('say welcome "Cem the Example" (76561198000000003)'));
    assert.equal(done.nextRun, null);
  });
});
