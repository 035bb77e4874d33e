// The Steam Web API key: whether one is saved, adding, replacing and removing it.
import { useEffect, useId, useState, type FormEvent } from 'react';
import { useShellController } from '../../app/shell_context';
import { errorText } from '../../lib/format';
import type { Message } from './timed_message';

const KEY_PAGE = 'https://steamcommunity.com/dev/apikey';

/** `active`: the Settings page is shown; the saved flag is asked for the first time it is. */
export function SteamSection({ active }: { active: boolean }) {
  const shell = useShellController();
  const fieldId = useId();
  /** null until `steam_key_status` answered. */
  const [saved, setSaved] = useState<boolean | null>(null);
  const [asked, setAsked] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState<'save' | 'remove' | null>(null);
  const [message, setMessage] = useState<Message | null>(null);

  useEffect(() => {
    if (!active || asked) return;
    setAsked(true);
    shell.call('steam_key_status').then(
      (status) => setSaved((status as { set?: unknown } | null)?.set === true),
      () => setSaved(false),
    );
  }, [active, asked, shell]);

  const save = async (text: string) => {
    setBusy(text === '' ? 'remove' : 'save');
    setMessage(null);
    try {
      await shell.call('steam_key_save', { key: text });
      shell.steamKeyChanged();
      const set = text.trim() !== '';
      setSaved(set);
      setFormOpen(false);
      setKey('');
      setMessage({ text: set ? 'Steam accepted the key. Steam info now shows on the Players page.' : 'Steam key removed.', error: false });
    } catch (error) {
      setMessage({ text: errorText(error), error: true });
    } finally {
      setBusy(null);
    }
  };

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    if (key.trim() !== '' && !busy) void save(key);
  };

  return (
    <div className="setting" data-testid="steam-section">
      <div className="setting-text">
        <div className="setting-title" data-testid="steam-title">
          Steam Web API key {saved && <span className="setting-saved">(saved)</span>}
        </div>
        <p className="setting-detail">
          Shows VAC and game bans, account age and hours in Rust for each player on the Players page. Get a free key at{' '}
          <a
            href={KEY_PAGE}
            onClick={(e) => {
              e.preventDefault();
              shell.openExternal(KEY_PAGE);
            }}
          >
            {KEY_PAGE}
          </a>
          . It's stored encrypted, like your RCON passwords.
        </p>
      </div>
      {!formOpen && (
        <div className="button-row">
          <button
            type="button"
            className="button"
            disabled={saved === null || busy !== null}
            data-testid="steam-add"
            onClick={() => {
              setMessage(null);
              setFormOpen(true);
            }}
          >
            {saved ? 'Replace key' : 'Add key'}
          </button>
          {saved && (
            <button type="button" className="button" disabled={busy !== null} data-testid="steam-remove" onClick={() => void save('')}>
              Remove
            </button>
          )}
        </div>
      )}
      {formOpen && (
        <form className="steam-form" onSubmit={onSubmit} data-testid="steam-form">
          <label className="field" htmlFor={fieldId}>
            <span>Key (32 letters and numbers)</span>
            <input
              id={fieldId}
              type="password"
              autoComplete="off"
              spellCheck={false}
              autoFocus
              value={key}
              disabled={busy !== null}
              data-testid="steam-key"
              onChange={(e) => setKey(e.target.value)}
            />
          </label>
          <div className="button-row">
            <button type="submit" className="button button-primary" disabled={key.trim() === '' || busy !== null} data-testid="steam-save">
              {busy === 'save' ? 'Checking with Steam…' : 'Save key'}
            </button>
            <button
              type="button"
              className="button"
              disabled={busy !== null}
              data-testid="steam-cancel"
              onClick={() => {
                setFormOpen(false);
                setKey('');
              }}
            >
              Cancel
            </button>
          </div>
        </form>
      )}
      {message && (
        <p className={message.error ? 'hint hint-error' : 'hint hint-success'} role={message.error ? 'alert' : 'status'} data-testid="steam-message">
          {message.text}
        </p>
      )}
    </div>
  );
}
