// Time along the charts: the history ranges, ticks stepped by the local calendar, and the date texts.
//
// Ticks are built from local calendar fields (year, month, day, hour), never by adding fixed
// seconds, so that they stay on local midnights and whole hours across daylight-saving changes.

export type HistoryRange = '24h' | '7d' | '30d';

export const HISTORY_RANGES: readonly { id: HistoryRange; label: string }[] = [
  { id: '24h', label: '24 hours' },
  { id: '7d', label: '7 days' },
  { id: '30d', label: '30 days' },
];

/** `value` when it names a range, else `fallback`. */
export function parseRange(value: unknown, fallback: HistoryRange): HistoryRange {
  return value === '24h' || value === '7d' || value === '30d' ? value : fallback;
}

export function rangeLabel(range: HistoryRange): string {
  return HISTORY_RANGES.find((r) => r.id === range)!.label;
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

/** More ticks than any range has (a 30-day window has seven at most). */
const MAX_TICKS = 32;

export interface TimeTick {
  /** Unix seconds. */
  t: number;
  label: string;
}

/**
 * The time ticks of a range between `from` and `to` (Unix seconds, both excluded): for "24h" the
 * local hours that are multiples of 4, labelled "HH:MM"; for "7d" each local midnight ("Mon 3");
 * for "30d" every fifth local midnight from the first ("Mar 3").
 */
export function timeTicks(range: HistoryRange, from: number, to: number): TimeTick[] {
  const ticks: TimeTick[] = [];
  if (!(to > from)) return ticks;
  const start = new Date(from * 1000);
  // A window far longer than its range, or outside the dates the engine knows, comes only from a
  // broken answer: it gets a bounded list (or none) instead of a loop that never ends.
  if (!Number.isFinite(start.getTime())) return ticks;
  const y = start.getFullYear();
  const m = start.getMonth();
  const d = start.getDate();
  if (range === '24h') {
    // Walk the local calendar day by day, hour slots 0, 4, ..., 20 of each.
    for (let day = 0; ; day++) {
      for (let h = 0; h < 24; h += 4) {
        const at = new Date(y, m, d + day, h);
        const t = at.getTime() / 1000;
        if (!(t < to) || ticks.length >= MAX_TICKS) return ticks;
        // A slot that the clock skips (a change at that hour) shows up as another hour: no tick.
        if (t > from && at.getHours() === h) ticks.push({ t, label: `${two(h)}:00` });
      }
    }
  }
  const every = range === '7d' ? 1 : 5;
  // `from` lies within its own local day, so the first midnight after it is the next day's.
  for (let k = 1; ; k += every) {
    const at = new Date(y, m, d + k);
    const t = at.getTime() / 1000;
    if (!(t < to) || ticks.length >= MAX_TICKS) return ticks;
    const label = range === '7d' ? `${WEEKDAYS[at.getDay()]} ${at.getDate()}` : `${MONTHS[at.getMonth()]} ${at.getDate()}`;
    ticks.push({ t, label });
  }
}

/** A bucket's local time for a tip: "Mon, Mar 3, 14:05". */
export function bucketTimeText(ts: number): string {
  const at = new Date(ts * 1000);
  return `${WEEKDAYS[at.getDay()]}, ${MONTHS[at.getMonth()]} ${at.getDate()}, ${two(at.getHours())}:${two(at.getMinutes())}`;
}

/** A moment's local date and time: "Mar 3, 14:05". */
export function dateTimeText(ts: number): string {
  const at = new Date(ts * 1000);
  return `${MONTHS[at.getMonth()]} ${at.getDate()}, ${two(at.getHours())}:${two(at.getMinutes())}`;
}

/** A local date with short month, day and year: "Mar 3, 2025". */
export function dateText(ts: number): string {
  const at = new Date(ts * 1000);
  return `${MONTHS[at.getMonth()]} ${at.getDate()}, ${at.getFullYear()}`;
}

/** A bucket length as "{m} min" below an hour, else "{h} h". */
export function bucketText(seconds: number): string {
  return seconds < 3600 ? `${Math.round(seconds / 60)} min` : `${Math.round((seconds / 3600) * 10) / 10} h`;
}
