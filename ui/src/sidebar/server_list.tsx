// The saved servers: connect with one press (or after typing the password), edit, delete with a check.
import { useState } from 'react';
import { useShell, useShellController } from '../app/shell_context';
import type { ShellState } from '../app/shell_state';
import { errorText } from '../lib/format';
import type { Profile } from '../lib/types';
import { HintedInput } from '../app/hinted_input';
import { Avatar } from './avatar';
import { cardFigure, type WatchedServer } from './card_figure';

const selectProfiles = (s: ShellState) => s.profiles;
const selectRecorder = (s: ShellState) => s.recorder;
const selectConn = (s: ShellState) => s.conn;
const selectActiveId = (s: ShellState) => (s.conn === 'disconnected' ? null : (s.activeProfile?.id ?? null));
const selectInfo = (s: ShellState) => s.serverInfo;
const selectError = (s: ShellState) => s.error;

export function ServerList({ onAdd, onEdit }: { onAdd(): void; onEdit(profile: Profile): void }) {
  const shell = useShellController();
  const profiles = useShell(selectProfiles);
  const recorder = useShell(selectRecorder);
  const conn = useShell(selectConn);
  const activeId = useShell(selectActiveId);
  const info = useShell(selectInfo);
  const connError = useShell(selectError);
  const watched: WatchedServer | null = activeId === null ? null : { id: activeId, conn, info, error: connError };
  const [asking, setAsking] = useState<number | null>(null);
  const [password, setPassword] = useState('');
  const [deleting, setDeleting] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const connecting = conn === 'connecting';

  const press = (p: Profile) => {
    if (p.hasPassword) {
      setAsking(null);
      void shell.connect(p, null);
    } else {
      setPassword('');
      setAsking(asking === p.id ? null : p.id);
    }
  };

  const remove = async (p: Profile) => {
    setError(null);
    try {
      await shell.call('profile_delete', { id: p.id });
    } catch (e) {
      setError(errorText(e));
    }
    setDeleting(null);
    await shell.reloadProfiles();
  };

  return (
    <section className="server-list">
      <div className="section-head">
        <span className="section-label">Saved servers</span>
        <button type="button" className="link-button" data-testid="server-add" onClick={onAdd}>
          + Add
        </button>
      </div>
      <ul className="servers">
        {profiles.map((p) => {
          const active = p.id === activeId;
          const isConnected = active && conn === 'connected';
          const figure = cardFigure(recorder, p.id, watched);
          return (
            <li key={p.id} className={`server-card${active ? ' active' : ''}`} data-testid="server-card" data-server-id={p.id}>
              <div className="server-row">
                <button
                  type="button"
                  className="server-connect"
                  title={isConnected ? 'Connected' : `Connect to ${p.name}`}
                  disabled={isConnected || connecting}
                  data-testid="server-card-connect"
                  onClick={() => press(p)}
                >
                  <Avatar name={p.name} color={p.color} active={active} />
                  <span className="server-names">
                    <span className="server-name">{p.name}</span>
                    <span className="server-meta">
                      <span className="server-address mono">
                        {p.host}
                        <wbr />:{p.port}
                      </span>
                      {figure && (
                        <span className={`server-figure figure-${figure.kind}`} title={figure.title} data-testid="server-card-figure">
                          {figure.text}
                        </span>
                      )}
                    </span>
                  </span>
                </button>
                <div className="server-tools">
                  <button
                    type="button"
                    className="tool-button"
                    title="Edit"
                    aria-label={`Edit ${p.name}`}
                    data-testid="server-card-edit"
                    onClick={() => onEdit(p)}
                  >
                    ✎
                  </button>
                  <button
                    type="button"
                    className="tool-button"
                    title="Delete"
                    aria-label={`Delete ${p.name}`}
                    disabled={active}
                    data-testid="server-card-delete"
                    onClick={() => setDeleting(deleting === p.id ? null : p.id)}
                  >
                    ✕
                  </button>
                </div>
              </div>
              {deleting === p.id && (
                <div className="inline-ask">
                  <button type="button" className="button button-danger" data-testid="server-card-delete-confirm" onClick={() => void remove(p)}>
                    Delete
                  </button>
                  <button type="button" className="button" data-testid="server-card-delete-keep" onClick={() => setDeleting(null)}>
                    Keep
                  </button>
                </div>
              )}
              {asking === p.id && (
                <form
                  className="inline-ask"
                  onSubmit={(e) => {
                    e.preventDefault();
                    if (password === '' || connecting) return;
                    setAsking(null);
                    void shell.connect(p, password);
                  }}
                >
                  <HintedInput
                    wrapClassName="inline-ask-field"
                    type="password"
                    value={password}
                    placeholder="RCON password"
                    aria-label={`Password for ${p.name}`}
                    autoFocus
                    data-testid="server-card-password"
                    onChange={(e) => setPassword(e.target.value)}
                  />
                  <button type="submit" className="button button-primary" disabled={password === '' || connecting} data-testid="server-card-password-connect">
                    Connect
                  </button>
                </form>
              )}
            </li>
          );
        })}
      </ul>
      {error && (
        <div className="hint hint-error" role="alert" data-testid="server-list-error">
          {error}
        </div>
      )}
    </section>
  );
}
