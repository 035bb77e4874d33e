// The Plugins page's state and its commands: loading the list, actions with their re-list, the update check.
import { errorText } from '../../lib/format';
import {
  ALL_PLUGINS,
  actionFailure,
  actionName,
  actionOutcome,
  parsePlugins,
  parseUpdates,
  updateQueries,
  updatesSummary,
  type Plugin,
  type PluginActionKind,
  type PluginTab,
  type PluginUpdate,
  type UpdateMap,
} from '../../lib/plugins';
import { ViewStore } from '../view_store';

export interface PluginsState {
  /** Null until the first list of the watched server arrives. */
  plugins: Plugin[] | null;
  error: string | null;
  loading: boolean;
  /** Names with an action under way, with that action ("*" for all plugins). */
  busy: ReadonlyMap<string, PluginActionKind>;
  tab: PluginTab;
  search: string;
  confirmReloadAll: boolean;
  /** The row (by its key) whose unload waits for its confirmation. */
  confirmUnload: string | null;
  checking: boolean;
  updates: UpdateMap;
}

/** What the page's shell state says about loading. */
export interface PluginsContext {
  connected: boolean;
  shown: boolean;
  /** The watched server runs Oxide or Carbon. */
  pluginFramework: boolean;
  /** The saved server connected to, or null. */
  serverId: number | null;
}

export interface PluginsDeps {
  call(command: string, args?: Record<string, unknown>): Promise<unknown>;
  showResult(text: string, isError: boolean): void;
  setTimeout(fn: () => void, ms: number): unknown;
}

/** The wait between an action and the list that shows its effect: the frameworks act asynchronously. */
export const RELIST_DELAY_MS = 1500;

const EMPTY_BUSY: ReadonlyMap<string, PluginActionKind> = new Map();

const initial: PluginsState = {
  plugins: null,
  error: null,
  loading: false,
  busy: EMPTY_BUSY,
  tab: 'all',
  search: '',
  confirmReloadAll: false,
  confirmUnload: null,
  checking: false,
  updates: null,
};

export class PluginsModel extends ViewStore<PluginsState> {
  private ctx: PluginsContext = { connected: false, shown: false, pluginFramework: false, serverId: null };
  /** Bumped whenever the list is cleared: answers of an older generation belong to another server. */
  private generation = 0;
  private loadSeq = 0;

  constructor(private readonly deps: PluginsDeps) {
    super(initial);
  }

  /** Follows the shell: clears on leaving the server, loads each time the page becomes ready for it. */
  sync(next: PluginsContext): void {
    const prev = this.ctx;
    this.ctx = next;
    if ((prev.connected && !next.connected) || prev.serverId !== next.serverId) this.clear();
    const ready = (c: PluginsContext) => c.connected && c.shown && c.pluginFramework;
    // A new server is a new list even when the page stayed ready throughout.
    if (ready(next) && (!ready(prev) || prev.serverId !== next.serverId)) void this.load();
  }

  /** Reads the list; resolves with it, or with null when the reading failed or no longer counts. */
  async load(): Promise<Plugin[] | null> {
    const generation = this.generation;
    const seq = ++this.loadSeq;
    this.set({ loading: true });
    let plugins: Plugin[] | null = null;
    let error: string | null = null;
    try {
      plugins = parsePlugins(await this.deps.call('plugins_list'));
    } catch (e) {
      error = errorText(e);
    }
    if (generation !== this.generation) return null;
    // An older reading that ends after a newer one began is not shown.
    if (seq === this.loadSeq) {
      this.set(plugins ? { plugins, error: null, loading: false } : { error, loading: false });
    }
    return plugins;
  }

  /**
   * Loads, unloads or reloads one plugin (or reloads all with "*"), then reads the list again.
   * `name` is the plugin's name in the list, which the busy marks and the outcome go by.
   */
  async act(name: string, action: PluginActionKind, shownName: string): Promise<void> {
    // Every plugin at once only by its own name, never through a row that happens to read "*".
    if (name !== ALL_PLUGINS && !offersActions(name)) return;
    const generation = this.generation;
    this.setBusy(name, action);
    try {
      let reply: unknown;
      try {
        reply = await this.deps.call('plugin_action', { name: actionName(name), action });
      } catch (e) {
        if (generation === this.generation) this.deps.showResult(actionFailure(action, shownName, errorText(e)), true);
        return;
      }
      await new Promise<void>((resolve) => this.deps.setTimeout(resolve, RELIST_DELAY_MS));
      // The server changed meanwhile: the action was done, but the list now is another server's.
      const list = generation === this.generation ? await this.load() : null;
      const outcome = actionOutcome(name, action, shownName, list, reply);
      this.deps.showResult(outcome.text, outcome.error);
    } finally {
      if (generation === this.generation) this.setBusy(name, null);
    }
  }

  /** Looks up the latest versions of the plugins whose version is known. */
  async checkUpdates(): Promise<void> {
    const plugins = updateQueries(this.state.plugins ?? []);
    if (plugins.length === 0 || this.state.checking) return;
    const generation = this.generation;
    this.set({ checking: true });
    try {
      const results = parseUpdates(await this.deps.call('plugin_updates', { plugins }));
      if (generation !== this.generation) return;
      const updates = new Map<string, PluginUpdate>(results.map((u) => [u.name, u]));
      const summary = updatesSummary(results);
      this.set(summary.available > 0 ? { updates, tab: 'updates' } : { updates });
      // Plugins that could not be checked are not reported as up to date.
      this.deps.showResult(summary.text, summary.failed > 0);
    } catch (e) {
      if (generation === this.generation) this.deps.showResult(`Could not check for updates: ${errorText(e)}`, true);
    } finally {
      if (generation === this.generation) this.set({ checking: false });
    }
  }

  setTab(tab: PluginTab): void {
    this.set({ tab });
  }

  setSearch(search: string): void {
    this.set({ search });
  }

  askReloadAll(open: boolean): void {
    this.set({ confirmReloadAll: open });
  }

  askUnload(rowKey: string | null): void {
    this.set({ confirmUnload: rowKey });
  }

  /** The list, its error and the update results go; they belonged to the server that was left. */
  private clear(): void {
    this.generation++;
    const tab = this.state.tab === 'updates' ? 'all' : this.state.tab;
    this.set({
      plugins: null,
      error: null,
      loading: false,
      busy: EMPTY_BUSY,
      tab,
      confirmReloadAll: false,
      confirmUnload: null,
      checking: false,
      updates: null,
    });
  }

  private setBusy(name: string, action: PluginActionKind | null): void {
    const busy = new Map(this.state.busy);
    if (action) busy.set(name, action);
    else busy.delete(name);
    this.set({ busy });
  }
}

/**
 * Whether a row offers actions. A row whose command name would be "*" (Oxide's entry for a file
 * named "*.cs") offers none: its Reload would reload every plugin.
 */
export function offersActions(name: string): boolean {
  return actionName(name) !== ALL_PLUGINS;
}

/** Whether a row's buttons are held: an action on this plugin or on all plugins is under way. */
export function rowBusy(busy: ReadonlyMap<string, PluginActionKind>, name: string): boolean {
  return busy.has(name) || busy.has(ALL_PLUGINS);
}
