// Texts of the always-on recorder card and the live figure of each saved server in the list.
import { ageText, uptimeText } from './format';
import type { RecorderStatus } from './types';

export interface RecorderSummary {
  /** The dot is lit when a recording server is connected. */
  lit: boolean;
  state: string;
  /** The "Logging …" line, or null when nothing is recorded. */
  detail: string | null;
  warning: string | null;
}

export function recorderSummary(status: RecorderStatus): RecorderSummary {
  const recording = status.servers.filter((s) => s.recording);
  const connected = recording.filter((s) => s.connected).length;
  let detail: string | null = null;
  if (recording.length > 0) {
    const n = recording.length;
    const samples = status.servers.map((s) => s.lastSample).filter((t): t is number => t !== null);
    const newest = samples.length > 0 ? Math.max(...samples) : null;
    const uptime = uptimeText(status.now - status.startedAt);
    detail =
      `Logging ${connected} of ${n} server${n === 1 ? '' : 's'} every minute. Up ${uptime}` +
      (newest !== null ? `, last reading ${ageText(status.now - newest)} ago.` : '.');
  }
  const idle = recording.filter((s) => !s.connected);
  let warning: string | null = null;
  if (idle.some((s) => s.error?.includes('RCON password'))) {
    warning =
      'A server refused its saved RCON password, so it is paused to avoid getting banned. Edit it and enter the password again.';
  } else if (idle.some((s) => !s.hasPassword)) {
    warning = 'A server has no saved password, so it can\'t be recorded. Edit it and tick "Remember password".';
  } else if (idle.some((s) => s.error)) {
    warning = "Can't reach a server right now. It keeps trying and picks up when the server is back.";
  }
  return {
    lit: connected > 0,
    state: recording.length === 0 ? 'Nothing to record yet' : `Running on ${status.hostName}`,
    detail,
    warning,
  };
}

export interface LiveFigure {
  text: string;
  title: string;
  kind: 'players' | 'offline' | 'paused';
}

/** The figure beside a saved server in the list, or null when the recorder does not list it. */
export function liveFigure(status: RecorderStatus | null, id: number): LiveFigure | null {
  const entry = status?.servers.find((s) => s.id === id);
  if (!entry) return null;
  if (entry.connected && entry.players !== null) {
    const of = entry.maxPlayers !== null ? ` of ${entry.maxPlayers}` : '';
    return { text: `${entry.players}${of}`, title: 'Players online now', kind: 'players' };
  }
  if (entry.recording) return { text: 'offline', title: entry.error || 'Not connected yet', kind: 'offline' };
  return { text: 'paused', title: 'Not being recorded', kind: 'paused' };
}
