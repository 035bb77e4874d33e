// The Plugins page's rules: the records it reads, tabs and search, cell texts, outcomes and messages.
import { withServerReply } from './players';

export type PluginStatus = 'loaded' | 'unloaded' | 'failed';

/** One plugin as `plugins_list` gives it. */
export interface Plugin {
  name: string;
  title: string;
  /** May be empty (Oxide gives none for a plugin that is not loaded). */
  version: string;
  author: string;
  /** Seconds, or null when the framework gives none. */
  hookTime: number | null;
  memory: string | null;
  status: PluginStatus;
  error: string | null;
}

/** The latest version found for one plugin by `plugin_updates`. */
export interface PluginUpdate {
  name: string;
  source: string | null;
  latest: string | null;
  url: string | null;
  updateAvailable: boolean;
  /** The lookup could not ask uMod or Codefling, so "not found" is not known. */
  failed: boolean;
}

export type PluginTab = 'all' | 'loaded' | 'off' | 'updates';
export type PluginActionKind = 'load' | 'unload' | 'reload';

/** Update results by plugin name; null until a check has run. */
export type UpdateMap = ReadonlyMap<string, PluginUpdate> | null;

/** The name of an action on every plugin at once (only reload). */
export const ALL_PLUGINS = '*';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** The plugins of a `plugins_list` answer, in the program's order; entries without a name are skipped. */
export function parsePlugins(value: unknown): Plugin[] {
  if (!Array.isArray(value)) return [];
  const plugins: Plugin[] = [];
  for (const p of value as unknown[]) {
    if (!isObject(p) || typeof p.name !== 'string' || p.name === '') continue;
    const status: PluginStatus = p.status === 'loaded' || p.status === 'failed' ? p.status : 'unloaded';
    plugins.push({
      name: p.name,
      title: text(p.title) || p.name,
      version: text(p.version),
      author: text(p.author),
      hookTime: typeof p.hookTime === 'number' && Number.isFinite(p.hookTime) ? p.hookTime : null,
      memory: textOrNull(p.memory),
      status,
      error: textOrNull(p.error),
    });
  }
  return plugins;
}

/** The entries of a `plugin_updates` answer; entries without a name are skipped. */
export function parseUpdates(value: unknown): PluginUpdate[] {
  if (!Array.isArray(value)) return [];
  const updates: PluginUpdate[] = [];
  for (const u of value as unknown[]) {
    if (!isObject(u) || typeof u.name !== 'string') continue;
    updates.push({
      name: u.name,
      source: textOrNull(u.source),
      latest: textOrNull(u.latest),
      url: textOrNull(u.url),
      updateAvailable: u.updateAvailable === true,
      failed: u.failed === true,
    });
  }
  return updates;
}

/** The plugins that `plugin_updates` is asked about: those whose version is known. */
export function updateQueries(plugins: readonly Plugin[]): { name: string; title: string; version: string }[] {
  return plugins.filter((p) => p.version !== '').map(({ name, title, version }) => ({ name, title, version }));
}

/** What is said about plugins whose lookup failed. */
export function failedCheckText(failed: number): string {
  return `Couldn't check ${failed} plugin${failed === 1 ? '' : 's'}: uMod or Codefling did not answer. Try again later.`;
}

/** How many lookups of a check failed. */
export function failedLookups(updates: Iterable<PluginUpdate> | null): number {
  let failed = 0;
  for (const u of updates ?? []) if (u.failed) failed++;
  return failed;
}

/**
 * "5 plugin updates available" (or "1 plugin update available"), then what could not be checked;
 * the all-clear only when every lookup answered.
 */
export function updatesSummary(updates: readonly PluginUpdate[]): { text: string; available: number; failed: number } {
  const available = updates.filter((u) => u.updateAvailable).length;
  const failed = failedLookups(updates);
  const parts: string[] = [];
  if (available > 0) parts.push(`${available} plugin update${available === 1 ? '' : 's'} available`);
  if (failed > 0) parts.push(failedCheckText(failed));
  if (parts.length === 0) parts.push('All plugins are up to date');
  return { text: parts.join('. '), available, failed };
}

/** The hook-time cell: milliseconds below one second, else seconds with two decimals; slow above 5 s. */
export function hookTimeText(seconds: number | null): { text: string; slow: boolean } {
  if (seconds === null) return { text: '', slow: false };
  if (seconds < 1) return { text: `${Math.round(seconds * 1000)} ms`, slow: false };
  return { text: `${seconds.toFixed(2)} s`, slow: seconds > 5 };
}

export const STATUS_LABELS: Record<PluginStatus, string> = { loaded: 'Loaded', unloaded: 'Unloaded', failed: 'Error' };

function hasUpdate(updates: UpdateMap, name: string): boolean {
  return updates?.get(name)?.updateAvailable === true;
}

export function inTab(plugin: Plugin, tab: PluginTab, updates: UpdateMap): boolean {
  switch (tab) {
    case 'all':
      return true;
    case 'loaded':
      return plugin.status === 'loaded';
    case 'off':
      return plugin.status !== 'loaded';
    case 'updates':
      return hasUpdate(updates, plugin.name);
  }
}

/** Whether the title, name or author holds the search (both lower-cased; the search trimmed). */
export function matchesSearch(plugin: Plugin, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (needle === '') return true;
  return [plugin.title, plugin.name, plugin.author].some((field) => field.toLowerCase().includes(needle));
}

export interface TabInfo {
  id: PluginTab;
  label: string;
  count: number;
  alert: boolean;
}

/** The tabs with their counts; "Updates" only once a check has run. */
export function pluginTabs(plugins: readonly Plugin[], updates: UpdateMap): TabInfo[] {
  const count = (tab: PluginTab) => plugins.filter((p) => inTab(p, tab, updates)).length;
  const tabs: TabInfo[] = [
    { id: 'all', label: 'All', count: plugins.length, alert: false },
    { id: 'loaded', label: 'Loaded', count: count('loaded'), alert: false },
    { id: 'off', label: 'Not loaded', count: count('off'), alert: plugins.some((p) => p.status === 'failed') },
  ];
  if (updates !== null) {
    const n = count('updates');
    tabs.push({ id: 'updates', label: 'Updates', count: n, alert: n > 0 });
  }
  return tabs;
}

export function visiblePlugins(plugins: readonly Plugin[], tab: PluginTab, search: string, updates: UpdateMap): Plugin[] {
  return plugins.filter((p) => inTab(p, tab, updates) && matchesSearch(p, search));
}

/** How a source is named to the user. */
export function sourceLabel(source: string): string {
  if (source === 'umod') return 'uMod';
  if (source === 'codefling') return 'Codefling';
  return source;
}

export type LatestCell =
  | { kind: 'unknown' }
  | { kind: 'failed' }
  | { kind: 'update' | 'current'; source: string; latest: string; url: string | null };

/** What the "Latest" cell shows for a plugin after a check. */
export function latestCell(update: PluginUpdate | undefined): LatestCell {
  if (!update) return { kind: 'unknown' };
  if (!update.source || !update.latest) return { kind: update.failed ? 'failed' : 'unknown' };
  return {
    kind: update.updateAvailable ? 'update' : 'current',
    source: sourceLabel(update.source),
    latest: update.latest,
    url: update.url,
  };
}

/**
 * A key for each row of a list, unique within it: a list may name a plugin twice (Oxide lists a
 * file and a plugin of the same name), and rows sharing a key would be left behind in the table.
 * The first row of a name keeps the same key from one list to the next.
 */
export function pluginRowKeys(plugins: readonly { name: string }[]): string[] {
  const seen = new Map<string, number>();
  return plugins.map(({ name }) => {
    const n = seen.get(name) ?? 0;
    seen.set(name, n + 1);
    // The count comes first and holds no ":", so no name can make another row's key.
    return `${n}:${name}`;
  });
}

/**
 * The name an action command takes. Oxide lists a plugin that failed to compile by its file name
 * ("Broken.cs"), while its load and reload commands take the plugin's name without the suffix.
 */
export function actionName(name: string): string {
  return name.endsWith('.cs') && name.length > 3 ? name.slice(0, -3) : name;
}

const DONE: Record<PluginActionKind, string> = { reload: 'Reloaded', load: 'Loaded', unload: 'Unloaded' };

/**
 * The result of an action that the program carried out, judged by the list read after it: the
 * server may answer an action it did not do in plain words. `list` is that list, or null when
 * reading it failed (the action is then reported as done). `reply` is what the server answered;
 * when it said anything, its words follow the result.
 */
export function actionOutcome(
  name: string,
  action: PluginActionKind,
  shownName: string,
  list: readonly Plugin[] | null,
  reply?: unknown,
): { text: string; error: boolean } {
  const outcome = listedOutcome(name, action, shownName, list);
  return { text: withServerReply(outcome.text, reply), error: outcome.error };
}

function listedOutcome(name: string, action: PluginActionKind, shownName: string, list: readonly Plugin[] | null): { text: string; error: boolean } {
  if (name === ALL_PLUGINS) return { text: 'Reloaded all plugins', error: false };
  const done = { text: `${DONE[action]} ${shownName}`, error: false };
  if (list === null) return done;
  // Oxide lists a plugin that failed to compile by its file name and a loaded one without ".cs",
  // so a reload that breaks "AdminRadar" brings it back as "AdminRadar.cs" (and a fixed one the other way).
  const after = list.find((p) => p.name === name) ?? list.find((p) => actionName(p.name) === actionName(name));
  if (action === 'unload') {
    return after?.status === 'loaded' ? { text: `${shownName} is still loaded`, error: true } : done;
  }
  if (after?.status === 'failed') return { text: `${shownName} failed: ${after.error || 'see the console'}`, error: true };
  if (after?.status !== 'loaded') return { text: `${shownName} is not loaded`, error: true };
  return done;
}

/** The failure of the action command itself. */
export function actionFailure(action: PluginActionKind, shownName: string, error: string): string {
  return `Could not ${action} ${shownName}: ${error}`;
}

/** The page's message in place of (or below) the table, or null when rows are shown. */
export function pluginsMessage(s: {
  connected: boolean;
  pluginFramework: boolean;
  error: string | null;
  plugins: readonly Plugin[] | null;
  shown: number;
  tab: PluginTab;
  search: string;
  /** Lookups of the last update check that failed. */
  failedChecks?: number;
}): string | null {
  if (!s.connected) return 'Connect to a server to manage its plugins.';
  if (!s.pluginFramework) return "This server doesn't run Oxide or Carbon, so it has no plugins.";
  if (s.error !== null) return s.error;
  if (s.plugins === null) return 'Loading plugins…';
  if (s.plugins.length === 0) return 'No plugins installed.';
  if (s.shown === 0) {
    if (s.tab !== 'updates' || s.search.trim() !== '') return 'No plugins match.';
    const failed = s.failedChecks ?? 0;
    return failed > 0 ? failedCheckText(failed) : 'Everything is up to date.';
  }
  return null;
}
