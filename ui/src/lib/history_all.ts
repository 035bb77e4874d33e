// The page of player history of all servers: its answer, series colours, stored choices and table texts.
import { parseRange, type HistoryRange } from './chart_time';
import { opaqueHex, readableToward, safeColor } from './color';
import { themeValues } from './theme_styles';
import type { Theme } from './themes';
import { finite, parsePeak, parsePoints, parseWindow, type HistoryPoint } from './stats';
import { StorageKeys, type SafeStorage } from './storage';

export interface ServerHistory {
  id: number;
  name: string;
  color: string | null;
  recording: boolean;
  connected: boolean;
  players: number | null;
  slots: number | null;
  points: HistoryPoint[];
  /** The points' bucket starts, oldest first, for look-ups under the pointer. */
  ts: number[];
  peak: { ts: number; players: number } | null;
  average: number | null;
  firstSample: number | null;
  recorded: number | null;
}

export interface AllHistory {
  from: number;
  to: number;
  bucketSeconds: number;
  servers: ServerHistory[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

/** A `history_all` answer, or null when it is not one; servers without an id are skipped. */
export function parseAllHistory(value: unknown): AllHistory | null {
  if (!isObject(value)) return null;
  const win = parseWindow(value);
  if (!win) return null;
  const servers: ServerHistory[] = [];
  for (const s of Array.isArray(value.servers) ? (value.servers as unknown[]) : []) {
    if (!isObject(s)) continue;
    const id = finite(s.id);
    if (id === null) continue;
    const points = parsePoints(s.points);
    servers.push({
      id,
      name: typeof s.name === 'string' ? s.name : '',
      color: safeColor(s.color),
      recording: s.recording === true,
      connected: s.connected === true,
      players: finite(s.players),
      slots: finite(s.slots),
      points,
      ts: points.map((p) => p.ts),
      peak: parsePeak(s.peak),
      average: finite(s.average),
      firstSample: finite(s.firstSample),
      recorded: finite(s.recorded),
    });
  }
  return { ...win, servers };
}

export const SERIES_PALETTE = ['#5b9bf5', '#f5b82e', '#2fbf71', '#b79af7', '#f2803a', '#e84393', '#1abc9c', '#a0673d'] as const;

/** The least contrast of a line on the chart's card. */
export const SERIES_CONTRAST = 3;

/** The ground the chart is drawn on and the text colour of the theme. */
export interface ChartInk {
  card: string;
  text: string;
}

export function chartInk(theme: Theme): ChartInk {
  const values = themeValues(theme);
  return { card: values['--bg-card'], text: values['--text'] };
}

/**
 * Every server's colour in the chart, by its position in the list (from 0). A server's own colour
 * is used; one without takes the first palette colour no server shows yet, in palette order, so two
 * servers do not share a colour while the palette has one to spare (by position once every palette
 * colour is shown). A colour below 3:1 on the card is moved toward the text colour until it reaches
 * 3:1, so every line can be told from the ground.
 */
export function seriesColors(servers: readonly { color: string | null }[], ink: ChartInk): string[] {
  const own = servers.map((s) => safeColor(s.color));
  // Compared as they show: "#F2803A", "#f2803a" and "#f2803aff" are one colour.
  const shown = new Set(own.flatMap((c) => (c === null ? [] : [opaqueHex(c)!])));
  const chosen = own.map((color, position) => {
    if (color !== null) return color;
    const free = SERIES_PALETTE.find((c) => !shown.has(c));
    const pick = free ?? SERIES_PALETTE[position % SERIES_PALETTE.length]!;
    shown.add(pick);
    return pick;
  });
  return chosen.map((c) => readableToward(c, ink.text, ink.card, SERIES_CONTRAST) ?? c);
}

/** The recorded share as a percentage: "100%" from 99.95 %, one decimal from 10 %, two below; "–" for none. */
export function recordedText(recorded: number | null): string {
  if (recorded === null) return '–';
  if (recorded >= 0.9995) return '100%';
  const pct = recorded * 100;
  return `${pct.toFixed(recorded >= 0.1 ? 1 : 2)}%`;
}

/** The "Now" column: the players (and " of {slots}") while connected with a count, else a muted pill. */
export function nowCell(server: Pick<ServerHistory, 'connected' | 'players' | 'slots' | 'recording'>): { text: string; pill: boolean } {
  if (server.connected && server.players !== null) {
    return { text: server.slots !== null ? `${server.players} of ${server.slots}` : String(server.players), pill: false };
  }
  return { text: server.recording ? 'Offline' : 'Not recording', pill: true };
}

/** "Players online on {n} server{s} over the last {range}.". */
export function chartLabel(shown: number, range: string): string {
  return `Players online on ${shown} server${shown === 1 ? '' : 's'} over the last ${range}.`;
}

// ----- stored choices ----------------------------------------------------------------------------

export interface AllHistoryChoices {
  range: HistoryRange;
  /** Saved-server ids left out of the chart. */
  hidden: number[];
}

/** The stored range (default 7 days) and hidden servers (unreadable gives none). */
export function loadChoices(storage: SafeStorage): AllHistoryChoices {
  const stored = storage.getJson(StorageKeys.allHistoryHidden);
  const hidden = Array.isArray(stored) ? stored.filter((id): id is number => typeof id === 'number' && Number.isFinite(id)) : [];
  return { range: parseRange(storage.get(StorageKeys.allHistoryRange), '7d'), hidden };
}

/** Both choices are written whenever either changes. */
export function saveChoices(storage: SafeStorage, choices: AllHistoryChoices): void {
  storage.set(StorageKeys.allHistoryRange, choices.range);
  storage.setJson(StorageKeys.allHistoryHidden, choices.hidden);
}

/** The body of the chart card, by case: loading, no servers, nothing recorded, or the chart. */
export function chartCase(data: AllHistory | null): 'loading' | 'no-servers' | 'empty' | 'chart' {
  if (!data) return 'loading';
  if (data.servers.length === 0) return 'no-servers';
  return data.servers.some((s) => s.points.length > 0) ? 'chart' : 'empty';
}
