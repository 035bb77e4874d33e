// The header's connection pill: a coloured dot and the state's word.
import type { ConnState } from './shell_state';

const WORDS: Record<ConnState, string> = {
  connected: 'Connected',
  connecting: 'Connecting',
  reconnecting: 'Reconnecting',
  disconnected: 'Offline',
};

export function StatusPill({ state }: { state: ConnState }) {
  return (
    <div className={`status-pill status-${state}`} data-testid="status-pill" data-state={state} role="status">
      <span className="status-dot" aria-hidden="true" />
      {WORDS[state]}
    </div>
  );
}
