// The update card: shown only when a newer version exists; installs it or explains how to update.
import { useState } from 'react';
import { Drawn } from '../app/drawn';
import { useShell, useShellController } from '../app/shell_context';
import type { ShellState } from '../app/shell_state';
import { errorText } from '../lib/format';
import { UPDATE_HELP } from '../lib/url';

const selectUpdate = (s: ShellState) => s.update;

export function UpdateCard() {
  const shell = useShellController();
  const update = useShell(selectUpdate);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!update) return null;

  const install = async () => {
    setInstalling(true);
    setError(null);
    try {
      // On success the program restarts, so normally no answer arrives.
      await shell.call('app_update_install');
    } catch (e) {
      setError(errorText(e));
      setInstalling(false);
    }
  };

  return (
    <section className="card update-card" data-testid="update-card">
      <h2 className="card-title">Update available</h2>
      <p className="hint">
        Brimvale <Drawn text={update.version} /> is out. You have {update.current}.
      </p>
      {update.canInstall ? (
        <button type="button" className="button button-primary button-block" disabled={installing} data-testid="update-install" onClick={() => void install()}>
          {installing ? 'Installing…' : 'Install and restart'}
        </button>
      ) : (
        <button type="button" className="button button-block" data-testid="update-how" onClick={() => shell.openExternal(UPDATE_HELP)}>
          How to update
        </button>
      )}
      {error && (
        <div className="hint hint-error" role="alert">
          <Drawn text={error} />
        </div>
      )}
    </section>
  );
}
