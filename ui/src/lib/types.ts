// Records the program sends to the interface, as the views read them.

/** A saved server as `profiles_list` gives it. */
export interface Profile {
  id: number;
  name: string;
  host: string;
  port: number;
  hasPassword: boolean;
  lastUsed: number | null;
  /** "#" and six hexadecimal digits, or null for the theme's colour. */
  color: string | null;
}

/** One saved server in the `recorder_status` answer. */
export interface RecorderEntry {
  id: number;
  recording: boolean;
  hasPassword: boolean;
  connected: boolean;
  players: number | null;
  maxPlayers: number | null;
  /** Unix seconds. */
  lastSample: number | null;
  error: string | null;
}

/** The `recorder_status` answer; times in Unix seconds. */
export interface RecorderStatus {
  now: number;
  startedAt: number;
  hostName: string;
  servers: RecorderEntry[];
}

/** The `app_update_check` answer when an update exists. */
export interface UpdateInfo {
  version: string;
  current: string;
  canInstall: boolean;
}

/** The figures of `server_info` that the shell reads; the whole object goes to the stats page. */
export interface ServerInfo {
  hostname?: string;
  players?: number;
  maxPlayers?: number;
  framerate?: number;
  entityCount?: number;
  memory?: number;
  networkIn?: number;
  networkOut?: number;
  [key: string]: unknown;
}

/** One reading of the live figures, taken every 5 s while connected. */
export interface LiveSample {
  t: number;
  fps: number;
  players: number;
  entities: number;
  memory: number;
  netIn: number;
  netOut: number;
}

/** The tray and power settings the program needs. */
export interface Settings {
  closeToTray: boolean;
  minimizeToTray: boolean;
  keepAwake: boolean;
  trayNoticeShown: boolean;
}

export const DEFAULT_SETTINGS: Settings = {
  closeToTray: true,
  minimizeToTray: false,
  keepAwake: false,
  trayNoticeShown: false,
};

/** Stored settings merged over the defaults; only boolean members count. */
export function parseSettings(stored: unknown): Settings {
  const settings = { ...DEFAULT_SETTINGS };
  if (typeof stored !== 'object' || stored === null) return settings;
  for (const key of Object.keys(settings) as (keyof Settings)[]) {
    const value = (stored as Record<string, unknown>)[key];
    if (typeof value === 'boolean') settings[key] = value;
  }
  return settings;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** The saved servers from a `profiles_list` answer; malformed entries are skipped. */
export function parseProfiles(value: unknown): Profile[] {
  if (!Array.isArray(value)) return [];
  const profiles: Profile[] = [];
  for (const p of value as unknown[]) {
    if (!isObject(p)) continue;
    const id = num(p.id);
    const port = num(p.port);
    if (id === null || port === null) continue;
    profiles.push({
      id,
      name: text(p.name) ?? '',
      host: text(p.host) ?? '',
      port,
      hasPassword: p.hasPassword === true,
      lastUsed: num(p.lastUsed),
      color: text(p.color),
    });
  }
  return profiles;
}

/** The recorder status from its answer, or null when it is not an object. */
export function parseRecorderStatus(value: unknown): RecorderStatus | null {
  if (!isObject(value)) return null;
  const servers: RecorderEntry[] = [];
  for (const s of Array.isArray(value.servers) ? (value.servers as unknown[]) : []) {
    if (!isObject(s) || num(s.id) === null) continue;
    servers.push({
      id: num(s.id)!,
      recording: s.recording === true,
      hasPassword: s.hasPassword === true,
      connected: s.connected === true,
      players: num(s.players),
      maxPlayers: num(s.maxPlayers),
      lastSample: num(s.lastSample),
      error: text(s.error),
    });
  }
  return {
    now: num(value.now) ?? 0,
    startedAt: num(value.startedAt) ?? 0,
    hostName: text(value.hostName) ?? '',
    servers,
  };
}

/** The update offer from `app_update_check`, or null for none. */
export function parseUpdateInfo(value: unknown): UpdateInfo | null {
  if (!isObject(value)) return null;
  return {
    version: text(value.version) ?? '',
    current: text(value.current) ?? '',
    canInstall: value.canInstall === true,
  };
}
