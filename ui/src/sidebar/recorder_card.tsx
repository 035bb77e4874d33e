// The always-on recorder card: whether it runs, what it logs, and the first warning that applies.
import { useShell } from '../app/shell_context';
import type { ShellState } from '../app/shell_state';
import { recorderSummary } from '../lib/recorder';

const selectRecorder = (s: ShellState) => s.recorder;

export function RecorderCard() {
  const recorder = useShell(selectRecorder);
  if (!recorder) return null;
  const summary = recorderSummary(recorder);
  return (
    <section className="card recorder-card" data-testid="recorder-card">
      <h2 className="card-title">Always-on recorder</h2>
      <div className="recorder-state">
        <span className={`dot ${summary.lit ? 'dot-green' : 'dot-off'}`} aria-hidden="true" />
        {summary.state}
      </div>
      {summary.detail && <p className="hint">{summary.detail}</p>}
      {summary.warning && (
        <p className="hint hint-warning" data-testid="recorder-warning">
          {summary.warning}
        </p>
      )}
    </section>
  );
}
