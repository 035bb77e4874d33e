// The dialog shown the first time closing or minimising sends the window to the tray.
import { useEffect, useRef } from 'react';
import { useShellController } from './shell_context';

export function TrayNotice() {
  const shell = useShellController();
  const gotIt = useRef<HTMLButtonElement>(null);
  useEffect(() => gotIt.current?.focus(), []);
  return (
    <div className="modal-backdrop">
      <div
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="tray-notice-title"
        onKeyDown={(e) => {
          if (e.key === 'Escape' || (e.key === 'Enter' && e.target === e.currentTarget)) {
            e.preventDefault();
            shell.trayNoticeGotIt();
          }
        }}
      >
        <h2 id="tray-notice-title">Still running in the tray</h2>
        <p>
          Brimvale will keep running in the system tray (bottom-right, near the clock), so it stays connected and keeps recording
          stats.
        </p>
        <p className="muted">Click the tray icon to bring the window back. Right-click it to disconnect or quit. You can change this under Settings.</p>
        <div className="modal-buttons">
          <button type="button" className="button" onClick={() => shell.trayNoticeQuit()}>
            Quit fully instead
          </button>
          <button type="button" className="button button-primary" ref={gotIt} onClick={() => shell.trayNoticeGotIt()}>
            Got it
          </button>
        </div>
      </div>
    </div>
  );
}
