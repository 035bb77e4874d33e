// The kick, ban and unban dialog. It lives beside the pages, so an action opened from anywhere
// (the Players page, the palette) shows whichever page is open.
import { memo, useEffect, useRef, useState } from 'react';
import { ModalDialog } from '../../app/modal_dialog';
import { useShell, useShellController } from '../../app/shell_context';
import type { ShellState } from '../../app/shell_state';
import { errorText } from '../../lib/format';
import { actionAllowed, actionButton, actionTitle, REASON_CHIPS, REASON_MAX, type PlayerAction } from '../../lib/players';
import { Drawn } from '../../app/drawn';

const selectAction = (s: ShellState) => s.playerAction;

export const PlayerActionDialog = memo(function PlayerActionDialog() {
  const action = useShell(selectAction);
  return action ? <ActionDialog action={action} /> : null;
});

const BUTTON_CLASS = { kick: 'button-primary', ban: 'button-danger', unban: 'button-primary' } as const;

function ActionDialog({ action }: { action: PlayerAction }) {
  const shell = useShellController();
  const input = useRef<HTMLInputElement>(null);
  const [reason, setReason] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const needsReason = action.type !== 'unban';

  // Each opening starts empty, also when another player's dialog replaces this one.
  useEffect(() => {
    setReason('');
    setError(null);
    setWorking(false);
    input.current?.focus();
  }, [action]);

  const close = () => {
    if (!working) shell.setPlayerAction(null);
  };

  const confirm = async () => {
    if (!actionAllowed(action.type, reason, working)) return;
    setWorking(true);
    setError(null);
    try {
      await shell.confirmPlayerAction(reason);
    } catch (e) {
      setError(errorText(e));
      setWorking(false);
    }
  };

  return (
    <ModalDialog className="action-dialog" labelledBy="action-title" testId="action-dialog" initialFocus={input} onCancel={close}>
      <form
        className="modal"
        onSubmit={(e) => {
          e.preventDefault();
          void confirm();
        }}
      >
        <h2 id="action-title" title={actionTitle(action)}>
          <Drawn text={actionTitle(action)} />
        </h2>
        <p className="muted">
          Steam ID <code>{action.steamId}</code>
          {action.type === 'ban' && !action.online && ' · offline, the ban applies when they next try to join'}
        </p>
        {action.type === 'ban' && <p className="hint hint-warning">This is a permanent ban. You can lift it later from the Banned tab.</p>}
        {action.type === 'unban' && <p>They will be able to join the server again.</p>}
        {needsReason && (
          <>
            <label className="field">
              <span>Reason (shown to the player)</span>
              <input
                ref={input}
                type="text"
                value={reason}
                maxLength={REASON_MAX}
                disabled={working}
                data-testid="action-reason"
                onChange={(e) => setReason(e.target.value)}
              />
            </label>
            <div className="chip-row" role="group" aria-label="Reasons">
              {REASON_CHIPS[action.type === 'kick' ? 'kick' : 'ban'].map((chip) => (
                <button key={chip} type="button" className={`chip${reason === chip ? ' selected' : ''}`} disabled={working} onClick={() => setReason(chip)}>
                  {chip}
                </button>
              ))}
            </div>
          </>
        )}
        {error !== null && (
          <p className="hint hint-error" role="alert" data-testid="action-error">
            <Drawn text={error} />
          </p>
        )}
        <div className="modal-buttons">
          <button type="button" className="button" disabled={working} onClick={close}>
            Cancel
          </button>
          <button
            type="submit"
            className={`button ${BUTTON_CLASS[action.type]}`}
            disabled={!actionAllowed(action.type, reason, working)}
            data-testid="action-confirm"
          >
            {working ? 'Working…' : actionButton(action.type)}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
