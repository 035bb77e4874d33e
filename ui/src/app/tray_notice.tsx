// The dialog shown the first time closing or minimising sends the window to the tray.
import { useRef } from 'react';
import { ModalDialog } from './modal_dialog';
import { useShellController } from './shell_context';

export function TrayNotice() {
  const shell = useShellController();
  const gotIt = useRef<HTMLButtonElement>(null);
  return (
    <ModalDialog labelledBy="tray-notice-title" testId="tray-notice" initialFocus={gotIt} onCancel={() => shell.trayNoticeGotIt()}>
      <div
        className="modal"
        onKeyDown={(e) => {
          if (e.key === 'Enter' && e.target === e.currentTarget) {
            e.preventDefault();
            shell.trayNoticeGotIt();
          }
        }}
        tabIndex={-1}
      >
        <h2 id="tray-notice-title">Still running in the tray</h2>
        <p>Brimvale will keep running in the system tray, so it stays connected and keeps recording stats.</p>
        <p className="muted">Click the tray icon to bring the window back. Right-click it to disconnect or quit. You can change this under Settings.</p>
        <div className="modal-buttons">
          <button type="button" className="button" data-testid="tray-notice-quit" onClick={() => shell.trayNoticeQuit()}>
            Quit fully instead
          </button>
          <button type="button" className="button button-primary" ref={gotIt} data-testid="tray-notice-got-it" onClick={() => shell.trayNoticeGotIt()}>
            Got it
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
