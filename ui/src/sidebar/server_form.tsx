// The form that adds a saved server or edits one, with "Save & connect" and "Save".
import { useState, type FormEvent } from 'react';
import { useShellController } from '../app/shell_context';
import { errorText } from '../lib/format';
import { canConnect, digitsOnly, formValues, isFormValid, isPortValid, saveArgs, type FormValues } from '../lib/profile_form';
import { parseProfiles, type Profile } from '../lib/types';
import { HintedInput } from '../app/hinted_input';
import { ColorChoice } from './color_choice';

interface Props {
  /** The server being edited, or null to add one. */
  editing: Profile | null;
  canCancel: boolean;
  onClose(): void;
}

export function ServerForm({ editing, canCancel, onClose }: Props) {
  const shell = useShellController();
  const [values, setValues] = useState<FormValues>(() => formValues(editing));
  // Once saved, further saves update that server instead of adding another.
  const [savedId, setSavedId] = useState<number | null>(editing?.id ?? null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const change = (patch: Partial<FormValues>) => setValues((v) => ({ ...v, ...patch }));

  const valid = isFormValid(values);
  const connectable = canConnect(values, editing);
  const portInvalid = !isPortValid(values.port);

  const saveServer = async (andConnect: boolean) => {
    setBusy(true);
    setError(null);
    let saved: Profile;
    try {
      const answer = await shell.call('profile_save', saveArgs(values, savedId));
      const parsed = parseProfiles([answer])[0];
      if (!parsed) throw 'The program answered without the saved server.';
      saved = parsed;
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
      return;
    }
    setSavedId(saved.id);
    await shell.reloadProfiles();
    if (andConnect && !(await shell.connect(saved, values.password === '' ? null : values.password))) {
      setError(shell.getState().error);
      setBusy(false);
      return;
    }
    setBusy(false);
    onClose();
  };
  // The connect that follows the save decides the state, not the old connection the save lets go.
  const save = (andConnect: boolean) => (andConnect ? shell.saveThenConnect(() => saveServer(true)) : saveServer(false));

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (connectable && !busy) void save(true);
  };

  return (
    <form className="card server-form" onSubmit={submit} data-testid="server-form" noValidate>
      <h2 className="card-title">{editing ? `Edit ${editing.name}` : 'Add a server'}</h2>
      <fieldset disabled={busy}>
        <label className="field">
          <span>Name</span>
          <input value={values.name} placeholder="My Rust server" data-testid="server-form-name" onChange={(e) => change({ name: e.target.value })} />
        </label>
        <div className="field-row">
          <label className="field field-grow">
            <span>Host</span>
            <input
              className="mono"
              value={values.host}
              aria-invalid={values.host.trim() === ''}
              data-testid="server-form-host"
              onChange={(e) => change({ host: e.target.value })}
            />
          </label>
          <label className="field field-port">
            <span>Port</span>
            <input
              className="mono"
              inputMode="numeric"
              value={values.port}
              aria-invalid={portInvalid}
              data-testid="server-form-port"
              onChange={(e) => change({ port: digitsOnly(e.target.value) })}
            />
          </label>
        </div>
        <label className="field">
          <span>RCON password</span>
          <HintedInput
            type="password"
            value={values.password}
            placeholder={editing?.hasPassword ? 'Saved (leave blank to keep)' : undefined}
            autoComplete="new-password"
            data-testid="server-form-password"
            onChange={(e) => change({ password: e.target.value })}
          />
        </label>
        <label className="check">
          <input type="checkbox" checked={values.remember} data-testid="server-form-remember" onChange={(e) => change({ remember: e.target.checked })} />
          Remember password
        </label>
        <div className="field">
          <span>Color</span>
          <ColorChoice value={values.color} disabled={busy} onChange={(color) => change({ color })} />
        </div>
      </fieldset>
      {error && (
        <div className="hint hint-error" role="alert" data-testid="server-form-error">
          {error}
        </div>
      )}
      <div className="button-row">
        <button type="submit" className="button button-primary" disabled={!connectable || busy} data-testid="server-form-save-connect">
          {busy ? 'Working…' : 'Save & connect'}
        </button>
        <button type="button" className="button" disabled={!valid || busy} data-testid="server-form-save" onClick={() => void save(false)}>
          Save
        </button>
        {canCancel && (
          <button type="button" className="button button-quiet" disabled={busy} data-testid="server-form-cancel" onClick={onClose}>
            Cancel
          </button>
        )}
      </div>
      <p className="hint">
        For a server on this computer, use 127.0.0.1. The server needs <code>rcon.web 1</code>.
      </p>
    </form>
  );
}
