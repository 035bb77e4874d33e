// The console log's height model: how tall each line's row is (measured once drawn, estimated
// until then), where each row starts, and which rows a view of the log needs drawn.
import { drawnLine, type ConsoleLine } from './console_lines';

/** Sizes of a row in the log's current width and font, in CSS pixels. */
export interface RowMetrics {
  /** Width a row gives its text (the row's width less its padding). */
  textWidth: number;
  /** Advance of one character of the log's monospace font. */
  charWidth: number;
  /** Height of one line of text. */
  lineHeight: number;
  /** Height a one-line row adds beyond its line of text (its vertical padding). */
  rowExtra: number;
  /** Space above a command row. */
  commandGap: number;
  /** Width of a command row's prompt with its margin. */
  promptWidth: number;
}

/** Used before the log has been laid out once (or while it is hidden). */
export const FALLBACK_METRICS: RowMetrics = { textWidth: 700, charWidth: 8, lineHeight: 19, rowExtra: 2, commandGap: 6, promptWidth: 14 };

const TAB_COLUMNS = 8;

/** Stands for what follows the drawn start of a cut line: " … " and the "Show all" control. */
const SHOW_ALL_TAIL = ' … Show all';

/** Tabs, and characters that take about two cells (East Asian scripts, pairs such as emoji). */
const UNEVEN = /[\t\u2e80-\uffff]/;

/** Columns a text takes in a monospace font: tabs to the next stop, wide characters as two. */
function columns(text: string, start: number): number {
  if (!UNEVEN.test(text)) return start + text.length;
  let col = start;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 9) col += TAB_COLUMNS - (col % TAB_COLUMNS);
    else if (c < 0xdc00 || c > 0xdfff) col += c >= 0x2e80 ? 2 : 1; // a pair's second half counts with its first
  }
  return col;
}

/**
 * The expected height of a line's row before it is drawn: the text broken at its own line breaks
 * and wherever a visual line fills up. Word wrapping can take a few more lines; drawing tells.
 */
export function estimateRowHeight(line: Pick<ConsoleLine, 'kind' | 'text' | 'user'>, m: RowMetrics): number {
  const perLine = Math.max(1, Math.floor(m.textWidth / m.charWidth));
  // A row draws what the log draws of its line, and after a cut line the control that shows all.
  const drawn = drawnLine(line);
  const text = drawn.cut ? drawn.text + SHOW_ALL_TAIL : drawn.text;
  let lead = 0;
  if (line.kind === 'command') lead = Math.ceil(m.promptWidth / m.charWidth);
  else if (line.kind === 'chat' && drawn.user !== undefined) lead = columns(drawn.user, 0) + 2;
  if (text.indexOf('\n') < 0) return rowHeight(Math.max(1, Math.ceil(columns(text, lead) / perLine)), line.kind, m);
  let visual = 0;
  let from = 0;
  for (;;) {
    const nl = text.indexOf('\n', from);
    const part = nl < 0 ? text.slice(from) : text.slice(from, nl);
    visual += Math.max(1, Math.ceil(columns(part, from === 0 ? lead : 0) / perLine));
    if (nl < 0) break;
    from = nl + 1;
  }
  return rowHeight(visual, line.kind, m);
}

const rowHeight = (visualLines: number, kind: ConsoleLine['kind'], m: RowMetrics) =>
  visualLines * m.lineHeight + m.rowExtra + (kind === 'command' ? m.commandGap : 0);

const sameMetrics = (a: RowMetrics, b: RowMetrics) =>
  a.textWidth === b.textWidth &&
  a.charWidth === b.charWidth &&
  a.lineHeight === b.lineHeight &&
  a.rowExtra === b.rowExtra &&
  a.commandGap === b.commandGap &&
  a.promptWidth === b.promptWidth;

/**
 * Row heights by line id. A line's row height (its gap above included) is estimated once and
 * replaced by what drawing it measured; all of it is forgotten when the metrics change.
 */
export class RowHeights {
  private metrics: RowMetrics = FALLBACK_METRICS;
  private readonly heights = new Map<number, number>();
  private readonly measuredIds = new Set<number>();

  /** Returns whether the metrics changed (every height is then estimated anew). */
  setMetrics(m: RowMetrics): boolean {
    if (sameMetrics(m, this.metrics)) return false;
    this.metrics = m;
    this.heights.clear();
    this.measuredIds.clear();
    return true;
  }

  heightOf(line: ConsoleLine): number {
    let h = this.heights.get(line.id);
    if (h === undefined) {
      h = estimateRowHeight(line, this.metrics);
      this.heights.set(line.id, h);
    }
    return h;
  }

  isMeasured(id: number): boolean {
    return this.measuredIds.has(id);
  }

  /** Records a drawn row's height; returns whether it differs from what the model held. */
  measure(id: number, height: number): boolean {
    this.measuredIds.add(id);
    const old = this.heights.get(id);
    this.heights.set(id, height);
    return old === undefined || Math.abs(old - height) > 0.01;
  }

  /**
   * Forgets every line not in `lines` (lines dropped by the cap, a clear or a filter) once they
   * outnumber the lines kept: a flood at the cap drops lines with every flush, and one cut per
   * log's worth of them spares each flush a pass over the whole log.
   */
  keepOnly(lines: readonly ConsoleLine[]): void {
    if (this.heights.size <= 2 * lines.length) return;
    const ids = new Set(lines.map((l) => l.id));
    for (const id of this.heights.keys()) {
      if (!ids.has(id)) {
        this.heights.delete(id);
        this.measuredIds.delete(id);
      }
    }
  }

  /** Where each row starts: `lines.length + 1` values, the last one the height of all rows. */
  offsets(lines: readonly ConsoleLine[]): Float64Array {
    const out = new Float64Array(lines.length + 1);
    for (let i = 0; i < lines.length; i++) out[i + 1] = out[i]! + this.heightOf(lines[i]!);
    return out;
  }
}

/** Rows `start` up to, not including, `end`. */
export interface RowRange {
  start: number;
  end: number;
}

/** The index of the row that holds `y` (clamped to the first and last row); -1 without rows. */
export function rowAt(offsets: Float64Array, y: number): number {
  const n = offsets.length - 1;
  if (n <= 0) return -1;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid]! <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The rows that meet the band from `top` to `top + height`, widened by `extra` on both sides. */
export function rowsAround(offsets: Float64Array, top: number, height: number, extra: number): RowRange {
  const n = offsets.length - 1;
  if (n <= 0) return { start: 0, end: 0 };
  const start = rowAt(offsets, top - extra);
  const last = rowAt(offsets, top + height + extra);
  return { start, end: Math.min(n, last + 1) };
}

/** The rows that fill the last `height + extra` pixels of the log. */
export function tailRows(offsets: Float64Array, height: number, extra: number): RowRange {
  const n = offsets.length - 1;
  const total = offsets[n]!;
  return rowsAround(offsets, Math.max(0, total - height), height, extra);
}

export const covers = (outer: RowRange, inner: RowRange) => inner.start >= outer.start && inner.end <= outer.end;

/** Both ranges and everything between them. */
export const joinRanges = (a: RowRange, b: RowRange): RowRange => ({ start: Math.min(a.start, b.start), end: Math.max(a.end, b.end) });

/** The index of the first line whose id is `id` or later; `lines.length` when there is none. Ids ascend down the log. */
export function indexFromId(lines: readonly ConsoleLine[], id: number): number {
  let lo = 0;
  let hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid]!.id < id) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * A place in the log kept across changes: the line at the top of the view and how far the view's
 * top lies below that line's top.
 */
export interface Anchor {
  id: number;
  below: number;
}

/**
 * Scroll positions are whole pixels while row offsets are not: a view put at a row's top can stand
 * up to a pixel above it. Such a row is still the one at the top, at its very top (the pixel must
 * not carry over, or it adds up with every move the log makes).
 */
const ANCHOR_SLACK_PX = 1;

/** The anchor for a view whose top is at `y`; null without lines. */
export function anchorAt(lines: readonly ConsoleLine[], offsets: Float64Array, y: number): Anchor | null {
  const i = rowAt(offsets, y + ANCHOR_SLACK_PX);
  if (i < 0) return null;
  const below = y - offsets[i]!;
  // Above the first row (the log's own padding in view) the view stays where it is.
  return { id: lines[i]!.id, below: below < 0 && below > -ANCHOR_SLACK_PX ? 0 : below };
}

/**
 * Where the view's top goes to keep `anchor` in place. When its line is gone (dropped by the cap
 * or by a filter), the next line that is still there goes to the top.
 */
export function anchorTop(lines: readonly ConsoleLine[], offsets: Float64Array, anchor: Anchor): number {
  const i = indexFromId(lines, anchor.id);
  if (i >= lines.length) return offsets[lines.length]!;
  return lines[i]!.id === anchor.id ? offsets[i]! + anchor.below : offsets[i]!;
}

/** The rows from the line with id `from` to the line with id `to` (ids that are gone are clamped). */
export function rangeOfIds(lines: readonly ConsoleLine[], from: number, to: number): RowRange | null {
  const start = indexFromId(lines, from);
  const end = indexFromId(lines, to + 1);
  return start < end ? { start, end } : null;
}
