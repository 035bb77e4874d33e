// The top of the sidebar: the connected server, the reconnect countdown, or the connecting spinner.
import { useLayoutEffect, useRef } from 'react';
import { useShell, useShellController } from '../app/shell_context';
import type { ShellState } from '../app/shell_state';
import { frameworkLabel } from '../lib/format';
import { planText } from '../lib/reconnect';
import { nearestScrollTop } from '../lib/scroll_box';
import { Avatar } from './avatar';
import { Drawn } from '../app/drawn';

const selectConn = (s: ShellState) => s.conn;
const selectProfile = (s: ShellState) => s.activeProfile;
const selectAddress = (s: ShellState) => s.address;
const selectFramework = (s: ShellState) => s.framework;
const selectPlan = (s: ShellState) => s.plan;
const selectClock = (s: ShellState) => s.clock;
const selectError = (s: ShellState) => s.error;
const selectListFailed = (s: ShellState) => s.profilesFailed;

/** "host:port" that a narrow card may break before the port rather than inside it. */
function breakableAddress(address: string | null) {
  const colon = address?.lastIndexOf(':') ?? -1;
  if (!address || colon <= 0) return address;
  return (
    <>
      {address.slice(0, colon)}
      <wbr />
      {address.slice(colon)}
    </>
  );
}

/**
 * Scrolls the sidebar's list so that `el` shows, moving nothing else: the card sits above the saved
 * servers, far out of view when the user picked one at the end of a long list.
 */
function showInSidebar(el: HTMLElement | null) {
  const box = el?.closest<HTMLElement>('.sidebar-scroll');
  if (!el || !box) return;
  const top = box.getBoundingClientRect().top + box.clientTop;
  const view = { top, bottom: top + box.clientHeight, scrollTop: box.scrollTop };
  const target = nearestScrollTop(view, el.getBoundingClientRect(), parseFloat(getComputedStyle(box).paddingTop) || 0);
  if (Math.abs(target - box.scrollTop) >= 1) box.scrollTop = target;
}

export function ConnectionCard({ formOpen }: { formOpen: boolean }) {
  const shell = useShellController();
  const conn = useShell(selectConn);
  const profile = useShell(selectProfile);
  const address = useShell(selectAddress);
  const framework = useShell(selectFramework);
  const plan = useShell(selectPlan);
  const clock = useShell(selectClock);
  const error = useShell(selectError);
  const listFailed = useShell(selectListFailed);
  const card = useRef<HTMLElement | null>(null);

  const showsError = conn === 'disconnected' && error !== null && (!formOpen || listFailed);
  // A connect from the list starts and fails up here: the card comes into view when it starts and
  // when it fails. The form shows its own connect under its buttons, where the user is.
  const reveal = conn === 'connecting' ? !formOpen : showsError;
  useLayoutEffect(() => {
    if (reveal) showInSidebar(card.current);
  }, [reveal, conn, error]);

  if (conn === 'connected') {
    const label = frameworkLabel(framework);
    return (
      <section ref={card} className="card connection-card" data-testid="connection-card" data-state="connected">
        <div className="connection-head">
          <Avatar name={profile?.name || address || ''} color={profile?.color ?? null} active />
          <div className="connection-names">
            <div className="connection-name">{profile?.name || address}</div>
            <div className="connection-line">
              <span className="dot dot-green" aria-hidden="true" /> Connected · <span className="mono">{breakableAddress(address)}</span>
            </div>
          </div>
        </div>
        <div className="fact">
          <span className="fact-label">Plugins</span>
          {label !== '' ? (
            <span className={`badge badge-${framework?.kind ?? 'none'}`} title={label} data-testid="framework-badge">
              <Drawn text={label} />
            </span>
          ) : (
            <span className="muted">—</span>
          )}
        </div>
        <button type="button" className="button button-block" data-testid="close-server" onClick={() => void shell.disconnect()}>
          Close this server
        </button>
      </section>
    );
  }
  if (conn === 'reconnecting' && plan) {
    return (
      <section ref={card} className="card connection-card" data-testid="connection-card" data-state="reconnecting">
        <div className="connection-head">
          <span className="spinner" aria-hidden="true" />
          <div className="connection-names">
            <div className="connection-name">Connection lost</div>
            <div className="connection-line" data-testid="reconnect-countdown">
              {planText(plan, clock)}
            </div>
          </div>
        </div>
        {error && (
          <div className="hint hint-error">
            <Drawn text={error} />
          </div>
        )}
        <div className="button-row">
          <button type="button" className="button button-primary" data-testid="reconnect-try-now" onClick={() => shell.tryNow()}>
            Try now
          </button>
          <button type="button" className="button" data-testid="reconnect-stop" onClick={() => shell.stopReconnect()}>
            Stop
          </button>
        </div>
      </section>
    );
  }
  if (conn === 'connecting') {
    return (
      <section ref={card} className="card connection-card" data-testid="connection-card" data-state="connecting">
        <div className="connection-head">
          <span className="spinner" aria-hidden="true" />
          <div className="connection-name">Connecting…</div>
        </div>
      </section>
    );
  }
  // While the saved servers cannot be read, the empty add form below would hide why: the error shows above it.
  if (showsError) {
    return (
      <div ref={(el) => void (card.current = el)} className="sidebar-error" role="alert" data-testid="connection-error">
        <Drawn text={error} />
      </div>
    );
  }
  return null;
}
