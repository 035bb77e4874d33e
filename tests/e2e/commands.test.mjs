// Server commands in the real window through window.brimvaleDesktop, against the fake game server program.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeServer } from './fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';

describe('server commands', { timeout: 120_000 }, () => {
  let dirs;
  let app;
  let fake;

  before(async () => {
    fake = await startFakeServer(['--password', 'right', '--framework', 'oxide']);
    dirs = await makeProfileDirs();
    app = await startApp({ dirs, env: { USERNAME: 'e2e-admin' } });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
  });

  const call = (command, args) => invoke(app.page, command, args);
  const api = (cmd, args, server = null) => call('api_invoke', { cmd, args, server });

  const saveServer = async (password) => {
    const saved = await api('profile_save', { name: 'Fake', host: '127.0.0.1', port: fake.port, password });
    assert.equal(saved.ok, true, saved.error);
    return saved.value;
  };

  test('save, connect, run a command, read the backlog, see pushed lines, disconnect', async () => {
    const profile = await saveServer('right');
    assert.equal(profile.name, 'Fake');
    assert.equal(profile.hasPassword, true);
    const listed = await api('profiles_list');
    assert.ok(listed.value.some((p) => p.id === profile.id));

    const connected = await api('profile_connect', { id: profile.id });
    assert.equal(connected.ok, true, connected.error);
    assert.equal(connected.value.framework.kind, 'oxide');
    assert.ok(connected.value.framework.version.length > 0);

    await fake.send({ op: 'reply', command: 'say.hi', message: 'hello back\n' });
    const reply = await api('rcon_command', { command: 'say.hi' }, profile.id);
    assert.equal(reply.ok, true, reply.error);
    assert.equal(reply.value.Message, 'hello back\n');
    const backlog = await api('console_backlog', null, profile.id);
    assert.equal(backlog.ok, true, backlog.error);
    const tail = backlog.value.slice(-2);
    assert.deepEqual(
      tail.map(({ kind, text, by }) => ({ kind, text, by })),
      [
        { kind: 'command', text: 'say.hi', by: 'e2e-admin' },
        { kind: 'reply', text: 'hello back', by: undefined },
      ],
    );

    // Pushed console lines reach the page as "brimvale://push" once the server is watched.
    await app.page.evaluate(async () => {
      window.__pushes = [];
      await window.brimvaleDesktop.listen('brimvale://push', (e) => window.__pushes.push(e.payload));
    });
    assert.deepEqual(await call('watch_server', { id: profile.id }), { ok: true, value: null });
    await fake.send({ op: 'push', message: 'Saved 42 entities' });
    await app.page.waitForFunction(() => window.__pushes.length > 0, { timeout: 10_000 });
    const pushed = await app.page.evaluate(() => window.__pushes);
    assert.equal(typeof pushed[0], 'string');
    const event = JSON.parse(pushed[0]);
    assert.equal(event.event, 'rcon://message');
    assert.equal(event.payload.Message, 'Saved 42 entities');

    // Watching again replaces the forwarder: each later line arrives exactly once. Watching none
    // stops forwarding: a line pushed then never arrives, the sentinel after a new watch does.
    // The fake has only queued a line when it answers, so each watch change waits until the
    // program has read the line before it: "once" until it reached the page; "unwatched" until a
    // command sent after it is answered (the program reads the server's frames in order).
    assert.deepEqual(await call('watch_server', { id: profile.id }), { ok: true, value: null });
    await fake.send({ op: 'push', message: 'once' });
    await app.page.waitForFunction(() => window.__pushes.some((p) => p.includes('"once"')), { timeout: 10_000 });
    assert.deepEqual(await call('watch_server', { id: null }), { ok: true, value: null });
    await fake.send({ op: 'push', message: 'unwatched' });
    const readSoFar = await api('rcon_command', { command: 'read.so.far' }, profile.id);
    assert.equal(readSoFar.value?.Message, 'Command not found: read.so.far', readSoFar.error);
    assert.deepEqual(await call('watch_server', {}), { ok: true, value: null });
    assert.deepEqual(await call('watch_server', { id: profile.id }), { ok: true, value: null });
    await fake.send({ op: 'push', message: 'sentinel' });
    await app.page.waitForFunction(() => window.__pushes.some((p) => p.includes('sentinel')), { timeout: 10_000 });
    const messages = (await app.page.evaluate(() => window.__pushes)).map((p) => JSON.parse(p).payload.Message);
    assert.equal(messages.filter((m) => m === 'once').length, 1);
    assert.ok(!messages.includes('unwatched'));

    // A hundred commands in flight each get their own reply.
    const replies = await app.page.evaluate(async (server) => {
      const calls = [];
      for (let i = 0; i < 100; i++) {
        calls.push(
          window.brimvaleDesktop
            .invoke('api_invoke', { cmd: 'rcon_command', args: { command: `n${i}` }, server })
            .then((r) => r.Message, (e) => `error ${e}`),
        );
      }
      return Promise.all(calls);
    }, profile.id);
    assert.deepEqual(replies, Array.from({ length: 100 }, (_, i) => `Command not found: n${i}`));

    // A recorded server stays connected; once recording is off, disconnect closes the link.
    assert.deepEqual(await api('profile_record', { id: profile.id, record: false }), { ok: true, value: null });
    assert.deepEqual(await api('rcon_disconnect', null, profile.id), { ok: true, value: null });
    const offline = await api('rcon_command', { command: 'say.hi' }, profile.id);
    assert.deepEqual(offline, { ok: false, error: 'Not connected to the server.' });
    assert.match(dirs.readLog(), /\[brimvale_lib::api\] Disconnected by e2e-admin/);
    assert.deepEqual(await call('watch_server', { id: null }), { ok: true, value: null });
  });

  test('a wrong password gives its sentence', async () => {
    const profile = await saveServer('wrong');
    const refused = await api('profile_connect', { id: profile.id });
    assert.equal(refused.ok, false);
    assert.equal(
      refused.error,
      'The server refused the RCON password, so Brimvale stopped trying (Rust bans an address for 5 minutes ' +
        'after 5 wrong tries). Edit the server and enter the right password.',
    );
    assert.ok(!dirs.readLog().includes('/wrong'));
  });

  test('unknown names and bad arguments give their texts', async () => {
    const cases = [
      ['unknown routed name', 'api_invoke', { cmd: 'players_nope', args: {}, server: null }, 'Unknown action: players_nope'],
      ['letter case', 'api_invoke', { cmd: 'Profiles_list' }, 'Unknown action: Profiles_list'],
      ['secret in a URL', 'api_invoke', { cmd: 'ws://10.0.0.5:28016/secret' }, 'Unknown action: ws://10.0.0.5:28016/[hidden]'],
      ['missing argument', 'api_invoke', { cmd: 'profile_delete', args: {} }, 'Missing or invalid "id".'],
      ['wrong type', 'api_invoke', { cmd: 'rcon_command', args: { command: 5 }, server: 1 }, 'Missing or invalid "command".'],
      ['no server', 'api_invoke', { cmd: 'console_backlog', server: null }, 'No server selected yet.'],
      ['unsaved connect', 'api_invoke', { cmd: 'rcon_connect' }, 'Save the server first, then connect to it.'],
      ['no cmd', 'api_invoke', {}, 'invalid args `cmd` for command `api_invoke`: command api_invoke missing required key cmd'],
      ['server as text', 'api_invoke', { cmd: 'profiles_list', server: 'x' }, 'invalid args `server` for command `api_invoke`: '],
      ['watch id as text', 'watch_server', { id: 'x' }, 'invalid args `id` for command `watch_server`: '],
      ['log without message', 'diagnostics_log_error', {}, 'invalid args `message` for command `diagnostics_log_error`: command diagnostics_log_error missing required key message'],
      ['updates without a key', 'app_update_check', {}, 'Updates are not set up in this build.'],
      ['local letter case', 'Watch_server', {}, 'Command Watch_server not found'],
    ];
    for (const [name, command, args, text] of cases) {
      const r = await call(command, args);
      assert.equal(r.ok, false, name);
      // Binding texts end with the parser's own detail; every other text is whole.
      if (text.endsWith(': ')) assert.ok(r.error.startsWith(text), `${name}: ${r.error}`);
      else assert.equal(r.error, text, name);
    }
  });

  test('diagnostics report and page errors', async () => {
    const report = await call('diagnostics_report', {});
    assert.equal(report.ok, true, report.error);
    const lines = report.value.split('\n');
    assert.match(lines[0], /^Brimvale \S+$/);
    assert.match(lines[1], /^OS: linux \S+$/);
    assert.match(lines[2], /^WebView: \d+\.\d+/);
    assert.match(lines[3], /^Connected servers: \d+$/);
    assert.equal(lines[5], 'Recent log:');
    assert.deepEqual(await call('diagnostics_log_error', { message: 'boom in page' }), { ok: true, value: null });
    assert.match(dirs.readLog(), /\[ERROR\]\[brimvale_lib\] Window: boom in page/);
  });

  test("the web engine's errors reach the log, and they show in the report", async () => {
    await app.page.evaluate(() => {
      console.info('engine info from the page');
      console.error('engine error from the page');
    });
    const deadline = Date.now() + 5000;
    while (!dirs.readLog().includes('engine error from the page') && Date.now() < deadline) await delay(50);
    const log = dirs.readLog();
    assert.match(log, /\[ERROR\]\[qt\] js: engine error from the page/);
    assert.ok(!log.includes('engine info from the page'), log);
    const report = await call('diagnostics_report', {});
    assert.match(report.value, /\[ERROR\]\[qt\] js: engine error from the page/);
  });
});
