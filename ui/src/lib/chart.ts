// Maths of the time charts: the value axis, scales, runs split at gaps, SVG paths and the bucket under the pointer.

/** The value axis: grid lines at `ticks`, from `bottom` to `top`. */
export interface Axis {
  bottom: number;
  top: number;
  ticks: number[];
}

/** A step of 1, 2 or 5 times a power of ten that is at least `x` (1 for anything up to 1). */
export function niceStep(x: number): number {
  if (!(x > 1)) return 1;
  const p = 10 ** Math.floor(Math.log10(x));
  for (const m of [1, 2, 5, 10]) if (m * p >= x) return m * p;
  return 10 * p;
}

/** The axis of a list of values: a little room above and below, from 0 unless the values sit far above it. */
export function valueAxis(values: readonly number[]): Axis {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (lo === Infinity) return { bottom: 0, top: 5, ticks: [0, 5] };
  hi = Math.max(hi, 1);
  const pad = Math.max(1, (hi - lo) * 0.1);
  let b = Math.max(0, lo - pad);
  const t = hi + pad;
  if (b <= t - b) b = 0;
  const step = niceStep((t - b) / 4);
  const bottom = Math.floor(b / step) * step;
  const top = Math.max(bottom + step, Math.ceil(t / step) * step);
  const ticks: number[] = [];
  // Multiples of the step, never a running sum, so no rounding error creeps in.
  for (let k = 0; bottom + k * step <= top; k++) ticks.push(bottom + k * step);
  return { bottom, top, ticks };
}

/** Where things sit in a chart's view box: its size and the band the values use. */
export interface Frame {
  width: number;
  /** The y of the axis top and bottom. */
  top: number;
  bottom: number;
}

/** The window of time a chart shows, in Unix seconds, and the length of one bucket. */
export interface TimeWindow {
  from: number;
  to: number;
  bucketSeconds: number;
}

/** x of a bucket starting at `ts`: its centre, as a share of the window, across the width. */
export function bucketX(ts: number, win: TimeWindow, width: number): number {
  const span = win.to - win.from;
  if (!(span > 0)) return 0;
  return ((ts + win.bucketSeconds / 2 - win.from) / span) * width;
}

/** y of a value on the axis, between the frame's top and bottom. */
export function valueY(v: number, axis: Axis, frame: Frame): number {
  const range = axis.top - axis.bottom;
  const share = range > 0 ? (v - axis.bottom) / range : 0;
  return frame.top + (1 - share) * (frame.bottom - frame.top);
}

/** x of a moment (not a bucket) as a share of the window, 0 to 1 inside it. */
export function timeShare(t: number, win: Pick<TimeWindow, 'from' | 'to'>): number {
  const span = win.to - win.from;
  return span > 0 ? (t - win.from) / span : 0;
}

/**
 * Splits points in time order into runs: a new run starts wherever a point follows the previous one
 * by more than one bucket. Returns the index where each run starts and ends (exclusive).
 */
export function splitRuns(ts: readonly number[], bucketSeconds: number): [number, number][] {
  const runs: [number, number][] = [];
  let start = 0;
  for (let i = 1; i <= ts.length; i++) {
    if (i === ts.length || ts[i]! - ts[i - 1]! > bucketSeconds) {
      if (i > start) runs.push([start, i]);
      start = i;
    }
  }
  return runs;
}

/** Coordinates with one decimal: enough for any screen, and a quarter of the text. */
const c = (n: number) => Math.round(n * 10) / 10;

/** What one series draws: a path per run of two or more points, and a dot per lone point. */
export interface SeriesShape {
  lines: string[];
  /** The line's run closed down to the axis bottom, for a fading area; one per entry of `lines`. */
  areas: string[];
  dots: { x: number; y: number }[];
}

/**
 * The shape of a series of buckets (`ts` in time order, `values` beside them) on a frame.
 * Pure and linear in the number of points.
 */
export function seriesShape(
  ts: readonly number[],
  values: readonly number[],
  win: TimeWindow,
  axis: Axis,
  frame: Frame,
  withArea = false,
): SeriesShape {
  const shape: SeriesShape = { lines: [], areas: [], dots: [] };
  for (const [start, end] of splitRuns(ts, win.bucketSeconds)) {
    if (end - start === 1) {
      shape.dots.push({ x: c(bucketX(ts[start]!, win, frame.width)), y: c(valueY(values[start]!, axis, frame)) });
      continue;
    }
    let d = '';
    for (let i = start; i < end; i++) {
      d += `${i === start ? 'M' : 'L'}${c(bucketX(ts[i]!, win, frame.width))} ${c(valueY(values[i]!, axis, frame))}`;
    }
    shape.lines.push(d);
    if (withArea) {
      const x0 = c(bucketX(ts[start]!, win, frame.width));
      const x1 = c(bucketX(ts[end - 1]!, win, frame.width));
      shape.areas.push(`${d}L${x1} ${frame.bottom}L${x0} ${frame.bottom}Z`);
    }
  }
  return shape;
}

/** The index of the first entry of sorted `ts` that is at least `t` (the length when none is). */
function lowerBound(ts: readonly number[], t: number): number {
  let lo = 0;
  let hi = ts.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (ts[mid]! < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The point whose bucket centre is nearest the pointer's time `t`, or -1 when none is within one and
 * a half buckets. `ts` in time order.
 */
export function nearestBucket(ts: readonly number[], t: number, bucketSeconds: number): number {
  if (ts.length === 0) return -1;
  const half = bucketSeconds / 2;
  const i = lowerBound(ts, t - half);
  let best = -1;
  let bestDistance = Infinity;
  for (const j of [i - 1, i]) {
    if (j < 0 || j >= ts.length) continue;
    const distance = Math.abs(ts[j]! + half - t);
    if (distance < bestDistance) {
      best = j;
      bestDistance = distance;
    }
  }
  return bestDistance <= 1.5 * bucketSeconds ? best : -1;
}

/** The start of the bucket that holds time `t`: buckets are whole multiples of their length. */
export function bucketStart(t: number, bucketSeconds: number): number {
  return Math.floor(t / bucketSeconds) * bucketSeconds;
}

/** The index of the point at exactly bucket `ts` in sorted `list`, or -1. */
export function pointAt(list: readonly number[], ts: number): number {
  const i = lowerBound(list, ts);
  return i < list.length && list[i] === ts ? i : -1;
}

/** The pointer's time in a chart: its horizontal share of the drawing across the window. */
export function pointerTime(clientX: number, left: number, width: number, win: Pick<TimeWindow, 'from' | 'to'>): number {
  const share = width > 0 ? Math.min(1, Math.max(0, (clientX - left) / width)) : 0;
  return win.from + share * (win.to - win.from);
}

// ----- small trend lines -------------------------------------------------------------------------

export const TREND_WIDTH = 240;

export interface TrendShape {
  low: number;
  high: number;
  points: { x: number; y: number }[];
  line: string;
  area: string;
}

/**
 * A small trend line of `values` in a view box TREND_WIDTH wide and `height` high, or null with
 * fewer than two values. A flat series gets a band of one around it (never below 0).
 */
export function trendShape(values: readonly number[], height: number): TrendShape | null {
  const n = values.length;
  if (n < 2) return null;
  let low = Infinity;
  let high = -Infinity;
  for (const v of values) {
    if (v < low) low = v;
    if (v > high) high = v;
  }
  if (low === high) {
    high += 1;
    low = Math.max(0, low - 1);
  }
  const points = values.map((v, i) => ({
    x: c((i / (n - 1)) * TREND_WIDTH),
    y: c(4 + (1 - (v - low) / (high - low)) * (height - 8)),
  }));
  const line = points.map((p, i) => `${i === 0 ? 'M' : 'L'}${p.x} ${p.y}`).join('');
  return { low, high, points, line, area: `${line}L${TREND_WIDTH} ${height}L0 ${height}Z` };
}

/** The sample under a pointer at `share` (0 to 1) of a trend line's width. */
export function trendIndex(share: number, count: number): number {
  if (count <= 1) return 0;
  return Math.min(count - 1, Math.max(0, Math.round(share * (count - 1))));
}
