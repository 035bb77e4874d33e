// The Plugins page's flows against scripted commands and manual timers.
import { describe, expect, it } from 'vitest';
import { manualTimers } from '../../test/manual_timers';
import { offersActions, PluginsModel, RELIST_DELAY_MS, type PluginsContext } from './plugins_model';

const settle = () => new Promise((r) => setTimeout(r, 0));

const row = (name: string, title: string, status: string, version = '1.0.0', error: string | null = null) => ({
  name,
  title,
  version,
  author: 'Someone',
  hookTime: 0.01,
  memory: '0.5 MB',
  status,
  error,
});

const oxideList = [row('AdminRadar', 'Admin Radar', 'loaded', '5.1.5'), row('Kits', 'Kits', 'unloaded', '')];

type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

function setup(answers: Record<string, Answer> = {}) {
  const timers = manualTimers();
  const script: Record<string, Answer> = { plugins_list: oxideList, plugin_action: 'ok', ...answers };
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const results: { text: string; error: boolean }[] = [];
  const model = new PluginsModel({
    call: async (command, args) => {
      calls.push([command, args]);
      const a = script[command];
      const value = typeof a === 'function' ? await (a as (args: unknown) => unknown)(args) : a;
      if (value instanceof Error) throw value.message;
      return value;
    },
    showResult: (text, error) => results.push({ text, error }),
    setTimeout: (fn, ms) => timers.setTimeout(fn, ms),
  });
  const named = (cmd: string) => calls.filter(([c]) => c === cmd);
  return { model, timers, calls, named, results, script };
}

const ready: PluginsContext = { connected: true, shown: true, pluginFramework: true, serverId: 1 };

/** A promise that the test settles. */
function gate<T>() {
  let open!: (value: T) => void;
  const promise = new Promise<T>((r) => (open = r));
  return { promise, open };
}

describe('loading', () => {
  it('loads each time connected, shown and a plugin framework all hold, and only then', async () => {
    const s = setup();
    const steps: [Partial<PluginsContext>, number][] = [
      [{ connected: true, shown: false, pluginFramework: true }, 0], // page not shown
      [{ connected: true, shown: true, pluginFramework: false }, 0], // vanilla, or not known yet
      [{ connected: true, shown: true, pluginFramework: true }, 1], // "rcon://framework" reports Oxide
      [{ connected: true, shown: true, pluginFramework: true }, 1], // nothing changed
      [{ connected: true, shown: false, pluginFramework: true }, 1], // another page
      [{ connected: true, shown: true, pluginFramework: true }, 2], // back again
      [{ connected: true, shown: true, pluginFramework: true, serverId: 2 }, 3], // another server
    ];
    for (const [ctx, loads] of steps) {
      s.model.sync({ ...ready, ...ctx });
      await settle();
      expect(s.named('plugins_list').length).toBe(loads);
    }
    expect(s.model.getState().plugins?.map((p) => p.name)).toEqual(['AdminRadar', 'Kits']);
  });

  it('keeps the error of a failed list until a list reads again', async () => {
    const s = setup({ plugins_list: new Error('The server did not respond in time.') });
    s.model.sync(ready);
    await settle();
    expect(s.model.getState()).toMatchObject({ error: 'The server did not respond in time.', loading: false, plugins: null });
    s.script.plugins_list = oxideList;
    await s.model.load();
    expect(s.model.getState()).toMatchObject({ error: null, loading: false });
  });

  it('drops the list, its error and the update results when the server is left or changes', async () => {
    const s = setup({ plugin_updates: [{ name: 'AdminRadar', source: 'umod', latest: '5.2.0', url: null, updateAvailable: true }] });
    s.model.sync(ready);
    await settle();
    await s.model.checkUpdates();
    expect(s.model.getState()).toMatchObject({ tab: 'updates' });
    expect(s.model.getState().updates?.size).toBe(1);

    s.model.sync({ ...ready, serverId: 2 });
    expect(s.model.getState()).toMatchObject({ updates: null, tab: 'all' });
    await settle();
    await s.model.checkUpdates();
    s.model.sync({ ...ready, connected: false, serverId: null });
    expect(s.model.getState()).toMatchObject({ plugins: null, error: null, updates: null });
  });

  it('shows no answer that arrives after the server changed', async () => {
    const s = setup();
    const first = gate<unknown>();
    const check = gate<unknown>();
    s.script.plugins_list = () => first.promise;
    s.model.sync(ready);
    await settle();
    s.script.plugins_list = [row('Other', 'Other', 'loaded')];
    s.model.sync({ ...ready, serverId: 2 });
    await settle();
    first.open(oxideList); // server 1's list, late
    await settle();
    expect(s.model.getState().plugins?.map((p) => p.name)).toEqual(['Other']);

    const late = gate<unknown>();
    s.script.plugins_list = () => late.promise;
    void s.model.load();
    s.model.sync({ ...ready, connected: false, serverId: null });
    late.open(oxideList);
    await settle();
    expect(s.model.getState().plugins).toBeNull();
    s.script.plugins_list = [row('Other', 'Other', 'loaded')];
    s.model.sync({ ...ready, serverId: 2 });
    await settle();

    s.script.plugin_updates = () => check.promise;
    const checking = s.model.checkUpdates();
    s.model.sync({ ...ready, connected: false, serverId: null });
    check.open([{ name: 'Other', source: 'umod', latest: '9.0', url: null, updateAvailable: true }]);
    await checking;
    expect(s.model.getState()).toMatchObject({ plugins: null, updates: null, checking: false });
    expect(s.results).toEqual([]);
  });
});

describe('actions', () => {
  async function acted(answers: Record<string, Answer>, name: string, action: 'load' | 'unload' | 'reload', shown: string) {
    const s = setup(answers);
    s.model.sync(ready);
    await settle();
    const done = s.model.act(name, action, shown);
    await settle();
    const busyDuringWait = s.model.getState().busy.get(name);
    const listsBeforeWait = s.named('plugins_list').length;
    s.timers.advance(RELIST_DELAY_MS - 1);
    await settle();
    expect(s.named('plugins_list').length).toBe(listsBeforeWait);
    s.timers.advance(1);
    await done;
    return { ...s, busyDuringWait, listsBeforeWait };
  }

  it('sends the action, waits 1.5 s, lists again and reports what the list shows', async () => {
    const relisted = [row('AdminRadar', 'Admin Radar', 'failed', '5.1.5', 'CS1002: ; expected')];
    let lists = 0;
    const s = await acted({ plugins_list: () => (lists++ === 0 ? oxideList : relisted) }, 'AdminRadar', 'reload', 'Admin Radar');
    expect(s.named('plugin_action')).toEqual([['plugin_action', { name: 'AdminRadar', action: 'reload' }]]);
    expect(s.busyDuringWait).toBe('reload');
    expect(s.named('plugins_list').length).toBe(2);
    expect(s.results).toEqual([{ text: 'Admin Radar failed: CS1002: ; expected · Server: ok', error: true }]);
    expect(s.model.getState().plugins?.[0]?.status).toBe('failed');
    expect(s.model.getState().busy.size).toBe(0);
  });

  it("loads a plugin that Oxide lists by its file name under the plugin's own name", async () => {
    const broken = [row('Broken.cs', 'Broken.cs', 'failed', '', 'Error while compiling: Broken.cs(12,4)')];
    const s = await acted({ plugins_list: broken, plugin_action: '' }, 'Broken.cs', 'load', 'Broken.cs');
    expect(s.busyDuringWait).toBe('load');
    expect(s.named('plugin_action')).toEqual([['plugin_action', { name: 'Broken', action: 'load' }]]);
    expect(s.results).toEqual([{ text: 'Broken.cs failed: Error while compiling: Broken.cs(12,4)', error: true }]);
  });

  it('reports an unload the server did not do as an error, with its words', async () => {
    const vanish = [row('Vanish', 'Vanish', 'loaded')];
    const s = await acted(
      { plugins_list: vanish, plugin_action: 'Plugin Vanish is not loaded (server refused)' },
      'Vanish',
      'unload',
      'Vanish',
    );
    expect(s.results).toEqual([{ text: 'Vanish is still loaded · Server: Plugin Vanish is not loaded (server refused)', error: true }]);
  });

  it('reports a failed action with its text and lists nothing after it', async () => {
    const s = setup({ plugin_action: new Error('Not connected to the server.') });
    s.model.sync(ready);
    await settle();
    await s.model.act('AdminRadar', 'unload', 'Admin Radar');
    expect(s.results).toEqual([{ text: 'Could not unload Admin Radar: Not connected to the server.', error: true }]);
    expect(s.named('plugins_list').length).toBe(1);
    expect(s.model.getState().busy.size).toBe(0);
  });

  it('reports a done action as done when the list after it fails, and shows that failure as the list error', async () => {
    let lists = 0;
    const s = await acted(
      { plugins_list: () => (lists++ === 0 ? oxideList : new Error('The server did not respond in time.')) },
      'Kits',
      'load',
      'Kits',
    );
    expect(s.results).toEqual([{ text: 'Loaded Kits · Server: ok', error: false }]);
    expect(s.model.getState().error).toBe('The server did not respond in time.');
  });

  it('reloads all plugins under "*", holding every row meanwhile', async () => {
    const s = await acted({ plugin_action: 'Reloaded 2 plugins' }, '*', 'reload', 'all plugins');
    expect(s.busyDuringWait).toBe('reload');
    expect(s.named('plugin_action')).toEqual([['plugin_action', { name: '*', action: 'reload' }]]);
    expect(s.results).toEqual([{ text: 'Reloaded all plugins · Server: Reloaded 2 plugins', error: false }]);
  });

  it.each([
    { name: '*.cs', offers: false },
    { name: '*', offers: false }, // the name of every plugin at once: only the toolbar acts by it
    { name: '**.cs', offers: true },
    { name: 'Kits', offers: true },
    { name: 'Broken.cs', offers: true },
  ])('a row named $name offers actions: $offers', async ({ name, offers }) => {
    expect(offersActions(name)).toBe(offers);
    if (offers || name === '*') return;
    // Even asked directly, such a row sends nothing: "*" would act on every plugin.
    const s = setup();
    s.model.sync(ready);
    await settle();
    for (const action of ['reload', 'load', 'unload'] as const) await s.model.act(name, action, name);
    expect(s.named('plugin_action')).toEqual([]);
    expect(s.results).toEqual([]);
    expect(s.model.getState().busy.size).toBe(0);
  });
});

describe('update check', () => {
  it('sends the versioned plugins, keeps the results by name and opens the Updates tab', async () => {
    const s = setup({
      plugin_updates: [
        { name: 'AdminRadar', source: 'umod', latest: '5.2.0', url: 'https://umod.org/plugins/admin-radar', updateAvailable: true },
      ],
    });
    s.model.sync(ready);
    await settle();
    await s.model.checkUpdates();
    expect(s.named('plugin_updates')).toEqual([
      ['plugin_updates', { plugins: [{ name: 'AdminRadar', title: 'Admin Radar', version: '5.1.5' }] }],
    ]);
    expect(s.results).toEqual([{ text: '1 plugin update available', error: false }]);
    expect(s.model.getState()).toMatchObject({ tab: 'updates', checking: false });
    expect(s.model.getState().updates?.get('AdminRadar')?.latest).toBe('5.2.0');
  });

  it('stays on its tab when everything is current, and reports a failure', async () => {
    const s = setup({ plugin_updates: [{ name: 'AdminRadar', source: 'umod', latest: '5.1.5', url: null, updateAvailable: false }] });
    s.model.sync(ready);
    await settle();
    s.model.setTab('loaded');
    await s.model.checkUpdates();
    expect(s.model.getState().tab).toBe('loaded');
    s.script.plugin_updates = new Error("Couldn't reach uMod or Codefling. Try again later.");
    await s.model.checkUpdates();
    expect(s.results).toEqual([
      { text: 'All plugins are up to date', error: false },
      { text: "Could not check for updates: Couldn't reach uMod or Codefling. Try again later.", error: true },
    ]);
  });

  it('reports plugins it could not check as a failure, never as up to date', async () => {
    const s = setup({
      plugins_list: [row('AdminRadar', 'Admin Radar', 'loaded', '5.1.5'), row('Kits', 'Kits', 'loaded', '1.0')],
      plugin_updates: [
        { name: 'AdminRadar', source: 'umod', latest: '5.1.5', url: null, updateAvailable: false, failed: false },
        { name: 'Kits', source: null, latest: null, url: null, updateAvailable: false, failed: true },
      ],
    });
    s.model.sync(ready);
    await settle();
    await s.model.checkUpdates();
    expect(s.results).toEqual([
      { text: "Couldn't check 1 plugin: uMod or Codefling did not answer. Try again later.", error: true },
    ]);
    expect(s.model.getState().updates?.get('Kits')?.failed).toBe(true);
  });

  it('sends and reports nothing when no plugin has a version', async () => {
    const s = setup({ plugins_list: [row('Kits', 'Kits', 'unloaded', '')] });
    s.model.sync(ready);
    await settle();
    await s.model.checkUpdates();
    expect(s.named('plugin_updates')).toEqual([]);
    expect(s.results).toEqual([]);
  });
});
