// The Server stats page's maths and texts: the frame-rate gauge, card figures, change marks and the history answer.
import { niceStep } from './chart';
import { parseRange, type HistoryRange } from './chart_time';
import type { LiveSample } from './types';

// ----- frame-rate card ---------------------------------------------------------------------------

export const FPS_RATES = [1, 2, 5, 10, 30] as const;
export type FpsRate = (typeof FPS_RATES)[number];

/** The stored refresh choice of the frame-rate card; anything outside the list gives 5. */
export function parseFpsRate(stored: string | null): FpsRate {
  return FPS_RATES.find((r) => String(r) === stored) ?? 5;
}

export type FpsLevel = 'good' | 'warning' | 'critical';

export const FPS_CRITICAL = 15;
export const FPS_WARNING = 30;
/** The gauge's sweep: from -125° to +125° (0° points straight up). */
export const GAUGE_SWEEP = 125;

/** The level of a frame rate (the unrounded value). */
export function fpsLevel(fps: number): FpsLevel {
  if (fps < FPS_CRITICAL) return 'critical';
  if (fps < FPS_WARNING) return 'warning';
  return 'good';
}

export const FPS_LEVEL_TEXT: Record<FpsLevel, { chip: string; mark: string }> = {
  critical: { chip: 'Very low', mark: '!' },
  warning: { chip: 'Low', mark: '!' },
  good: { chip: 'Smooth', mark: '✓' },
};

/** The gauge's top: 60, 120, 240 or 300, whichever first holds every value; above 300 the next hundred. */
export function gaugeMax(values: readonly number[]): number {
  let top = 0;
  for (const v of values) if (Number.isFinite(v) && v > top) top = v;
  for (const m of [60, 120, 240, 300]) if (m >= top) return m;
  return Math.ceil(top / 100) * 100;
}

export interface GaugeTick {
  value: number;
  /** Major ticks carry their value as a label. */
  major: boolean;
}

/** The most labelled ticks a gauge carries; more would not fit around the dial. */
const GAUGE_MAJORS = 20;

/**
 * Major ticks every 10 up to a top of 60, every 20 up to 120, else every 50; minor ones half-way.
 * The frame rate comes from the game server: an absurd one (a top above 1,000) gets a wider step,
 * so the tick count stays bounded instead of growing with the value.
 */
export function gaugeTicks(max: number): GaugeTick[] {
  let major = max <= 60 ? 10 : max <= 120 ? 20 : 50;
  if (max / major > GAUGE_MAJORS) major = niceStep(max / GAUGE_MAJORS);
  const ticks: GaugeTick[] = [];
  for (let k = 0; k * major <= max; k++) {
    ticks.push({ value: k * major, major: true });
    if ((k + 0.5) * major < max) ticks.push({ value: (k + 0.5) * major, major: false });
  }
  return ticks;
}

/** The angle of a value on the gauge, in degrees from straight up; the value is clamped and rounded. */
export function gaugeAngle(value: number, max: number): number {
  const v = Math.min(max, Math.max(0, Math.round(Number.isFinite(value) ? value : 0)));
  return -GAUGE_SWEEP + (max > 0 ? v / max : 0) * 2 * GAUGE_SWEEP;
}

/** A point on a circle of radius `r` around (cx, cy) at `angle` degrees from straight up. */
export function polar(cx: number, cy: number, r: number, angle: number): { x: number; y: number } {
  const rad = (angle * Math.PI) / 180;
  return { x: cx + r * Math.sin(rad), y: cy - r * Math.cos(rad) };
}

/** An SVG arc along the gauge from value `a` to value `b`. */
export function gaugeArc(cx: number, cy: number, r: number, a: number, b: number, max: number): string {
  const angle = (v: number) => -GAUGE_SWEEP + (max > 0 ? Math.min(max, Math.max(0, v)) / max : 0) * 2 * GAUGE_SWEEP;
  const p = polar(cx, cy, r, angle(a));
  const q = polar(cx, cy, r, angle(b));
  const large = angle(b) - angle(a) > 180 ? 1 : 0;
  const f = (n: number) => Math.round(n * 100) / 100;
  return `M${f(p.x)} ${f(p.y)}A${r} ${r} 0 ${large} 1 ${f(q.x)} ${f(q.y)}`;
}

/** Low, average and high of the frame rate: the value and the samples; the average is the samples' alone. */
export function fpsFigures(value: number, samples: readonly number[]): { low: number; average: number; high: number } {
  let low = value;
  let high = value;
  let sum = 0;
  for (const s of samples) {
    if (s < low) low = s;
    if (s > high) high = s;
    sum += s;
  }
  const average = samples.length > 0 ? sum / samples.length : value;
  return { low: Math.round(low), average: Math.round(average), high: Math.round(high) };
}

// ----- card texts --------------------------------------------------------------------------------

/** A whole number with comma thousands separators ("184,327"); the engine's language may be unknown. */
export function groupThousands(n: number): string {
  const r = Math.round(Number.isFinite(n) ? n : 0);
  const digits = String(Math.abs(r)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return r < 0 ? `−${digits}` : digits;
}

/** Bytes per second as "{x} MB/s" (one decimal), "{x} KB/s" (none) or "{n} B/s". */
export function rateText(bytesPerSecond: number): string {
  const b = Number.isFinite(bytesPerSecond) ? bytesPerSecond : 0;
  if (b >= 1_048_576) return `${(b / 1_048_576).toFixed(1)} MB/s`;
  if (b >= 1024) return `${Math.round(b / 1024)} KB/s`;
  return `${Math.round(b)} B/s`;
}

/** Memory in MB as gigabytes with two decimals: "6.07 GB". */
export function memoryText(mb: number): string {
  return `${((Number.isFinite(mb) ? mb : 0) / 1024).toFixed(2)} GB`;
}

/** The share of slots taken, rounded; 0 without slots. */
export function fullPercent(players: number, maxPlayers: number): number {
  return maxPlayers > 0 ? Math.round((players * 100) / maxPlayers) : 0;
}

/** The in-game clock: the part of the game time after its first blank, or all of it. */
export function gameClock(gameTime: string): string {
  const i = gameTime.indexOf(' ');
  return i >= 0 ? gameTime.slice(i + 1) : gameTime;
}

export interface ChangeMark {
  arrow: '▲' | '▼' | '•';
  text: string;
  direction: 'up' | 'down' | 'flat';
}

/**
 * The change of a card over the samples, or null with fewer than two: an arrow, the signed amount
 * in the card's `format` and "in {n} min" over the minutes between the first and last sample.
 */
export function changeMark(samples: readonly { t: number; v: number }[], format: (n: number) => string): ChangeMark | null {
  if (samples.length < 2) return null;
  const first = samples[0]!;
  const last = samples[samples.length - 1]!;
  const d = last.v - first.v;
  const minutes = Math.max(1, Math.round((last.t - first.t) / 60_000));
  const amount = format(Math.abs(d));
  const tail = `in ${minutes} min`;
  if (d > 0) return { arrow: '▲', text: `+${amount} ${tail}`, direction: 'up' };
  if (d < 0) return { arrow: '▼', text: `−${amount} ${tail}`, direction: 'down' };
  return { arrow: '•', text: `${amount} ${tail}`, direction: 'flat' };
}

/** One figure of the live samples as the {t, v} series of a trend line. */
export function sampleSeries(samples: readonly LiveSample[], key: Exclude<keyof LiveSample, 't'>): { t: number; v: number }[] {
  return samples.map((s) => ({ t: s.t, v: s[key] }));
}

/** A trend line's label: "{label}. Latest {value}, low {value}, high {value}.". */
export function trendLabel(label: string, values: readonly number[], format: (n: number) => string): string {
  if (values.length === 0) return label;
  let low = Infinity;
  let high = -Infinity;
  for (const v of values) {
    if (v < low) low = v;
    if (v > high) high = v;
  }
  return `${label}. Latest ${format(values[values.length - 1]!)}, low ${format(low)}, high ${format(high)}.`;
}

// ----- player-count history of one server --------------------------------------------------------

export interface HistoryPoint {
  ts: number;
  avgPlayers: number;
  maxPlayers: number;
  slots: number;
}

export interface StatsHistory {
  from: number;
  to: number;
  bucketSeconds: number;
  /** Oldest first. */
  points: HistoryPoint[];
  peak: { ts: number; players: number } | null;
  average: number | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
export const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The points of an answer in time order; malformed entries are skipped. */
export function parsePoints(value: unknown): HistoryPoint[] {
  const points: HistoryPoint[] = [];
  if (!Array.isArray(value)) return points;
  for (const p of value as unknown[]) {
    if (!isObject(p)) continue;
    const ts = finite(p.ts);
    const avg = finite(p.avgPlayers);
    if (ts === null || avg === null) continue;
    points.push({ ts, avgPlayers: avg, maxPlayers: finite(p.maxPlayers) ?? avg, slots: finite(p.slots) ?? 0 });
  }
  // The program answers in order; a chart must never draw backwards, whatever came.
  for (let i = 1; i < points.length; i++) {
    if (points[i]!.ts < points[i - 1]!.ts) {
      points.sort((a, b) => a.ts - b.ts);
      break;
    }
  }
  return points;
}

export function parsePeak(value: unknown): { ts: number; players: number } | null {
  if (!isObject(value)) return null;
  const ts = finite(value.ts);
  const players = finite(value.players);
  return ts === null || players === null ? null : { ts, players };
}

/** The window of an answer: from, to and bucketSeconds, or null when they do not make a window. */
export function parseWindow(value: Record<string, unknown>): { from: number; to: number; bucketSeconds: number } | null {
  const from = finite(value.from);
  const to = finite(value.to);
  const bucketSeconds = finite(value.bucketSeconds);
  if (from === null || to === null || bucketSeconds === null || !(to > from) || !(bucketSeconds > 0)) return null;
  return { from, to, bucketSeconds };
}

/** A `stats_history` answer, or null when it is not one. */
export function parseStatsHistory(value: unknown): StatsHistory | null {
  if (!isObject(value)) return null;
  const win = parseWindow(value);
  if (!win) return null;
  return { ...win, points: parsePoints(value.points), peak: parsePeak(value.peak), average: finite(value.average) };
}

/** The stored range of the player-count chart (default 24 hours). */
export function storedStatsRange(stored: string | null): HistoryRange {
  return parseRange(stored, '24h');
}

/** "{n} player" or "{n} players". */
export function playersText(n: number): string {
  return `${n} player${n === 1 ? '' : 's'}`;
}
