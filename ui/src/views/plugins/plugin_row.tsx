// One plugin in the Plugins table: its names and figures, status, latest version and actions.
import { memo } from 'react';
import {
  STATUS_LABELS,
  hookTimeText,
  latestCell,
  type Plugin,
  type PluginActionKind,
  type PluginUpdate,
} from '../../lib/plugins';
import { offersActions, rowBusy } from './plugins_model';
import { Drawn } from '../../app/drawn';

interface Props {
  /** The row's key, unique within the list: a list may name a plugin twice. */
  rowKey: string;
  plugin: Plugin;
  busy: ReadonlyMap<string, PluginActionKind>;
  /** Connected to a server with a plugin framework. */
  usable: boolean;
  /** Null before any check (no "Latest" column); undefined when the check found nothing for it. */
  update: PluginUpdate | null | undefined;
  confirmUnload: boolean;
  onAct(name: string, action: PluginActionKind, shownName: string): void;
  onAskUnload(rowKey: string | null): void;
  onOpen(url: string): void;
}

export const PluginRow = memo(function PluginRow({ rowKey, plugin: p, busy, usable, update, confirmUnload, onAct, onAskUnload, onOpen }: Props) {
  const hook = hookTimeText(p.hookTime);
  const held = !usable || rowBusy(busy, p.name);
  const running = busy.get(p.name);
  const button = (action: PluginActionKind, label: string, className = 'button') => (
    <button
      type="button"
      className={className}
      disabled={held}
      data-testid={`plugin-${action}`}
      onClick={() => (action === 'unload' ? onAskUnload(rowKey) : onAct(p.name, action, p.title))}
    >
      {running === action ? 'Working…' : label}
    </button>
  );
  return (
    <tr className={p.status === 'loaded' ? '' : 'plugin-off'} data-testid="plugin-row" data-name={p.name} data-status={p.status}>
      <td className="plugin-names">
        <div title={p.version !== '' ? `${p.title} v${p.version}` : p.title}>
          <span className="plugin-title">
            <Drawn text={p.title} />
          </span>
          {p.version !== '' && (
            <span className="plugin-version muted">
              {' '}
              <Drawn text={`v${p.version}`} />
            </span>
          )}
        </div>
        {p.title !== p.name && (
          <div className="plugin-file mono muted" title={`${p.name}.cs`}>
            <Drawn text={`${p.name}.cs`} />
          </div>
        )}
        {p.error && (
          <div className="plugin-error" title={p.error} data-testid="plugin-error">
            <Drawn text={p.error} />
          </div>
        )}
      </td>
      <td className="plugin-author">
        <div title={p.author}>
          <Drawn text={p.author} />
        </div>
      </td>
      <td className={hook.slow ? 'plugin-slow' : ''} data-testid="plugin-hook-time">
        {hook.text}
      </td>
      <td className="plugin-memory" title={p.memory ?? undefined}>
        <Drawn text={p.memory ?? ''} />
      </td>
      <td>
        <span className={`plugin-status plugin-status-${p.status}`}>{STATUS_LABELS[p.status]}</span>
      </td>
      {update !== null && (
        <td data-testid="plugin-latest">
          <LatestCell update={update} onOpen={onOpen} />
        </td>
      )}
      <td className="plugin-actions">
        {confirmUnload ? (
          <span className="inline-confirm">
            <span>Unload {p.title}?</span>
            <button
              type="button"
              className="button button-danger"
              disabled={held}
              data-testid="plugin-unload-confirm"
              onClick={() => onAct(p.name, 'unload', p.title)}
            >
              Unload
            </button>
            <button type="button" className="button" data-testid="plugin-unload-cancel" onClick={() => onAskUnload(null)}>
              Cancel
            </button>
          </span>
        ) : !offersActions(p.name) ? null : p.status === 'loaded' ? (
          <>
            {button('reload', 'Reload')}
            {button('unload', 'Unload', 'button button-quiet')}
          </>
        ) : (
          button('load', 'Load')
        )}
      </td>
    </tr>
  );
});

function LatestCell({ update, onOpen }: { update: PluginUpdate | undefined; onOpen(url: string): void }) {
  const cell = latestCell(update);
  if (cell.kind === 'failed') {
    return (
      <span className="muted" title="uMod and Codefling could not be reached." data-testid="plugin-check-failed">
        Couldn't check
      </span>
    );
  }
  if (cell.kind === 'unknown') {
    return (
      <span className="muted" title="Not found on uMod or Codefling">
        Unknown
      </span>
    );
  }
  const open = () => {
    if (cell.url) onOpen(cell.url);
  };
  const title = `Open on ${cell.source}`;
  return cell.kind === 'update' ? (
    <button type="button" className="button plugin-update" title={title} data-testid="plugin-update-link" onClick={open}>
      <span className="plugin-latest-version" title={`v${cell.latest}`}>
        <Drawn text={`v${cell.latest}`} />
      </span>{' '}
      on {cell.source}
    </button>
  ) : (
    <button type="button" className="link-button plugin-current" title={title} onClick={open}>
      Up to date
    </button>
  );
}
