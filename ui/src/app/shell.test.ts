// The shell against a scripted transport and manual timers: connect, drops, reconnecting, polls, start-up.
import { describe, expect, it } from 'vitest';
import { ConsoleBuffer } from '../lib/console_buffer';
import { createSafeStorage, type KeyValueStore } from '../lib/storage';
import type { Profile } from '../lib/types';
import { manualTimers } from '../test/manual_timers';
import { Shell } from './shell';
import type { CommandArgs, EventHandler, Transport } from './transport';

const PASSWORD_REFUSED = 'The server refused the connection. Check the RCON password.';

const main: Profile = { id: 1, name: 'Main', host: 'rust.example', port: 28016, hasPassword: true, lastUsed: null, color: null };
const other: Profile = { id: 2, name: 'Test', host: '10.0.0.5', port: 28017, hasPassword: false, lastUsed: null, color: null };

type Answer = unknown | ((args: CommandArgs | undefined) => unknown);

function setup(opts: { answers?: Record<string, Answer>; stored?: Record<string, string>; mode?: 'desktop' | 'browser' } = {}) {
  const timers = manualTimers();
  const answers: Record<string, Answer> = {
    profiles_list: [main, other],
    profile_connect: { framework: { kind: 'oxide', version: '2.0.1' } },
    rcon_reconnect: { framework: { kind: 'oxide', version: '2.0.1' } },
    console_backlog: [],
    recorder_status: { now: 0, startedAt: 0, hostName: 'PC', servers: [] },
    server_info: { hostname: 'Main Rust', players: 3, framerate: 60 },
    players_refresh: [],
    players_known: [],
    bans_list: [],
    ...opts.answers,
  };
  const calls: [string, CommandArgs | undefined][] = [];
  const handlers = new Map<string, EventHandler>();
  const transport: Transport = {
    mode: opts.mode ?? 'desktop',
    pageModifier: 'Ctrl',
    call: async (command, args) => {
      calls.push([command, args]);
      const a = answers[command];
      const value = typeof a === 'function' ? (a as (args: CommandArgs | undefined) => unknown)(args) : a;
      if (value instanceof Error) throw value.message;
      return value ?? null;
    },
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    openExternal: async () => undefined,
  };
  const data = new Map(Object.entries(opts.stored ?? {}));
  const applied: string[] = [];
  const store: KeyValueStore = {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
  const console = new ConsoleBuffer({ now: timers.now, schedule: (fn, ms) => void timers.setTimeout(fn, ms) });
  const shell = new Shell({
    transport,
    storage: createSafeStorage(() => store),
    console,
    timers,
    isNarrow: () => false,
    documentHidden: false,
    applyTheme: (theme) => void applied.push(theme.id),
  });
  const stop = shell.start();
  const emit = (event: string, payload: unknown) => handlers.get(event)?.({ payload });
  const lines = () => {
    timers.advance(50);
    return console.getSnapshot().map((l) => l.text);
  };
  const named = (cmd: string) => calls.filter(([c]) => c === cmd);
  return { shell, timers, calls, named, emit, lines, data, answers, stop, applied };
}

/** Lets every pending promise callback run. */
const settle = () => new Promise((r) => setTimeout(r, 0));

async function connected(opts: Parameters<typeof setup>[0] = {}) {
  const s = setup(opts);
  await settle();
  await s.shell.connect(main, 'pw');
  await settle();
  return s;
}

/** Moves time to the next planned try and lets it finish. */
async function nextTry(s: ReturnType<typeof setup>) {
  const plan = s.shell.getState().plan;
  if (!plan) throw new Error('no plan');
  s.timers.advance(plan.at - s.timers.now());
  await settle();
}

describe('connecting', () => {
  it('connects, stores the server and announces the framework', async () => {
    const s = await connected();
    const st = s.shell.getState();
    expect(st.conn).toBe('connected');
    expect(st.address).toBe('rust.example:28016');
    expect(s.data.get('brimvale.lastServer')).toBe('1');
    expect(s.named('profile_connect')).toEqual([['profile_connect', { id: 1, password: 'pw' }]]);
    expect(s.named('bans_list')).toHaveLength(1);
    expect(s.lines()).toEqual(['Connected to Main (Oxide 2.0.1)']);
  });

  it('shows the failure and goes back to disconnected', async () => {
    const s = setup({ answers: { profile_connect: new Error('Could not reach the server.') } });
    await settle();
    await s.shell.connect(other, 'x');
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', error: 'Could not reach the server.' });
  });

  it('keeps the failure of a connect for the server pages until another connect starts or one works', async () => {
    const refused = 'Could not connect: connection refused. Is the server running, with rcon.web 1 and the right port?';
    const s = setup({ answers: { profile_connect: new Error(refused) } });
    await settle();
    await s.shell.connect(other, 'x');
    expect(s.shell.getState().connectFailure).toEqual({ name: 'Test', error: refused });
    // The console, where "Connecting to …" was written, tells how it ended.
    expect(s.lines().slice(-2)).toEqual([
      'Connecting to Test at 10.0.0.5:28017…',
      'Could not connect to Test: connection refused. Is the server running, with rcon.web 1 and the right port?',
    ]);
    // Another connect: the old failure goes at its start.
    let answer!: (value: unknown) => void;
    s.answers.profile_connect = () => new Promise((r) => (answer = r));
    const next = s.shell.connect(main, null);
    expect(s.shell.getState()).toMatchObject({ conn: 'connecting', connectFailure: null });
    answer({ framework: { kind: 'vanilla' } });
    await next;
    expect(s.shell.getState()).toMatchObject({ conn: 'connected', connectFailure: null });
    // A drop and failed reconnect tries are no connect the user started.
    s.answers.rcon_reconnect = new Error(refused);
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    await nextTry(s);
    expect(s.shell.getState()).toMatchObject({ conn: 'reconnecting', connectFailure: null });
  });

  it('says a failed connect in the header wherever the user is, until 10 s pass or a connect works', async () => {
    const refused = 'Could not connect: connection refused. Is the server running, with rcon.web 1 and the right port?';
    const said = 'Could not connect to Test: connection refused. Is the server running, with rcon.web 1 and the right port?';
    const s = setup({ answers: { profile_connect: new Error(refused) } });
    await settle();
    s.shell.setPage('give');
    await s.shell.connect(other, 'x');
    expect(s.shell.getState().notice).toEqual({ text: said, error: true });
    s.timers.advance(9999);
    expect(s.shell.getState().notice).not.toBeNull();
    s.timers.advance(1);
    expect(s.shell.getState().notice).toBeNull();
    // One line in the console, not a second one for the notice.
    expect(s.lines().filter((l) => l === said)).toHaveLength(1);

    // A connect that works takes the failure's notice away at once.
    await s.shell.connect(other, 'x');
    expect(s.shell.getState().notice).toEqual({ text: said, error: true });
    s.answers.profile_connect = { framework: { kind: 'vanilla' } };
    await s.shell.connect(main, null);
    expect(s.shell.getState()).toMatchObject({ conn: 'connected', notice: null });
    // It leaves a notice shown since then be.
    s.answers.profile_connect = new Error(refused);
    await s.shell.connect(other, 'x');
    s.shell.showResult('Gave 1,000 × Wood to Ann', false);
    s.answers.profile_connect = { framework: { kind: 'vanilla' } };
    await s.shell.connect(main, null);
    expect(s.shell.getState().notice).toEqual({ text: 'Gave 1,000 × Wood to Ann', error: false });
    s.timers.advance(5000);

    // Reconnect tries after a drop are no connect the user started: no notice.
    s.answers.rcon_reconnect = new Error(refused);
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    await nextTry(s);
    await nextTry(s);
    expect(s.shell.getState()).toMatchObject({ conn: 'reconnecting', notice: null });
  });

  it('keeps the notice while the user points at it, and closes it when asked', async () => {
    const refused = 'Could not connect: connection refused. Is the server running, with rcon.web 1 and the right port?';
    const s = setup({ answers: { profile_connect: new Error(refused) } });
    await settle();
    await s.shell.connect(other, 'x');
    s.shell.holdNotice(true);
    s.timers.advance(60_000);
    expect(s.shell.getState().notice?.error).toBe(true);
    s.shell.holdNotice(false);
    s.timers.advance(9999);
    expect(s.shell.getState().notice?.error).toBe(true);
    s.timers.advance(1);
    expect(s.shell.getState().notice).toBeNull();
    await s.shell.connect(other, 'x');
    s.shell.dismissNotice();
    expect(s.shell.getState().notice).toBeNull();
  });

  it('disconnects: forgets the last server and keeps the console lines', async () => {
    const s = await connected();
    await s.shell.disconnect();
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', activeProfile: null, framework: null });
    expect(s.data.has('brimvale.lastServer')).toBe(false);
    expect(s.lines()).toEqual(['Connected to Main (Oxide 2.0.1)', 'Disconnected.']);
  });

  it('changes nothing when the disconnect fails', async () => {
    const s = await connected({ answers: { rcon_disconnect: new Error('Could not access saved servers: busy') } });
    await s.shell.disconnect();
    expect(s.shell.getState().conn).toBe('connected');
  });
});

describe('reconnecting after a drop', () => {
  it('waits 2, 5, 10, 20, 30 s between tries and gives up after the 20th', async () => {
    const s = await connected({ answers: { rcon_reconnect: new Error('Could not reach the server.') } });
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    const waits: number[] = [];
    const notices = new Set<string>();
    s.shell.subscribe(() => {
      const notice = s.shell.getState().notice;
      if (notice) notices.add(notice.text);
    });
    while (s.shell.getState().plan) {
      const plan = s.shell.getState().plan!;
      expect(s.shell.getState()).toMatchObject({ conn: 'reconnecting', connectFailure: null });
      waits.push((plan.at - s.timers.now()) / 1000);
      await nextTry(s);
    }
    expect(waits).toEqual([2, 5, 10, 20, ...Array<number>(16).fill(30)]);
    expect(s.named('rcon_reconnect')).toHaveLength(20);
    expect(s.shell.getState().conn).toBe('disconnected');
    expect(s.lines().at(-1)).toBe('Gave up reconnecting. Pick a server to connect again.');
    // Nothing tries any more: the header says why, once, and the server pages with it.
    const said = 'Could not connect to Main: Could not reach the server.';
    expect([...notices]).toEqual([said]);
    expect(s.shell.getState()).toMatchObject({ notice: { text: said, error: true }, connectFailure: { name: 'Main', error: 'Could not reach the server.' } });
    // Once the notice has gone, only the recorder poll is left: no clock, no planned try, no polls
    // of a connection.
    s.timers.advance(10_000);
    expect(s.shell.getState().notice).toBeNull();
    expect(s.timers.pending()).toBe(1);
  });

  it('stops at once when the server refuses the password', async () => {
    const s = await connected({ answers: { rcon_reconnect: new Error(PASSWORD_REFUSED) } });
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    await nextTry(s);
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', plan: null, error: PASSWORD_REFUSED });
    expect(s.lines().slice(-2)).toEqual(['Connection lost.', 'Stopped reconnecting: the server refused the password.']);
    // It stopped for good, in the background: the header says so wherever the user is, as after
    // a connect the user started, and the server pages name the failure.
    const said = `Could not connect to Main: ${PASSWORD_REFUSED}`;
    expect(s.shell.getState()).toMatchObject({ notice: { text: said, error: true }, connectFailure: { name: 'Main', error: PASSWORD_REFUSED } });
  });

  it.each([
    {
      name: 'no password saved or held',
      error: 'No password is saved for this server.',
      line: 'Stopped reconnecting: no password is saved for this server. Pick the server and enter its password to connect.',
      said: 'Could not connect to Main: No password is saved for this server. Pick the server and enter its password to connect.',
    },
    {
      name: 'a saved password this computer cannot read',
      error: "The saved password can't be read on this computer. Edit the server and enter it again.",
      line: "Stopped reconnecting: the saved password can't be read on this computer. Edit the server and enter it again.",
      said: "Could not connect to Main: The saved password can't be read on this computer. Edit the server and enter it again.",
    },
  ])('stops at once without a password to try: $name', async ({ error, line, said }) => {
    const s = await connected({ answers: { rcon_reconnect: new Error(error) } });
    s.emit('rcon://status', { state: 'disconnected', reason: 'The saved server changed, so its connection was closed.' });
    await nextTry(s);
    // As after a refused password: the header and the server pages say what failed and what to do.
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', plan: null, error, connectFailure: { name: 'Main', error } });
    expect(s.shell.getState().notice).toEqual({ text: said, error: true });
    expect(s.lines().slice(-2)).toEqual(['The saved server changed, so its connection was closed.', line]);
    // No second try, however long the window stays open.
    s.timers.advance(600_000);
    await settle();
    expect(s.named('rcon_reconnect')).toHaveLength(1);
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', plan: null });
  });

  it('a connect the user started without a password says so once, with no word of reconnecting', async () => {
    const error = 'No password is saved for this server.';
    const s = setup({ answers: { profile_connect: new Error(error) } });
    await s.shell.connect(other, null);
    const said = `Could not connect to Test: ${error} Pick the server and enter its password to connect.`;
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', plan: null, notice: { text: said, error: true } });
    expect(s.lines().slice(-2)).toEqual(['Connecting to Test at 10.0.0.5:28017…', said]);
  });

  it('gets back to connected on a successful try and keeps the lines on screen', async () => {
    const s = await connected();
    s.emit('rcon://status', { state: 'disconnected', reason: 'Server closed the connection.' });
    expect(s.shell.getState().framework).toBeNull();
    await nextTry(s);
    expect(s.shell.getState()).toMatchObject({ conn: 'connected', plan: null });
    expect(s.named('console_backlog')).toHaveLength(1);
    expect(s.lines()).toEqual([
      'Connected to Main (Oxide 2.0.1)',
      'Server closed the connection.',
      'Connected to Main (Oxide 2.0.1)',
    ]);
  });

  it('"Try now" runs the try at once and "Stop" ends reconnecting', async () => {
    const s = await connected({ answers: { rcon_reconnect: new Error('Could not reach the server.') } });
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    s.shell.tryNow();
    s.timers.advance(0);
    await settle();
    expect(s.named('rcon_reconnect')).toHaveLength(1);
    expect(s.shell.getState().plan?.attempt).toBe(2);
    s.shell.stopReconnect();
    s.timers.advance(120_000);
    await settle();
    expect(s.named('rcon_reconnect')).toHaveLength(1);
    expect(s.shell.getState().conn).toBe('disconnected');
  });

  it('goes to disconnected without auto reconnect', async () => {
    const s = await connected();
    s.shell.setAutoReconnect(false);
    expect(s.data.get('fenmark.autoReconnect')).toBe('off');
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', plan: null, error: 'Connection lost.' });
  });

  it('ends reconnecting when auto reconnect is switched off, showing the last error', async () => {
    const s = await connected({ answers: { rcon_reconnect: new Error('Could not reach the server.') } });
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    await nextTry(s);
    s.shell.setAutoReconnect(false);
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', plan: null, error: 'Could not reach the server.' });
    s.timers.advance(120_000);
    await settle();
    expect(s.named('rcon_reconnect')).toHaveLength(1);
    // Switching it on again starts nothing by itself.
    s.shell.setAutoReconnect(true);
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', plan: null });
  });

  it('ignores a try that was running when auto reconnect was switched off', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const s = await connected({ answers: { rcon_reconnect: () => new Promise((resolve) => (answer = resolve)) } });
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    await nextTry(s);
    s.shell.setAutoReconnect(false);
    answer({ framework: { kind: 'vanilla' } });
    await settle();
    expect(s.shell.getState()).toMatchObject({ conn: 'disconnected', plan: null });
  });

  it('leaves the state to a connect under way when the old connection is let go meanwhile', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const s = await connected();
    s.answers.profile_connect = () => new Promise((resolve) => (answer = resolve));
    void s.shell.connect(main, 'new');
    await settle();
    s.emit('rcon://status', { state: 'disconnected', reason: 'The saved server changed, so its connection was closed.' });
    expect(s.shell.getState()).toMatchObject({ conn: 'connecting', plan: null });
    answer({ framework: { kind: 'vanilla' } });
    await settle();
    expect(s.shell.getState()).toMatchObject({ conn: 'connected', plan: null });
    expect(s.lines()).toContain('The saved server changed, so its connection was closed.');
  });

  it.each([
    { name: 'connect works', connectAnswer: { framework: { kind: 'vanilla' } }, saved: true, want: { conn: 'connected', plan: null, error: null } },
    { name: 'connect fails', connectAnswer: new Error('Could not reach the server.'), saved: true, want: { conn: 'disconnected', plan: null, error: 'Could not reach the server.' } },
    // No connect came, so the drop stands: reconnecting with the saved details.
    { name: 'save fails', connectAnswer: null, saved: false, want: { conn: 'reconnecting', error: 'The saved server changed, so its connection was closed.' } },
  ])('leaves the state to the connect that follows a save: $name', async ({ connectAnswer, saved, want }) => {
    const s = await connected();
    s.answers.profile_connect = connectAnswer;
    const seen: string[] = [];
    const stop = s.shell.subscribe(() => seen.push(s.shell.getState().conn));
    await s.shell.saveThenConnect(async () => {
      // The save lets the old connection go; its event comes before the save's answer.
      s.emit('rcon://status', { state: 'disconnected', reason: 'The saved server changed, so its connection was closed.' });
      await settle();
      if (saved) await s.shell.connect(main, 'new');
    });
    await settle();
    stop();
    expect(s.shell.getState()).toMatchObject(want);
    // Never shown as a lost connection while the connect was yet to come.
    if (saved) expect(seen).not.toContain('reconnecting');
    expect(s.lines()).toContain('The saved server changed, so its connection was closed.');
  });
});

describe('start-up', () => {
  it('connects the last server when it has a saved password, without the connecting line', async () => {
    const s = setup({ stored: { 'brimvale.lastServer': '1' } });
    await settle();
    await settle();
    expect(s.named('profile_connect')).toEqual([['profile_connect', { id: 1, password: null }]]);
    expect(s.shell.getState().conn).toBe('connected');
    expect(s.lines()).toEqual(['Connected to Main (Oxide 2.0.1)']);
  });

  it('does not connect a last server without a saved password, nor after a disconnect', async () => {
    const a = setup({ stored: { 'brimvale.lastServer': '2' } });
    await settle();
    expect(a.named('profile_connect')).toEqual([]);
    const b = setup();
    await settle();
    expect(b.named('profile_connect')).toEqual([]);
  });

  it('sends the settings and the tray status, and the status again when it changes', async () => {
    const s = await connected();
    s.timers.advance(0);
    await settle();
    const statuses = s.named('desktop_status').map(([, a]) => a?.status);
    expect(statuses[0]).toEqual({ connected: false, server: null, players: null });
    expect(statuses).toContainEqual({ connected: true, server: 'Main', players: 3 });
    expect(s.named('desktop_settings')[0]?.[1]).toEqual({
      settings: { closeToTray: true, minimizeToTray: false, keepAwake: false, trayNoticeShown: false },
    });
  });

  it('shows a failed server list as the connection error until a reading works', async () => {
    const s = setup({ answers: { profiles_list: new Error('Could not access saved servers: disk I/O error') } });
    await settle();
    expect(s.shell.getState()).toMatchObject({ error: 'Could not access saved servers: disk I/O error', profilesFailed: true });
    s.answers.profiles_list = [main];
    await s.shell.reloadProfiles();
    expect(s.shell.getState()).toMatchObject({ profiles: [main], profilesFailed: false, error: null });
  });

  it('keeps a later error when the server list reads again', async () => {
    const s = setup({ answers: { profiles_list: new Error('Could not access saved servers: database is locked'), profile_connect: new Error('Could not reach the server.') } });
    await settle();
    await s.shell.connect(main, 'pw');
    s.answers.profiles_list = [main];
    await s.shell.reloadProfiles();
    expect(s.shell.getState()).toMatchObject({ profilesFailed: false, error: 'Could not reach the server.' });
  });

  it('opens the sidebar in browser mode when no server is saved', async () => {
    const s = setup({ mode: 'browser', answers: { profiles_list: [] }, stored: { 'fenmark.sidebarCollapsed': '1' } });
    expect(s.shell.getState().sidebarCollapsed).toBe(true);
    await settle();
    expect(s.shell.getState().sidebarCollapsed).toBe(false);
    expect(s.named('desktop_settings')).toEqual([]);
  });
});

describe('polls', () => {
  it('polls players and figures every 5 s while connected, also while hidden, and clears them on a drop', async () => {
    const s = await connected();
    s.emit('window://visibility', false);
    for (let i = 0; i < 3; i++) {
      s.timers.advance(5000);
      await settle();
    }
    expect(s.named('server_info')).toHaveLength(4);
    expect(s.named('players_known')).toHaveLength(4);
    expect(s.shell.getState().liveSamples).toHaveLength(4);
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    expect(s.shell.getState()).toMatchObject({ serverInfo: null, liveSamples: [], online: [] });
    s.shell.stopReconnect();
    s.timers.advance(15_000);
    await settle();
    expect(s.named('server_info')).toHaveLength(4);
  });

  it('skips a poll while its last run is still waiting', async () => {
    let answer: (list: unknown[]) => void = () => undefined;
    const s = await connected({ answers: { players_known: () => new Promise((resolve) => (answer = resolve)) } });
    for (let i = 0; i < 3; i++) {
      s.timers.advance(5000);
      await settle();
    }
    expect(s.named('players_known')).toHaveLength(1);
    expect(s.named('players_refresh')).toHaveLength(1);
    expect(s.named('server_info')).toHaveLength(4);
    answer([{ steamId: '7656', name: 'Ann' }]);
    await settle();
    expect(s.shell.getState().known).toHaveLength(1);
    s.timers.advance(5000);
    await settle();
    expect(s.named('players_known')).toHaveLength(2);
  });

  it('polls the recorder every 15 s whatever the connection', async () => {
    const s = setup();
    await settle();
    for (let i = 0; i < 3; i++) {
      s.timers.advance(15_000);
      await settle();
    }
    expect(s.named('recorder_status')).toHaveLength(4);
  });

  it('asks the recorder again right after a saved server changed, so a lifted warning goes at once', async () => {
    const refused = { id: 1, recording: true, hasPassword: true, connected: false, players: null, maxPlayers: null, lastSample: null, error: PASSWORD_REFUSED };
    const status = (error: string | null) => ({ now: 100, startedAt: 0, hostName: 'PC', servers: [{ ...refused, error }] });
    const s = setup({ answers: { recorder_status: status(PASSWORD_REFUSED) } });
    await settle();
    expect(s.shell.getState().recorder?.servers[0]?.error).toBe(PASSWORD_REFUSED);
    for (const [command, args] of [
      ['profile_save', { id: 1, name: 'Main', host: 'rust.example', port: 28016, password: 'new', color: null }],
      ['profile_record', { id: 1, record: true }],
      ['profile_delete', { id: 2 }],
    ] as const) {
      s.answers.recorder_status = status(PASSWORD_REFUSED);
      await settle();
      const before = s.named('recorder_status').length;
      s.answers.recorder_status = status(null);
      await s.shell.call(command, args);
      await settle();
      expect(s.named('recorder_status'), command).toHaveLength(before + 1);
      expect(s.shell.getState().recorder?.servers[0]?.error, command).toBeNull();
      // Put the warning back for the next command (a regular poll).
      s.answers.recorder_status = status(PASSWORD_REFUSED);
      s.timers.advance(15_000);
      await settle();
      expect(s.shell.getState().recorder?.servers[0]?.error).toBe(PASSWORD_REFUSED);
    }
    // A failed save changed nothing: no extra reading.
    s.answers.profile_save = new Error('Host is required.');
    const before = s.named('recorder_status').length;
    await expect(s.shell.call('profile_save', {})).rejects.toBe('Host is required.');
    await settle();
    expect(s.named('recorder_status')).toHaveLength(before);
  });

  it('reads the recorder never twice at once: a turn is skipped, a reading after a change follows', async () => {
    const s = setup();
    await settle();
    let open!: (value: unknown) => void;
    s.answers.recorder_status = () => new Promise((r) => (open = r));
    s.timers.advance(15_000); // the regular poll, slow to answer
    await settle();
    const before = s.named('recorder_status').length;
    s.timers.advance(30_000); // two turns while it waits
    await s.shell.call('profile_record', { id: 1, record: false });
    await settle();
    expect(s.named('recorder_status')).toHaveLength(before);
    const slow = open;
    s.answers.recorder_status = { now: 200, startedAt: 0, hostName: 'PC', servers: [] };
    slow({ now: 150, startedAt: 0, hostName: 'PC', servers: [] });
    await settle();
    // The reading asked for by the change comes after the slow one, so its answer is shown last.
    expect(s.named('recorder_status')).toHaveLength(before + 1);
    expect(s.shell.getState().recorder?.now).toBe(200);
  });

  it('reports a failed figures poll as the stats error', async () => {
    const s = await connected({ answers: { server_info: new Error('The server did not respond in time.') } });
    expect(s.shell.getState().statsError).toBe('Could not read server stats: The server did not respond in time.');
  });
});

describe('results and commands', () => {
  it('tells the pages of every saved server deleted, and of nothing else', async () => {
    const s = setup();
    const heard: number[] = [];
    const stop = s.shell.onServerDeleted((id) => heard.push(id));
    await s.shell.call('profile_save', { id: 2, name: 'Test', host: '10.0.0.5', port: 28017, password: null, color: null });
    await s.shell.call('profile_record', { id: 2, record: false });
    await s.shell.call('profile_delete', { id: 2 });
    // A delete that failed tells nothing: the server is still listed.
    s.answers.profile_delete = new Error('Could not access saved servers: database is locked');
    await expect(s.shell.call('profile_delete', { id: 1 })).rejects.toBe('Could not access saved servers: database is locked');
    s.answers.profile_delete = null;
    await s.shell.call('profile_delete', { id: 1 });
    stop();
    await s.shell.call('profile_delete', { id: 3 });
    expect(heard).toEqual([2, 1]);
  });

  it('shows a result for 5 s, an error for 10 s, after it was last set', async () => {
    const s = setup();
    s.shell.showResult('Kicked Bob.', false);
    s.timers.advance(4999);
    expect(s.shell.getState().notice).toEqual({ text: 'Kicked Bob.', error: false });
    s.timers.advance(1);
    expect(s.shell.getState().notice).toBeNull();
    s.shell.showResult('Kicked Bob.', false);
    s.timers.advance(4000);
    s.shell.showResult('Could not kick Ann.', true);
    s.timers.advance(9999);
    expect(s.shell.getState().notice).toEqual({ text: 'Could not kick Ann.', error: true });
    s.timers.advance(1);
    expect(s.shell.getState().notice).toBeNull();
  });

  it.each([
    { name: 'reply', answer: { Message: 'hostname: x\n', Type: 'Generic' }, want: { kind: 'reply', text: 'hostname: x' } },
    { name: 'error reply', answer: { Message: 'Unknown command', Type: 'Error' }, want: { kind: 'error', text: 'Unknown command' } },
    { name: 'failure', answer: new Error('Not connected to the server.'), want: { kind: 'error', text: 'Not connected to the server.' } },
  ])('sends a command: $name', async ({ answer, want }) => {
    const s = setup({ answers: { rcon_command: answer } });
    await s.shell.send('status');
    s.timers.advance(50);
    const lines = s.shell.console.getSnapshot().map(({ kind, text }) => ({ kind, text }));
    expect(lines).toEqual([{ kind: 'command', text: 'status' }, want]);
  });
});

describe('the answer to a console command', () => {
  const TIMED_OUT = 'The server did not respond in time.';
  const hang = () => new Promise(() => undefined);
  // What the user does while the answer is on its way, and whether the console shown then is still
  // the one of the connection that sent the command.
  const moves: { move: string; then: (s: ReturnType<typeof setup>) => Promise<void>; lands: boolean }[] = [
    { move: 'nothing', then: async () => undefined, lands: true },
    {
      move: 'a drop, and the plan reconnects the same server',
      then: async (s) => {
        s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
        await nextTry(s);
      },
      lands: true,
    },
    {
      move: 'a drop, and the user connects the same server again',
      then: async (s) => {
        s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
        await s.shell.connect(main, null);
      },
      lands: true,
    },
    {
      move: 'a connect to another server under way',
      then: async (s) => {
        s.answers.profile_connect = hang;
        void s.shell.connect(other, 'pw');
        await settle();
      },
      lands: false,
    },
    {
      move: 'a connect to another server that failed',
      then: async (s) => {
        s.answers.profile_connect = new Error('Could not reach the server.');
        await s.shell.connect(other, 'pw');
      },
      lands: false,
    },
    { move: 'a connect to another server', then: async (s) => void (await s.shell.connect(other, 'pw')), lands: false },
    {
      move: 'a connect to another server and back',
      then: async (s) => {
        await s.shell.connect(other, 'pw');
        await s.shell.connect(main, null);
      },
      lands: false,
    },
    { move: 'a disconnect', then: (s) => s.shell.disconnect(), lands: false },
  ];
  const answers = [
    { answer: 'a reply', value: { Message: 'slow done\n', Type: 'Generic' } as unknown, line: { kind: 'reply', text: 'slow done' } },
    { answer: 'a failure', value: new Error(TIMED_OUT) as unknown, line: { kind: 'error', text: TIMED_OUT } },
  ];

  it.each(moves.flatMap((m) => answers.map((a) => ({ ...m, ...a }))))('$answer after $move (lands: $lands)', async ({ then, lands, value, line }) => {
    const s = await connected();
    let settleCommand!: () => void;
    s.answers.rcon_command = () =>
      new Promise((resolve, reject) => (settleCommand = () => (value instanceof Error ? reject(value.message) : resolve(value))));
    const sent = s.shell.send('slow.cmd');
    await then(s);
    await settle();
    settleCommand();
    await sent;
    s.timers.advance(50);
    const shown = s.shell.console.getSnapshot().map(({ kind, text }) => ({ kind, text }));
    if (lands) expect(shown).toContainEqual(line);
    else expect(shown).not.toContainEqual(line);
  });
});

describe('lines skipped on the way', () => {
  it('adds one muted note in their place, between the lines around it', () => {
    const s = setup();
    s.emit('rcon://message', { Message: 'before', Identifier: 0, Type: 'Generic', Stacktrace: null });
    s.emit('rcon://skipped', { count: 1234 });
    s.emit('rcon://message', { Message: 'after', Identifier: 0, Type: 'Generic', Stacktrace: null });
    s.timers.advance(50);
    const lines = s.shell.console.getSnapshot().map(({ kind, text }) => ({ kind, text }));
    expect(lines.slice(-3)).toEqual([
      { kind: 'log', text: 'before' },
      { kind: 'system', text: '1234 lines were skipped because they arrived faster than they could be shown.' },
      { kind: 'log', text: 'after' },
    ]);
  });
});

describe('themes', () => {
  const storedTheme = (s: ReturnType<typeof setup>) => ({
    theme: s.data.get('fenmark.theme'),
    mode: s.data.get('fenmark.themeMode'),
    lastDark: s.data.get('fenmark.theme.last-dark'),
    lastLight: s.data.get('fenmark.theme.last-light'),
  });

  it('paints a stored theme of the full set and keeps it', () => {
    const s = setup({ stored: { 'fenmark.theme': 'arctic', 'fenmark.themeMode': 'light' } });
    expect(s.shell.getState().theme.name).toBe('Arctic');
    expect(s.applied).toEqual(['arctic']);
    expect(storedTheme(s)).toEqual({ theme: 'arctic', mode: 'light', lastDark: undefined, lastLight: 'arctic' });
  });

  it("writes the theme's own mode at start, and Blueprint for an unknown id", () => {
    const oilrig = setup({ stored: { 'fenmark.theme': 'oilrig', 'fenmark.themeMode': 'light' } });
    expect(storedTheme(oilrig)).toMatchObject({ theme: 'oilrig', mode: 'dark', lastDark: 'oilrig' });
    const gone = setup({ stored: { 'fenmark.theme': 'sepia' } });
    expect(storedTheme(gone)).toMatchObject({ theme: 'dark', mode: 'dark' });
  });

  it('toggles between the last theme of each mode', () => {
    const s = setup();
    const toggle = () => {
      s.shell.toggleTheme();
      return s.shell.getState().theme.name;
    };
    s.shell.setTheme('ember');
    expect(toggle()).toBe('Blueprint Light');
    s.shell.setTheme('arctic');
    expect(toggle()).toBe('Ember');
    expect(toggle()).toBe('Arctic');
    expect(s.applied).toEqual(['dark', 'ember', 'light', 'arctic', 'ember', 'arctic']);
    expect(storedTheme(s)).toEqual({ theme: 'arctic', mode: 'light', lastDark: 'ember', lastLight: 'arctic' });
  });
});

describe('desktop settings and the tray notice', () => {
  const sentSettings = (s: ReturnType<typeof setup>) => s.named('desktop_settings').map(([, a]) => a?.settings);

  it('merges stored settings over the defaults and sends every change', () => {
    const s = setup({ stored: { 'fenmark.desktopSettings': '{"keepAwake":true,"closeToTray":"yes"}' } });
    const start = { closeToTray: true, minimizeToTray: false, keepAwake: true, trayNoticeShown: false };
    expect(s.shell.getState().settings).toEqual(start);
    s.shell.setSettings({ ...start, minimizeToTray: true });
    expect(sentSettings(s)).toEqual([start, { ...start, minimizeToTray: true }]);
    expect(JSON.parse(s.data.get('fenmark.desktopSettings')!)).toEqual({ ...start, minimizeToTray: true });
  });

  it('keeps what the program last said of the tray and keep-awake', async () => {
    const s = setup();
    await settle();
    expect(s.shell.getState().desktop).toBeNull();
    const noTray = { tray: false, keepAwake: 'off', keepAwakeError: null };
    s.emit('desktop://state', noTray);
    expect(s.shell.getState().desktop).toEqual(noTray);
    const failed = { tray: false, keepAwake: 'failed', keepAwakeError: 'no system bus (No such file or directory)' };
    s.emit('desktop://state', failed);
    expect(s.shell.getState().desktop).toEqual(failed);
    // What is not a desktop state changes nothing.
    s.emit('desktop://state', { tray: 'yes' });
    s.emit('desktop://state', null);
    expect(s.shell.getState().desktop).toEqual(failed);
    s.emit('desktop://state', { ...failed, tray: true });
    expect(s.shell.getState().desktop).toEqual({ ...failed, tray: true });
  });

  it('"Got it" remembers the notice, sends the settings and hides the window', async () => {
    const s = setup();
    s.emit('tray://notice', null);
    expect(s.shell.getState().trayNoticeOpen).toBe(true);
    s.shell.trayNoticeGotIt();
    await settle();
    expect(s.shell.getState().trayNoticeOpen).toBe(false);
    expect(sentSettings(s).at(-1)).toMatchObject({ closeToTray: true, trayNoticeShown: true });
    expect(s.calls.map(([c]) => c).slice(-2)).toEqual(['desktop_settings', 'desktop_hide']);
  });

  it('"Quit fully instead" stores the tray options off for the next start and quits', async () => {
    const s = setup({ stored: { 'fenmark.desktopSettings': '{"minimizeToTray":true,"keepAwake":true}' } });
    s.emit('tray://notice', null);
    s.shell.trayNoticeQuit();
    await settle();
    expect(JSON.parse(s.data.get('fenmark.desktopSettings')!)).toEqual({
      closeToTray: false,
      minimizeToTray: false,
      keepAwake: true,
      trayNoticeShown: true,
    });
    expect(s.calls.at(-1)?.[0]).toBe('desktop_quit');
    expect(sentSettings(s)).toHaveLength(1);
  });
});

describe('players', () => {
  const row = (steamId: string, lastSeen: number) => ({ steamId, name: `P${steamId}`, firstSeen: 1, lastSeen, lastAddress: '', totalSeconds: 60 });

  it('parses the lists once and keeps the known list while polls bring the same players', async () => {
    let lastSeen = 100;
    const s = await connected({
      answers: {
        players_refresh: [{ steamId: '1', name: 'Ann', ping: 30, address: '10.0.0.1', connectedSeconds: 5, health: 80 }, { name: 'no id' }],
        players_known: () => [row('1', lastSeen), row('2', 50)],
        bans_list: [{ steamId: '2', name: 'Bo', reason: '', expires: null }, 'junk'],
      },
    });
    const first = s.shell.getState();
    expect(first.online).toEqual([{ steamId: '1', name: 'Ann', ping: 30, address: '10.0.0.1', connectedSeconds: 5, health: 80 }]);
    expect(first.bans).toEqual([{ steamId: '2', name: 'Bo', reason: '', expires: null }]);
    s.timers.advance(5000);
    await settle();
    expect(s.shell.getState().known).toBe(first.known);
    expect(s.shell.getState().online).toBe(first.online);
    lastSeen = 105;
    s.timers.advance(5000);
    await settle();
    const known = s.shell.getState().known;
    expect(known).not.toBe(first.known);
    expect(known[1]).toBe(first.known[1]);
  });

  it('asks only for the players seen since the last poll once it holds the whole list', async () => {
    let total = 2;
    const s = await connected({
      answers: {
        players_known: (args: CommandArgs | undefined) =>
          args?.since === undefined ? [row('1', 100), row('2', 50)] : { full: false, players: [row('1', 105)], total },
      },
    });
    const poll = async () => {
      s.timers.advance(5000);
      await settle();
    };
    const first = s.shell.getState().known;
    await poll();
    await poll();
    total = 3;
    await poll();
    await poll();
    expect(s.named('players_known').map(([, args]) => args)).toEqual([undefined, { since: 100 }, { since: 105 }, { since: 105 }, undefined]);
    expect(s.shell.getState().known.map((p) => [p.steamId, p.lastSeen])).toEqual([['1', 100], ['2', 50]]);
    expect(s.shell.getState().known[1]).toBe(first[1]);
  });

  it('does not start a players poll while the last one still waits', async () => {
    const s = await connected({ answers: { players_refresh: () => new Promise(() => undefined) } });
    for (let i = 0; i < 3; i++) {
      s.timers.advance(5000);
      await settle();
    }
    expect(s.named('players_refresh')).toHaveLength(1);
    expect(s.named('server_info')).toHaveLength(4);
  });

  it.each([
    {
      name: 'the connection is made again',
      again: async (s: ReturnType<typeof setup>) => {
        s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
        await nextTry(s);
      },
    },
    {
      name: 'the window switches servers',
      again: async (s: ReturnType<typeof setup>) => {
        await s.shell.connect(other, 'pw');
        await settle();
      },
    },
  ])('reads players and figures after $name at once, beside the unanswered reads of before, whose answers are dropped', async ({ again }) => {
    const online = (steamId: string) => [{ steamId, name: `P${steamId}`, ping: 1, address: '', connectedSeconds: 1, health: 50 }];
    const s = await connected({ answers: { server_info: new Error('The server did not respond in time.') } });
    let answerOld: (value: unknown) => void = () => undefined;
    let answerOldInfo: (value: unknown) => void = () => undefined;
    s.answers.players_refresh = () => new Promise((resolve) => (answerOld = resolve));
    s.answers.server_info = () => new Promise((resolve) => (answerOldInfo = resolve));
    s.timers.advance(5000);
    await settle();
    const asked = s.named('players_refresh').length;
    const figures = s.named('server_info').length;
    let answerNew: (value: unknown) => void = () => undefined;
    let answerNewInfo: (value: unknown) => void = () => undefined;
    s.answers.players_refresh = () => new Promise((resolve) => (answerNew = resolve));
    s.answers.server_info = () => new Promise((resolve) => (answerNewInfo = resolve));

    await again(s);
    expect(s.shell.getState().conn).toBe('connected');
    expect(s.named('players_refresh')).toHaveLength(asked + 1);
    expect(s.named('server_info')).toHaveLength(figures + 1);
    // The error of before is not this connection's: its stats page says it is loading.
    expect(s.shell.getState()).toMatchObject({ onlineLoaded: false, serverInfo: null, statsError: null });
    // Still one read of each kind for this connection while its own is unanswered.
    s.timers.advance(5000);
    await settle();
    expect(s.named('players_refresh')).toHaveLength(asked + 1);
    expect(s.named('server_info')).toHaveLength(figures + 1);

    answerOld(online('7'));
    answerOldInfo({ hostname: 'Before', players: 7 });
    await settle();
    expect(s.shell.getState()).toMatchObject({ online: [], onlineLoaded: false, serverInfo: null });
    answerNew(online('9'));
    answerNewInfo({ hostname: 'After', players: 1 });
    await settle();
    expect(s.shell.getState().online.map((p) => p.steamId)).toEqual(['9']);
    expect(s.shell.getState()).toMatchObject({ onlineLoaded: true, serverInfo: { hostname: 'After' } });
  });

  it.each([
    { name: 'no one online', answer: [], loaded: true, online: [] },
    { name: 'a player online', answer: [{ steamId: '7', name: 'Ann' }], loaded: true, online: ['7'] },
    { name: 'a junk answer', answer: 'junk', loaded: true, online: [] },
    { name: 'a failed read', answer: new Error('The server did not respond in time.'), loaded: false, online: [] },
  ])("the players are loading until the connection's first answer: $name", async ({ answer, loaded, online }) => {
    let answerOnline!: () => void;
    let answerKnown!: () => void;
    const s = await connected({
      answers: {
        players_refresh: () => new Promise((resolve, reject) => (answerOnline = () => (answer instanceof Error ? reject(answer.message) : resolve(answer)))),
        players_known: () => new Promise((resolve) => (answerKnown = () => resolve([]))),
      },
    });
    expect(s.shell.getState()).toMatchObject({ onlineLoaded: false, knownLoaded: false });
    answerOnline();
    await settle();
    expect(s.shell.getState().onlineLoaded).toBe(loaded);
    expect(s.shell.getState().online.map((p) => p.steamId)).toEqual(online);
    expect(s.shell.getState().knownLoaded).toBe(false);
    answerKnown();
    await settle();
    expect(s.shell.getState().knownLoaded).toBe(true);
    // A drop: what was read of that connection is no answer for the next.
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    expect(s.shell.getState()).toMatchObject({ onlineLoaded: false, knownLoaded: false });
  });

  it('a failed ban list says so', async () => {
    const s = await connected({ answers: { bans_list: new Error('Not connected to the server.') } });
    expect(s.shell.getState()).toMatchObject({ bans: null, bansError: 'Could not load the ban list: Not connected to the server.' });
  });

  it.each([
    {
      name: 'kick',
      action: { type: 'kick', steamId: '7', name: 'Ann', online: true },
      reason: '  AFK ',
      call: ['player_kick', { steamId: '7', reason: 'AFK' }],
      text: 'Kicked Ann: AFK',
      bans: 1,
    },
    {
      name: 'kick the server answers',
      action: { type: 'kick', steamId: '7', name: 'Ann', online: true },
      reason: 'AFK',
      reply: 'Player not found\n',
      call: ['player_kick', { steamId: '7', reason: 'AFK' }],
      text: 'Kicked Ann: AFK · Server: Player not found',
      bans: 1,
    },
    {
      name: 'ban of an offline player',
      action: { type: 'ban', steamId: '8', name: 'Bo "B"', online: false },
      reason: 'Cheating',
      call: ['player_ban', { steamId: '8', name: 'Bo "B"', reason: 'Cheating' }],
      text: 'Banned Bo "B": Cheating',
      bans: 2,
    },
    {
      name: 'unban without a name',
      action: { type: 'unban', steamId: '9', name: '', online: false },
      reason: '',
      call: ['player_unban', { steamId: '9' }],
      text: 'Unbanned 9',
      bans: 2,
    },
  ] as const)('confirms a $name', async ({ action, reason, call, text, bans, ...rest }) => {
    const s = await connected({ answers: { [call[0]]: 'reply' in rest ? rest.reply : null } });
    const refreshes = s.named('players_refresh').length;
    s.shell.setPlayerAction(action);
    await s.shell.confirmPlayerAction(reason);
    await settle();
    expect(s.named(call[0])).toEqual([call]);
    expect(s.shell.getState()).toMatchObject({ playerAction: null, notice: { text, error: false } });
    expect(s.lines()).toContain(text);
    expect(s.named('bans_list')).toHaveLength(bans);
    expect(s.named('players_refresh')).toHaveLength(refreshes + 1);
  });

  it('a failed action keeps the dialog open and rejects with the text', async () => {
    const s = await connected({ answers: { player_kick: new Error('Not connected to the server.') } });
    const action = { type: 'kick', steamId: '7', name: 'Ann', online: true } as const;
    s.shell.setPlayerAction(action);
    await expect(s.shell.confirmPlayerAction('AFK')).rejects.toBe('Not connected to the server.');
    expect(s.shell.getState()).toMatchObject({ playerAction: action, notice: null });
  });

  it('drops a ban list or online list asked of the server watched before a switch', async () => {
    const mainBan = { steamId: '1', name: 'Ann', reason: 'main', expires: null };
    const otherBan = { steamId: '2', name: 'Bo', reason: 'other', expires: null };
    const s = await connected({ answers: { bans_list: [mainBan] } });
    let answerBans: (value: unknown) => void = () => undefined;
    s.answers.bans_list = () => new Promise((resolve) => (answerBans = resolve));
    void s.shell.loadBans();
    s.shell.setPlayerAction({ type: 'kick', steamId: '7', name: 'Cy', online: true });
    let answerOnline: (value: unknown) => void = () => undefined;
    s.answers.players_refresh = () => new Promise((resolve) => (answerOnline = resolve));
    await s.shell.confirmPlayerAction('AFK');

    // The window switches servers while both readings of the first one are still on their way.
    s.answers.bans_list = [otherBan];
    s.answers.players_refresh = [{ steamId: '9', name: 'Other', ping: 1, address: '', connectedSeconds: 1, health: 50 }];
    await s.shell.connect(other, 'pw');
    await settle();
    expect(s.shell.getState().bans).toEqual([otherBan]);
    answerBans([mainBan]);
    answerOnline([{ steamId: '7', name: 'Cy', ping: 1, address: '', connectedSeconds: 1, health: 50 }]);
    await settle();
    expect(s.shell.getState().bans).toEqual([otherBan]);
    expect(s.shell.getState().online.map((p) => p.steamId)).toEqual(['9']);
  });

  it('asks nothing more of a server after an action it answered once the window watches another', async () => {
    const s = await connected();
    let answerBan: (value: unknown) => void = () => undefined;
    s.answers.player_ban = () => new Promise((resolve) => (answerBan = resolve));
    s.shell.setPlayerAction({ type: 'ban', steamId: '7', name: 'Cy', online: true });
    const confirmed = s.shell.confirmPlayerAction('Cheating');
    await s.shell.connect(other, 'pw');
    await settle();
    const bans = s.named('bans_list').length;
    const refreshes = s.named('players_refresh').length;
    answerBan(null);
    await confirmed;
    await settle();
    // The ban is said, but the lists of the server watched now are not read again for it.
    expect(s.shell.getState().notice).toEqual({ text: 'Banned Cy: Cheating', error: false });
    expect(s.named('bans_list')).toHaveLength(bans);
    expect(s.named('players_refresh')).toHaveLength(refreshes);
  });

  it('reads the players after an action once, after the reading still on its way, never beside it', async () => {
    const s = await connected();
    let answer: (value: unknown) => void = () => undefined;
    s.answers.players_refresh = () => new Promise((resolve) => (answer = resolve));
    s.timers.advance(5000);
    await settle();
    const waiting = s.named('players_refresh').length;
    s.shell.setPlayerAction({ type: 'kick', steamId: '7', name: 'Cy', online: true });
    await s.shell.confirmPlayerAction('AFK');
    await settle();
    expect(s.named('players_refresh')).toHaveLength(waiting);
    s.answers.players_refresh = [];
    answer([]);
    await settle();
    expect(s.named('players_refresh')).toHaveLength(waiting + 1);
    s.timers.advance(4000);
    await settle();
    expect(s.named('players_refresh')).toHaveLength(waiting + 1);
  });

  const TIMED_OUT = 'The server did not respond in time.';
  const TOO_MANY = "The server's player list has more than 10,000 players, so it was not read.";

  it.each([
    { name: 'online players, the server silent', command: 'players_refresh', error: TIMED_OUT, field: 'onlineError', loaded: 'onlineLoaded', list: 'online' },
    { name: 'online players, the list too long', command: 'players_refresh', error: TOO_MANY, field: 'onlineError', loaded: 'onlineLoaded', list: 'online' },
    { name: 'players seen before', command: 'players_known', error: TIMED_OUT, field: 'knownError', loaded: 'knownLoaded', list: 'known' },
  ] as const)("a connection's first reading of $name that fails says why; a later failure keeps the list", async ({ command, error, field, loaded, list }) => {
    const answer = command === 'players_refresh' ? [{ steamId: '7', name: 'Ann', ping: 1, address: '', connectedSeconds: 1, health: 50 }] : [row('7', 100)];
    const s = await connected({ answers: { [command]: new Error(error) } });
    expect(s.shell.getState()).toMatchObject({ [field]: `Could not load the players: ${error}`, [loaded]: false });
    // Failing again while none has worked: still said.
    s.timers.advance(5000);
    await settle();
    expect(s.shell.getState()).toMatchObject({ [field]: `Could not load the players: ${error}`, [loaded]: false });
    s.answers[command] = answer;
    s.timers.advance(5000);
    await settle();
    expect(s.shell.getState()).toMatchObject({ [field]: null, [loaded]: true });
    const read = s.shell.getState()[list];
    s.answers[command] = new Error(error);
    s.timers.advance(5000);
    await settle();
    expect(s.shell.getState()).toMatchObject({ [field]: null, [loaded]: true });
    expect(s.shell.getState()[list]).toBe(read);
    // The next connection starts from "loading" again.
    s.answers[command] = new Error(error);
    s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' });
    expect(s.shell.getState()).toMatchObject({ [field]: null, [loaded]: false });
  });

  it.each([
    { name: 'the connection dropped', end: async (s: ReturnType<typeof setup>) => s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' }) },
    { name: 'the user disconnected', end: (s: ReturnType<typeof setup>) => s.shell.disconnect() },
    {
      name: 'a connect to another server began',
      end: async (s: ReturnType<typeof setup>) => {
        s.answers.profile_connect = () => new Promise(() => undefined);
        void s.shell.connect(other, 'pw');
      },
    },
  ])('a reading of players that fails after $name asks nothing more, and says nothing', async ({ end }) => {
    let fail!: () => void;
    const s = await connected({ answers: { players_refresh: () => new Promise((_, reject) => (fail = () => reject(TIMED_OUT))) } });
    await end(s);
    await settle();
    const after = s.calls.length;
    fail();
    await settle();
    expect(s.calls.slice(after)).toEqual([]);
    expect(s.shell.getState().onlineError).toBeNull();
  });

  describe("nothing of one server shows while another is the watched one", () => {
    const ann = { steamId: '1', name: 'Ann', ping: 1, address: '', connectedSeconds: 1, health: 50 };
    const mainBan = { steamId: '2', name: 'Bo', reason: 'main', expires: null };
    const otherBan = { steamId: '3', name: 'Cy', reason: 'other', expires: null };
    // Main's lists and figures are in: Ann online, Ann and Bo seen, Bo banned.
    const mainRead = () =>
      connected({ answers: { players_refresh: [ann], players_known: [row('1', 100), row('2', 50)], bans_list: [mainBan] } });
    const hang = () => new Promise(() => undefined);
    const nothing = { online: [], onlineLoaded: false, known: [], knownRead: false, bans: null, bansError: null, serverInfo: null, liveSamples: [] };
    const mains = { known: [row('1', 100), row('2', 50)], knownRead: true, bans: [mainBan] };

    it.each([
      {
        name: 'a connect to another server under way',
        move: async (s: ReturnType<typeof setup>) => {
          s.answers.profile_connect = hang;
          void s.shell.connect(other, 'pw');
        },
        want: nothing,
      },
      {
        name: 'a connect to another server that failed',
        move: async (s: ReturnType<typeof setup>) => {
          s.answers.profile_connect = new Error('Could not connect: timed out waiting for the server.');
          await s.shell.connect(other, 'pw');
        },
        want: nothing,
      },
      {
        name: 'going back from another server, while that connect runs',
        move: async (s: ReturnType<typeof setup>) => {
          s.answers.players_known = [row('3', 70)];
          s.answers.bans_list = [otherBan];
          await s.shell.connect(other, 'pw');
          await settle();
          expect(s.shell.getState()).toMatchObject({ knownRead: true, bans: [otherBan] });
          s.answers.profile_connect = hang;
          void s.shell.connect(main, null);
        },
        want: nothing,
      },
      // The lists are still the watched server's own: the Offline tab keeps them.
      { name: "the server's connection dropped", move: async (s: ReturnType<typeof setup>) => s.emit('rcon://status', { state: 'disconnected', reason: 'Connection lost.' }), want: mains },
      { name: 'the user disconnected the server', move: (s: ReturnType<typeof setup>) => s.shell.disconnect(), want: mains },
    ])('$name', async ({ move, want }) => {
      const s = await mainRead();
      expect(s.shell.getState()).toMatchObject({ ...mains, onlineLoaded: true, serverInfo: { hostname: 'Main Rust' } });
      await move(s);
      await settle();
      expect(s.shell.getState()).toMatchObject(want);
    });

    it('drops a ban list of the server before that comes while another one connects', async () => {
      const s = await mainRead();
      let answerBans!: (value: unknown) => void;
      s.answers.bans_list = () => new Promise((resolve) => (answerBans = resolve));
      void s.shell.loadBans();
      s.answers.profile_connect = hang;
      void s.shell.connect(other, 'pw');
      answerBans([mainBan]);
      await settle();
      expect(s.shell.getState()).toMatchObject({ conn: 'connecting', bans: null });
    });
  });

  it('give opens the Give items page with the player', () => {
    const s = setup();
    s.shell.giveTo('7', 'Ann');
    expect(s.shell.getState()).toMatchObject({ page: 'give', givePreselect: { steamId: '7', name: 'Ann' } });
  });
});
