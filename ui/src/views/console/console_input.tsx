// The console's command input: history walking, reverse search and the dangerous-command bar.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { HintedInput } from '../../app/hinted_input';
import { SendIcon } from '../../app/icons';
import { dangerReason } from '../../lib/danger';
import { browseDown, browseUp, parseHistory, pushHistory, reverseSearch, type Browse, type BrowseStep } from '../../lib/input_history';
import { storage, StorageKeys } from '../../lib/storage';

interface Props {
  connected: boolean;
  /** Sends the command; the input has been emptied and the log told to follow. */
  onSend(command: string): void;
}

interface Pending {
  command: string;
  reason: string;
}

export function ConsoleInput({ connected, onSend }: Props) {
  const [text, setText] = useState('');
  const [history, setHistory] = useState(() => parseHistory(storage.getJson(StorageKeys.consoleHistory)));
  const [browse, setBrowse] = useState<Browse | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (connected) input.current?.focus();
  }, [connected]);

  const send = (command: string) => {
    const next = pushHistory(history, command);
    storage.setJson(StorageKeys.consoleHistory, next);
    setHistory(next);
    setPending(null);
    setBrowse(null);
    setText('');
    onSend(command);
  };

  const submit = () => {
    const command = text.trim();
    if (command === '' || !connected) return;
    const reason = dangerReason(command);
    if (reason !== '') setPending({ command, reason });
    else send(command);
  };

  const apply = (step: BrowseStep | null) => {
    if (!step) return;
    setBrowse(step.browse);
    setText(step.text);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape' && pending) {
      e.preventDefault();
      setPending(null);
    } else if (e.key.toLowerCase() === 'r' && e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      apply(reverseSearch(history, browse, text));
    } else if (e.key === 'ArrowUp' && history.length > 0) {
      e.preventDefault();
      apply(browseUp(history, browse, text));
    } else if (e.key === 'ArrowDown' && browse) {
      e.preventDefault();
      apply(browseDown(history, browse));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    }
  };

  return (
    <div className="console-input-area">
      {pending && (
        <div className="confirm-bar" role="alertdialog" aria-label="Confirm command" data-testid="console-confirm">
          <div className="confirm-text">
            Send <code>{pending.command}</code>? {pending.reason}
          </div>
          <button type="button" className="button button-danger" data-testid="console-send-anyway" onClick={() => send(pending.command)}>
            Send anyway
          </button>
          <button type="button" className="button" data-testid="console-confirm-cancel" onClick={() => setPending(null)}>
            Cancel
          </button>
        </div>
      )}
      <form
        className="console-input-row"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <span className="console-input-prompt" aria-hidden="true">
          ›
        </span>
        <HintedInput
          ref={input}
          wrapClassName="console-input-field"
          className="console-input mono"
          type="text"
          value={text}
          disabled={!connected}
          placeholder={connected ? 'Type a command, e.g. status. ↑ or Ctrl+R for earlier ones' : 'Not connected'}
          aria-label="Console command"
          autoComplete="off"
          spellCheck={false}
          data-testid="console-input"
          onChange={(e) => {
            setText(e.target.value);
            setBrowse(null);
            setPending(null);
          }}
          onKeyDown={onKeyDown}
        />
        <button
          type="submit"
          className="icon-button console-send"
          disabled={!connected || text.trim() === ''}
          aria-label="Send command"
          title="Send command"
          data-testid="console-send"
        >
          <SendIcon />
        </button>
      </form>
    </div>
  );
}
