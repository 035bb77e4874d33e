import { describe, expect, it } from 'vitest';
import {
  actionOutcome,
  hookTimeText,
  latestCell,
  parsePlugins,
  parseUpdates,
  pluginRowKeys,
  pluginsMessage,
  pluginTabs,
  updateQueries,
  updatesSummary,
  visiblePlugins,
  type Plugin,
  type PluginUpdate,
} from './plugins';

const plugin = (p: Partial<Plugin> & { name: string }): Plugin => ({
  title: p.name,
  version: '1.0.0',
  author: 'Someone',
  hookTime: null,
  memory: null,
  status: 'loaded',
  error: null,
  ...p,
});

const radar = plugin({ name: 'AdminRadar', title: 'Admin Radar', version: '5.1.5', author: 'Some Author' });
const chat = plugin({ name: 'BetterChat', title: 'Better Chat', author: 'LaserHydra' });
const kits = plugin({ name: 'Kits', version: '', status: 'unloaded', author: 'k1lly0u' });
const broken = plugin({ name: 'Broken', status: 'failed', error: 'Error while compiling' });
const all = [radar, chat, kits, broken];

const update = (name: string, u: Partial<PluginUpdate> = {}): PluginUpdate => ({
  name,
  source: 'umod',
  latest: '9.9.9',
  url: `https://umod.org/plugins/${name}`,
  updateAvailable: true,
  failed: false,
  ...u,
});

describe('plugin list answer', () => {
  it('reads the program records and skips what it cannot use', () => {
    const plugins = parsePlugins([
      { name: 'A', title: 'Alpha', version: '1', author: 'x', hookTime: 0.5, memory: '1 MB', status: 'loaded', error: null },
      { name: 'B', title: '', version: '', author: '', hookTime: null, memory: null, status: 'weird', error: 'e' },
      { title: 'no name' },
      null,
      'text',
    ]);
    expect(plugins).toEqual([
      { name: 'A', title: 'Alpha', version: '1', author: 'x', hookTime: 0.5, memory: '1 MB', status: 'loaded', error: null },
      { name: 'B', title: 'B', version: '', author: '', hookTime: null, memory: null, status: 'unloaded', error: 'e' },
    ]);
    expect(parsePlugins({ not: 'a list' })).toEqual([]);
  });
});

describe('row keys', () => {
  it.each([
    { name: 'plain names', names: ['A', 'B'], want: ['0:A', '0:B'] },
    { name: 'a name listed twice', names: ['A', 'B', 'A'], want: ['0:A', '0:B', '1:A'] },
    { name: 'a name three times', names: ['A', 'A', 'A'], want: ['0:A', '1:A', '2:A'] },
    { name: 'names that look like keys', names: ['A', 'A', '1:A', '0:1:A'], want: ['0:A', '1:A', '0:1:A', '0:0:1:A'] },
    { name: 'a file and a plugin of one stem stay apart', names: ['Broken.cs', 'Broken'], want: ['0:Broken.cs', '0:Broken'] },
    { name: 'nothing', names: [], want: [] },
  ])('$name', ({ names, want }) => {
    const keys = pluginRowKeys(names.map((name) => ({ name })));
    expect(keys).toEqual(want);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it('keeps every key unique in a long list full of repeats', () => {
    const names = Array.from({ length: 500 }, (_, i) => ({ name: i % 3 === 0 ? 'Same' : i % 3 === 1 ? `${i % 7}:Same` : `P${i % 50}` }));
    expect(new Set(pluginRowKeys(names)).size).toBe(500);
  });
});

describe('hook time', () => {
  it.each([
    ['no figure', null, '', false],
    ['0.0042 s', 0.0042, '4 ms', false],
    ['zero', 0, '0 ms', false],
    ['just under 1 s', 0.25, '250 ms', false],
    ['1 s', 1, '1.00 s', false],
    ['5 s is not slow yet', 5, '5.00 s', false],
    ['7.5 s', 7.5, '7.50 s', true],
  ])('%s', (_name, seconds, text, slow) => {
    expect(hookTimeText(seconds)).toEqual({ text, slow });
  });
});

describe('tabs and search', () => {
  it('counts each tab and marks failures and updates', () => {
    expect(pluginTabs(all, null)).toEqual([
      { id: 'all', label: 'All', count: 4, alert: false },
      { id: 'loaded', label: 'Loaded', count: 2, alert: false },
      { id: 'off', label: 'Not loaded', count: 2, alert: true },
    ]);
    const noneFailed = pluginTabs([radar, kits], new Map([['AdminRadar', update('AdminRadar', { updateAvailable: false })]]));
    expect(noneFailed.map((t) => [t.id, t.count, t.alert])).toEqual([
      ['all', 2, false],
      ['loaded', 1, false],
      ['off', 1, false],
      ['updates', 0, false],
    ]);
    const oneUpdate = pluginTabs(all, new Map([['AdminRadar', update('AdminRadar')]]));
    expect(oneUpdate.at(-1)).toEqual({ id: 'updates', label: 'Updates', count: 1, alert: true });
  });

  it.each([
    ['all, no search', 'all', '', ['AdminRadar', 'BetterChat', 'Kits', 'Broken']],
    ['loaded', 'loaded', '', ['AdminRadar', 'BetterChat']],
    ['not loaded takes unloaded and failed', 'off', '', ['Kits', 'Broken']],
    ['updates', 'updates', '', ['BetterChat']],
    ['title, lower-cased and trimmed', 'all', '  ADMIN ', ['AdminRadar']],
    ['name', 'all', 'betterchat', ['BetterChat']],
    ['author', 'all', 'hydra', ['BetterChat']],
    ['tab and search together', 'loaded', 'k1ll', []],
  ] as const)('%s', (_name, tab, search, names) => {
    const updates = new Map([
      ['BetterChat', update('BetterChat')],
      ['AdminRadar', update('AdminRadar', { updateAvailable: false })],
    ]);
    expect(visiblePlugins(all, tab, search, updates).map((p) => p.name)).toEqual(names);
  });
});

describe('update check', () => {
  it('asks only about plugins whose version is known', () => {
    expect(updateQueries(all)).toEqual([
      { name: 'AdminRadar', title: 'Admin Radar', version: '5.1.5' },
      { name: 'BetterChat', title: 'Better Chat', version: '1.0.0' },
      { name: 'Broken', title: 'Broken', version: '1.0.0' },
    ]);
  });

  it.each([
    [0, 0, 'All plugins are up to date'],
    [1, 0, '1 plugin update available'],
    [3, 0, '3 plugin updates available'],
    [0, 1, "Couldn't check 1 plugin: uMod or Codefling did not answer. Try again later."],
    [0, 2, "Couldn't check 2 plugins: uMod or Codefling did not answer. Try again later."],
    [1, 1, "1 plugin update available. Couldn't check 1 plugin: uMod or Codefling did not answer. Try again later."],
    [2, 3, "2 plugin updates available. Couldn't check 3 plugins: uMod or Codefling did not answer. Try again later."],
  ])('%i updates, %i lookups failed', (n, failed, text) => {
    const results = [
      ...Array.from({ length: n }, (_, i) => update(`P${i}`)),
      update('Old', { updateAvailable: false }),
      update('Nowhere', { source: null, latest: null, url: null, updateAvailable: false }),
      ...Array.from({ length: failed }, (_, i) =>
        update(`F${i}`, { source: null, latest: null, url: null, updateAvailable: false, failed: true }),
      ),
    ];
    expect(updatesSummary(results)).toEqual({ text, available: n, failed });
  });

  it('reads whether a lookup failed', () => {
    const parsed = parseUpdates([
      { name: 'A', source: null, latest: null, url: null, updateAvailable: false, failed: true },
      { name: 'B', source: null, latest: null, url: null, updateAvailable: false, failed: false },
      { name: 'C', source: null, latest: null, url: null, updateAvailable: false },
    ]);
    expect(parsed.map((u) => u.failed)).toEqual([true, false, false]);
  });

  it.each([
    ['no result', undefined, { kind: 'unknown' }],
    ['nothing found', update('A', { source: null, latest: null, url: null, updateAvailable: false }), { kind: 'unknown' }],
    [
      'the lookup failed',
      update('A', { source: null, latest: null, url: null, updateAvailable: false, failed: true }),
      { kind: 'failed' },
    ],
    ['a source without a version', update('A', { latest: null }), { kind: 'unknown' }],
    ['newer on uMod', update('A'), { kind: 'update', source: 'uMod', latest: '9.9.9', url: 'https://umod.org/plugins/A' }],
    [
      'current on Codefling',
      update('A', { source: 'codefling', latest: '1.0', url: null, updateAvailable: false }),
      { kind: 'current', source: 'Codefling', latest: '1.0', url: null },
    ],
    ['another site keeps its name', update('A', { source: 'lone.design' }), { kind: 'update', source: 'lone.design', latest: '9.9.9', url: 'https://umod.org/plugins/A' }],
  ])('latest cell: %s', (_name, u, cell) => {
    expect(latestCell(u)).toEqual(cell);
  });
});

describe('action outcome', () => {
  const failed = (error: string | null) => [plugin({ name: 'AdminRadar', status: 'failed', error })];
  it.each([
    ['all plugins', '*', 'reload', 'all plugins', [radar], { text: 'Reloaded all plugins', error: false }],
    ['reloaded', 'AdminRadar', 'reload', 'Admin Radar', [radar], { text: 'Reloaded Admin Radar', error: false }],
    ['loaded', 'Kits', 'load', 'Kits', [plugin({ name: 'Kits' })], { text: 'Loaded Kits', error: false }],
    [
      'reload that then fails to compile',
      'AdminRadar',
      'reload',
      'Admin Radar',
      failed('CS1002: ; expected'),
      { text: 'Admin Radar failed: CS1002: ; expected', error: true },
    ],
    [
      "reload that fails on Oxide, which lists the plugin by its file name then",
      'AdminRadar',
      'reload',
      'Admin Radar',
      [plugin({ name: 'AdminRadar.cs', status: 'failed', error: 'AdminRadar.cs(3,1): error' }), chat],
      { text: 'Admin Radar failed: AdminRadar.cs(3,1): error', error: true },
    ],
    ['load of a file that still fails', 'Broken.cs', 'load', 'Broken.cs', [plugin({ name: 'Broken.cs', status: 'failed', error: 'e' })], { text: 'Broken.cs failed: e', error: true }],
    ['load of a file that now compiles', 'Broken.cs', 'load', 'Broken.cs', [plugin({ name: 'Broken' })], { text: 'Loaded Broken.cs', error: false }],
    ['load that fails without a text', 'AdminRadar', 'load', 'Admin Radar', failed(null), { text: 'Admin Radar failed: see the console', error: true }],
    ['unload of a plugin shown as failed', 'AdminRadar', 'unload', 'Admin Radar', failed('x'), { text: 'Unloaded Admin Radar', error: false }],
    ['gone from the list', 'AdminRadar', 'unload', 'Admin Radar', [], { text: 'Unloaded Admin Radar', error: false }],
    ['the list could not be read', 'AdminRadar', 'reload', 'Admin Radar', null, { text: 'Reloaded Admin Radar', error: false }],
  ] as const)('%s', (_name, name, action, shown, list, outcome) => {
    expect(actionOutcome(name, action, shown, list)).toEqual(outcome);
  });
});

describe('action outcome judged by the list after it', () => {
  // Vanish as the list shows it after the action; "gone" is a list without it.
  const after = {
    loaded: [plugin({ name: 'Vanish' }), chat],
    unloaded: [plugin({ name: 'Vanish', status: 'unloaded' }), chat],
    failed: [plugin({ name: 'Vanish', status: 'failed', error: 'CS0246: type not found' }), chat],
    gone: [chat],
  } as const;
  const cases: [string, keyof typeof after, { text: string; error: boolean }][] = [
    ['unload', 'loaded', { text: 'Vanish is still loaded', error: true }],
    ['unload', 'unloaded', { text: 'Unloaded Vanish', error: false }],
    ['unload', 'failed', { text: 'Unloaded Vanish', error: false }],
    ['unload', 'gone', { text: 'Unloaded Vanish', error: false }],
    ['load', 'loaded', { text: 'Loaded Vanish', error: false }],
    ['load', 'unloaded', { text: 'Vanish is not loaded', error: true }],
    ['load', 'failed', { text: 'Vanish failed: CS0246: type not found', error: true }],
    ['load', 'gone', { text: 'Vanish is not loaded', error: true }],
    ['reload', 'loaded', { text: 'Reloaded Vanish', error: false }],
    ['reload', 'unloaded', { text: 'Vanish is not loaded', error: true }],
    ['reload', 'failed', { text: 'Vanish failed: CS0246: type not found', error: true }],
    ['reload', 'gone', { text: 'Vanish is not loaded', error: true }],
  ];
  const replies: [string, unknown, string][] = [
    ['no reply', undefined, ''],
    ['an empty reply', '', ''],
    ['a blank reply', ' \n ', ''],
    ['a reply', 'Plugin Vanish is not loaded (server refused)', ' · Server: Plugin Vanish is not loaded (server refused)'],
    ['a reply over lines', 'Unloaded plugin Vanish\n  v1.0.0 ', ' · Server: Unloaded plugin Vanish v1.0.0'],
  ];
  for (const [action, state, outcome] of cases) {
    it.each(replies)(`${action} when ${state}, %s`, (_label, reply, said) => {
      expect(actionOutcome('Vanish', action as 'load' | 'unload' | 'reload', 'Vanish', after[state], reply)).toEqual({
        text: outcome.text + said,
        error: outcome.error,
      });
    });
  }

  it.each([
    ['all plugins', '*', 'reload', [chat], { text: 'Reloaded all plugins · Server: Reloaded 2 plugins', error: false }],
    ['the list could not be read', 'Vanish', 'unload', null, { text: 'Unloaded Vanish · Server: Reloaded 2 plugins', error: false }],
  ] as const)('the reply follows %s too', (_label, name, action, list, outcome) => {
    expect(actionOutcome(name, action, name === '*' ? 'all plugins' : 'Vanish', list, 'Reloaded 2 plugins')).toEqual(outcome);
  });
});

describe('page message', () => {
  const base = { connected: true, pluginFramework: true, error: null, plugins: all, shown: 4, tab: 'all', search: '' } as const;
  it.each([
    ['not connected comes first', { connected: false, pluginFramework: false, error: 'x' }, 'Connect to a server to manage its plugins.'],
    ['vanilla', { pluginFramework: false }, "This server doesn't run Oxide or Carbon, so it has no plugins."],
    ['the list failed', { error: 'The server did not respond in time.' }, 'The server did not respond in time.'],
    ['not loaded yet', { plugins: null }, 'Loading plugins…'],
    ['empty list', { plugins: [] }, 'No plugins installed.'],
    ['nothing on Updates', { shown: 0, tab: 'updates' }, 'Everything is up to date.'],
    ['nothing on Updates, every lookup answered', { shown: 0, tab: 'updates', failedChecks: 0 }, 'Everything is up to date.'],
    [
      'nothing on Updates when a lookup failed',
      { shown: 0, tab: 'updates', failedChecks: 1 },
      "Couldn't check 1 plugin: uMod or Codefling did not answer. Try again later.",
    ],
    ['a failed lookup with a search', { shown: 0, tab: 'updates', search: 'x', failedChecks: 2 }, 'No plugins match.'],
    ['nothing on Updates with a search', { shown: 0, tab: 'updates', search: 'x' }, 'No plugins match.'],
    ['nothing passes the search', { shown: 0, search: 'zzz' }, 'No plugins match.'],
    ['rows to show', {}, null],
  ] as const)('%s', (_name, patch, message) => {
    expect(pluginsMessage({ ...base, ...patch })).toBe(message);
  });
});
