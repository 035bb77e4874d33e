// The error log: copy the diagnostics report to the clipboard, open the log folder.
import { useState } from 'react';
import { useShellController } from '../../app/shell_context';
import { errorText } from '../../lib/format';
import { useTimedMessage } from './timed_message';

const MESSAGE_MS = 4000;

/** Writes the text to the clipboard; the older copy command stands in where the Clipboard API refuses. */
async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch (error) {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    if (!copied) throw error;
  }
}

export function DiagnosticsSection() {
  const shell = useShellController();
  const [message, show] = useTimedMessage(MESSAGE_MS);
  const [busy, setBusy] = useState(false);

  const copy = async () => {
    setBusy(true);
    try {
      const report = await shell.call('diagnostics_report');
      await copyText(typeof report === 'string' ? report : String(report ?? ''));
      show({ text: 'Copied. Paste it into a message to share it.', error: false });
    } catch (error) {
      show({ text: `Couldn't copy: ${errorText(error)}`, error: true });
    } finally {
      setBusy(false);
    }
  };

  const openFolder = async () => {
    try {
      await shell.call('diagnostics_open_folder');
    } catch (error) {
      show({ text: errorText(error), error: true });
    }
  };

  return (
    <div className="setting" data-testid="diagnostics-section">
      <div className="setting-text">
        <div className="setting-title">Error log</div>
        <p className="setting-detail">Brimvale keeps a small log of connections, drops and errors. It never contains your passwords.</p>
      </div>
      <div className="button-row">
        <button type="button" className="button" disabled={busy} data-testid="diagnostics-copy" onClick={() => void copy()}>
          Copy diagnostics
        </button>
        <button type="button" className="button" data-testid="diagnostics-open" onClick={() => void openFolder()}>
          Open log folder
        </button>
      </div>
      {message && (
        <p className={message.error ? 'hint hint-error' : 'hint hint-success'} role={message.error ? 'alert' : 'status'} data-testid="diagnostics-message">
          {message.text}
        </p>
      )}
    </div>
  );
}
