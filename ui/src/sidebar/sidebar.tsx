// The server sidebar: connection card, saved servers or the form, auto-reconnect, recorder, update, credit.
import { useEffect, useState } from 'react';
import { PanelIcon } from '../app/icons';
import { useShell, useShellController } from '../app/shell_context';
import type { ShellState } from '../app/shell_state';
import type { Profile } from '../lib/types';
import { MAKER_SITE } from '../lib/url';
import { ConnectionCard } from './connection_card';
import { RecorderCard } from './recorder_card';
import { ServerForm } from './server_form';
import { ServerList } from './server_list';
import { Switch } from './switch';
import { UpdateCard } from './update_card';

type FormState = { kind: 'add' } | { kind: 'edit'; profile: Profile } | null;

const selectProfiles = (s: ShellState) => s.profiles;
const selectConn = (s: ShellState) => s.conn;
const selectReady = (s: ShellState) => s.profilesLoaded || s.error !== null;
const selectAuto = (s: ShellState) => s.autoReconnect;

export function Sidebar() {
  const shell = useShellController();
  const profiles = useShell(selectProfiles);
  const conn = useShell(selectConn);
  const ready = useShell(selectReady);
  const autoReconnect = useShell(selectAuto);
  const [form, setForm] = useState<FormState>(null);

  useEffect(() => shell.checkForUpdate(), [shell]);

  // Without saved servers the form is the only thing to offer. It then stays open until it is done,
  // so that a failed connect after the first save still shows under it.
  const mustAdd = ready && profiles.length === 0 && conn === 'disconnected';
  useEffect(() => {
    if (mustAdd) setForm((f) => f ?? { kind: 'add' });
  }, [mustAdd]);
  const formOpen = form !== null || mustAdd;
  const editing = form?.kind === 'edit' ? form.profile : null;

  return (
    <div className="sidebar" data-testid="sidebar">
      <div className="sidebar-head">
        <span className="sidebar-title">Server</span>
        <button
          type="button"
          className="icon-button"
          aria-label="Hide server list"
          title="Hide server list"
          data-testid="sidebar-hide"
          onClick={() => shell.setSidebarCollapsed(true)}
        >
          <PanelIcon />
        </button>
      </div>
      <div className="sidebar-scroll">
        <ConnectionCard formOpen={formOpen} />
        {formOpen ? (
          <ServerForm
            key={editing ? `edit-${editing.id}` : 'add'}
            editing={editing}
            canCancel={profiles.length > 0}
            onClose={() => setForm(null)}
          />
        ) : (
          <ServerList onAdd={() => setForm({ kind: 'add' })} onEdit={(profile) => setForm({ kind: 'edit', profile })} />
        )}
        <Switch
          label="Reconnect automatically if the connection drops"
          checked={autoReconnect}
          testId="auto-reconnect"
          onChange={(on) => shell.setAutoReconnect(on)}
        />
        <RecorderCard />
        <UpdateCard />
      </div>
      <button type="button" className="credit" data-testid="credit" onClick={() => shell.openExternal(MAKER_SITE)}>
        Brimvale by Tolvanex
      </button>
    </div>
  );
}
