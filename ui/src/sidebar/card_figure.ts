// The live figure on a saved server's card. The recorder's status is read every 15 s; the server the
// window is watching follows the window's own connection at once instead.
import type { ConnState } from '../app/shell_state';
import { liveFigure, type LiveFigure } from '../lib/recorder';
import type { RecorderStatus, ServerInfo } from '../lib/types';

/** What the window knows of the server it watches. */
export interface WatchedServer {
  id: number;
  conn: ConnState;
  /** The last `server_info` of this connection, or null before the first. */
  info: ServerInfo | null;
  /** The last connection failure or drop. */
  error: string | null;
}

const count = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/**
 * The figure of server `id`, or null when the recorder does not list it. For the watched server:
 * while connected, its player count from the window's own figures (the recorder's until those
 * come; none before either, never "offline"); after a drop, "offline" (or "paused" when not
 * recorded) even while the recorder's last status still says connected.
 */
export function cardFigure(status: RecorderStatus | null, id: number, watched: WatchedServer | null): LiveFigure | null {
  const figure = liveFigure(status, id);
  if (!figure || !watched || watched.id !== id) return figure;
  if (watched.conn === 'connected') {
    const players = count(watched.info?.players);
    if (players !== null) {
      const max = count(watched.info?.maxPlayers);
      return { text: `${players}${max !== null ? ` of ${max}` : ''}`, title: 'Players online now', kind: 'players' };
    }
    return figure.kind === 'players' ? figure : null;
  }
  if (watched.conn === 'reconnecting' && figure.kind === 'players') {
    const entry = status!.servers.find((s) => s.id === id)!;
    return entry.recording
      ? { text: 'offline', title: watched.error || entry.error || 'Not connected yet', kind: 'offline' }
      : { text: 'paused', title: 'Not being recorded', kind: 'paused' };
  }
  return figure;
}
