// The Plugins page: toolbar, tabs and search, and the table of the watched server's plugins.
import { memo, useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { RefreshIcon } from '../../app/icons';
import { SearchField, Segmented } from '../../app/segmented';
import { useShell, useShellController } from '../../app/shell_context';
import type { ShellState } from '../../app/shell_state';
import {
  ALL_PLUGINS,
  failedLookups,
  pluginRowKeys,
  pluginsMessage,
  pluginTabs,
  visiblePlugins,
  type Plugin,
  type PluginActionKind,
} from '../../lib/plugins';
import { useOfflineText } from '../use_offline_text';
import { PluginRow } from './plugin_row';
import { PluginsModel } from './plugins_model';
import { Drawn } from '../../app/drawn';

const NO_PLUGINS: readonly Plugin[] = [];

const selectConnected = (s: ShellState) => s.conn === 'connected';
const selectPluginFramework = (s: ShellState) => s.framework !== null && s.framework.kind !== 'vanilla';
const selectServerId = (s: ShellState) => s.activeProfile?.id ?? null;

export const PluginsView = memo(function PluginsView({ active }: { active: boolean }) {
  const shell = useShellController();
  const connected = useShell(selectConnected);
  const pluginFramework = useShell(selectPluginFramework);
  const serverId = useShell(selectServerId);
  const [model] = useState(
    () =>
      new PluginsModel({
        call: (command, args) => shell.call(command, args),
        showResult: (text, isError) => shell.showResult(text, isError),
        setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      }),
  );
  const state = useSyncExternalStore(model.subscribe, model.getState);
  useEffect(() => model.sync({ connected, shown: active, pluginFramework, serverId }), [model, connected, active, pluginFramework, serverId]);

  const { plugins, error, loading, busy, tab, search, checking, updates } = state;
  const usable = connected && pluginFramework;
  const list = plugins ?? NO_PLUGINS;
  const tabs = useMemo(() => pluginTabs(list, updates), [list, updates]);
  const shown = useMemo(() => visiblePlugins(list, tab, search, updates), [list, tab, search, updates]);
  // Keys over the whole list, so a row keeps its key (and an open Unload question stays on it)
  // whichever tab or search hides the rows before it.
  const keyOf = useMemo(() => {
    const keys = pluginRowKeys(list);
    return new Map(list.map((p, i) => [p, keys[i]!]));
  }, [list]);
  const failedChecks = useMemo(() => failedLookups(updates?.values() ?? null), [updates]);
  const pageMessage = pluginsMessage({ connected, pluginFramework, error, plugins, shown: shown.length, tab, search, failedChecks });
  // Not connected, that is the page's own idle text: the last connect's failure takes its place.
  const offline = useOfflineText(pageMessage ?? '');
  const message = connected ? pageMessage : offline;
  const listed = usable && error === null && list.length > 0;
  const reloadingAll = busy.has(ALL_PLUGINS);
  const act = useCallback(
    (name: string, action: PluginActionKind, shownName: string) => {
      model.askUnload(null);
      void model.act(name, action, shownName);
    },
    [model],
  );
  const askUnload = useCallback((rowKey: string | null) => model.askUnload(rowKey), [model]);
  const open = useCallback((url: string) => shell.openExternal(url), [shell]);

  return (
    <div className="plugins">
      <div className="plugins-toolbar">
        <button
          type="button"
          className={`icon-button${loading ? ' spinning' : ''}`}
          title="Refresh list"
          aria-label="Refresh plugin list"
          disabled={!usable || loading}
          data-testid="plugins-refresh"
          onClick={() => void model.load()}
        >
          <RefreshIcon size={18} />
        </button>
        <button
          type="button"
          className="button"
          title="Look up the latest versions on uMod and Codefling"
          disabled={!usable || checking || list.length === 0}
          data-testid="plugins-check"
          onClick={() => void model.checkUpdates()}
        >
          {checking ? 'Checking…' : 'Check for updates'}
        </button>
        {state.confirmReloadAll ? (
          <span className="inline-confirm" data-testid="plugins-reload-all-ask">
            <span>Reload every plugin?</span>
            <button
              type="button"
              className="button button-primary"
              data-testid="plugins-reload-all-confirm"
              onClick={() => {
                model.askReloadAll(false);
                void model.act(ALL_PLUGINS, 'reload', 'all plugins');
              }}
            >
              Reload all
            </button>
            <button type="button" className="button" data-testid="plugins-reload-all-cancel" onClick={() => model.askReloadAll(false)}>
              Cancel
            </button>
          </span>
        ) : (
          <button
            type="button"
            className="button"
            disabled={!usable || reloadingAll || list.length === 0}
            data-testid="plugins-reload-all"
            onClick={() => model.askReloadAll(true)}
          >
            {reloadingAll ? 'Reloading…' : 'Reload all'}
          </button>
        )}
      </div>
      {listed && (
        <div className="plugins-filters">
          <Segmented
            items={tabs.map((t) => ({
              id: t.id,
              label: (
                <>
                  {t.label}
                  <span className={`tab-count${t.alert ? ' tab-count-alert' : ''}`}>{t.count}</span>
                </>
              ),
            }))}
            value={tab}
            onPick={(id) => model.setTab(id)}
            label="Show"
            testId="plugins-tab"
          />
          <SearchField value={search} placeholder="Search plugins or authors" testId="plugins-search" onChange={(v) => model.setSearch(v)} />
        </div>
      )}
      {message !== null ? (
        <p className={`plugins-message${error !== null && usable ? ' hint-error' : ''}`} data-testid="plugins-message">
          <Drawn text={message} />
        </p>
      ) : (
        <div className="plugins-table-wrap">
          <table className="plugins-table" data-testid="plugins-table">
            <thead>
              <tr>
                <th>Plugin</th>
                <th>Author</th>
                <th>Hook time</th>
                <th>Memory</th>
                <th>Status</th>
                {updates !== null && <th>Latest</th>}
                <th>
                  <span className="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {shown.map((p) => {
                const key = keyOf.get(p)!;
                return (
                  <PluginRow
                    key={key}
                    rowKey={key}
                    plugin={p}
                    busy={busy}
                    usable={usable}
                    update={updates === null ? null : (updates.get(p.name) ?? undefined)}
                    confirmUnload={state.confirmUnload === key}
                    onAct={act}
                    onAskUnload={askUnload}
                    onOpen={open}
                  />
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
});
