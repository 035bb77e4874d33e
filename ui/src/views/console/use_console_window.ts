// Draws only the console rows in and near the view, and keeps the log at its bottom while the user
// follows it. A flood of output then costs the layout of one screen of rows per flush, however
// many lines the log holds; the rest of the log is two spacers whose heights come from a model of
// every row's height (measured once drawn, estimated from the text until then).
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { ConsoleLine } from '../../lib/console_lines';
import {
  anchorAt,
  anchorTop,
  covers,
  joinRanges,
  rangeOfIds,
  rowsAround,
  RowHeights,
  tailRows,
  type Anchor,
  type RowMetrics,
  type RowRange,
} from '../../lib/console_window';

/** Closer to the bottom than this, the log keeps following new lines. */
const FOLLOW_SLACK_PX = 40;
/** A scroll this soon after the user's wheel, key or touch input is the user's scroll. */
const USER_SCROLL_MS = 600;
/** Rows are drawn this far beyond both edges of the view. */
const OVERSCAN_PX = 480;
/** While following, rows are drawn this far above the view (new rows only ever come below). */
const TAIL_OVERSCAN_PX = 240;
/** A scroll that brings an edge of the view this close to the end of the drawn rows draws more. */
const MARGIN_PX = 120;
/** While the log is hidden nothing is laid out: the newest rows for this much height are drawn. */
const HIDDEN_HEIGHT_PX = 1000;
/** Redraws that one frame may make (rows drawn and measured taller or shorter than estimated). */
const MAX_SETTLE = 3;

export type UserInput = 'tick' | 'down' | 'up';

/** The lines a selection in the log reaches, by id; ±Infinity where it reaches past the log's ends. */
interface Selected {
  from: number;
  to: number;
}

/** What the last redraw drew, for the frame and scroll handling and to tell what changed since. */
interface Laid {
  lines: readonly ConsoleLine[];
  offsets: Float64Array;
  range: RowRange;
  width: number;
  height: number;
  active: boolean;
}

/** Reads the row sizes from the log's hidden probe rows (see ConsoleLog). */
function readMetrics(probe: HTMLElement): RowMetrics | null {
  const [one, two, command] = Array.from(probe.children) as HTMLElement[];
  const chars = probe.querySelector<HTMLElement>('.console-probe-chars');
  const prompt = probe.querySelector<HTMLElement>('.line-prompt');
  if (!one || !two || !command || !chars || !prompt) return null;
  const h1 = one.getBoundingClientRect().height;
  const lineHeight = two.getBoundingClientRect().height - h1;
  const style = getComputedStyle(one);
  const textWidth = one.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const charWidth = chars.getBoundingClientRect().width / (chars.textContent?.length || 1);
  if (!(lineHeight > 0) || !(charWidth > 0) || !(textWidth > 0)) return null;
  return {
    textWidth,
    charWidth,
    lineHeight,
    rowExtra: h1 - lineHeight,
    commandGap: parseFloat(getComputedStyle(command).marginTop) || 0,
    promptWidth: prompt.getBoundingClientRect().width + (parseFloat(getComputedStyle(prompt).marginRight) || 0),
  };
}

/**
 * Records the heights of the drawn rows: each row's height with the gap above it, so that the
 * model's rows add up to exactly what the rows take. Returns whether any height changed.
 */
function measureRows(box: HTMLElement, heights: RowHeights, commandGap: number): boolean {
  let changed = false;
  let previousBottom: number | null = null;
  for (const child of Array.from(box.children) as HTMLElement[]) {
    const id = child.dataset.line;
    if (id === undefined) continue;
    const rect = child.getBoundingClientRect();
    const height = previousBottom === null ? rect.height + (child.dataset.kind === 'command' ? commandGap : 0) : rect.bottom - previousBottom;
    previousBottom = rect.bottom;
    if (heights.measure(Number(id), height)) changed = true;
  }
  return changed;
}

/** The line id at one end of a selection (`node`, `offset`) within or around the rows box. */
function selectionEnd(box: HTMLElement, node: Node, offset: number, end: boolean): number {
  if (!box.contains(node)) {
    // Reaching in from outside: from the first line, or to the last one.
    return box.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_PRECEDING ? -Infinity : Infinity;
  }
  let el: Element | null = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
  if (el === box) {
    const children = box.children;
    el = end ? (children[offset - 1] ?? children[0] ?? null) : (children[offset] ?? children[children.length - 1] ?? null);
  }
  const row = el?.closest<HTMLElement>('[data-line]');
  if (!row?.dataset.line) return end ? Infinity : -Infinity;
  return Number(row.dataset.line);
}

/**
 * `lines` are the lines to show (ids ascending down the log), `active` whether the page is shown.
 * Returns the refs for the log, its rows box and its probe, the rows to draw with the spacers'
 * heights, the log's scroll and input handlers and `follow`, which jumps to the bottom and follows
 * from there (after a send).
 */
export function useConsoleWindow(lines: readonly ConsoleLine[], active: boolean) {
  const log = useRef<HTMLDivElement>(null);
  const rows = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLDivElement>(null);
  const [heights] = useState(() => new RowHeights());
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [selected, setSelected] = useState<Selected | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const following = useRef(true);
  const followAsked = useRef(false);
  const anchor = useRef<Anchor | null>(null);
  /** Where the view's top last stood, below the top of the first row. */
  const viewTop = useRef(0);
  const input = useRef({ at: -Infinity, held: false });
  const laid = useRef<Laid | null>(null);
  /** A redraw since the last frame showed the newest rows: the frame puts the view at the bottom. */
  const wantBottom = useRef(false);
  const frame = useRef(0);
  const settling = useRef(false);
  const metrics = useRef<{ width: number; commandGap: number } | null>(null);

  // Which rows to draw. A following log shows its newest rows whenever the lines, the log's size or
  // the page's visibility change; otherwise the line at the top of the view stays where it was.
  const offsets = heights.offsets(lines);
  const shown = active && size.height > 0;
  const viewport = shown ? size.height : HIDDEN_HEIGHT_PX;
  const last = laid.current;
  const toBottom =
    following.current &&
    (followAsked.current || !last || last.lines !== lines || last.width !== size.width || last.height !== size.height || last.active !== active);
  let range =
    toBottom || !anchor.current ? tailRows(offsets, viewport, TAIL_OVERSCAN_PX) : rowsAround(offsets, anchorTop(lines, offsets, anchor.current), viewport, OVERSCAN_PX);
  // Rows that a selection reaches stay drawn, so the selection and what it copies stay whole.
  const held = selected ? rangeOfIds(lines, selected.from, selected.to) : null;
  if (held) range = joinRanges(range, held);
  const spacers = { top: offsets[range.start]!, bottom: offsets[lines.length]! - offsets[range.end]! };

  // Once per frame, before it is painted: measure the rows drawn since the last frame, put the view
  // where it belongs (the bottom, or the anchor line where it was) and draw more rows when the view
  // reaches past the drawn ones. Kept out of the redraw's own task, so a flush and the layout of its
  // rows run as two shorter tasks.
  const settle = useCallback(() => {
    frame.current = 0;
    const bottom = wantBottom.current && following.current;
    wantBottom.current = false;
    for (let round = 0; ; round++) {
      const el = log.current;
      const box = rows.current;
      const view = laid.current;
      // A hidden log has no layout: nothing to measure or place.
      if (!el || !box || !probe.current || !view || el.clientHeight === 0) return;
      let changed = false;
      if (metrics.current?.width !== el.clientWidth) {
        const read = readMetrics(probe.current);
        if (read) {
          changed = heights.setMetrics(read);
          metrics.current = { width: el.clientWidth, commandGap: read.commandGap };
        }
      }
      if (measureRows(box, heights, metrics.current?.commandGap ?? 0)) changed = true;
      const now = changed ? heights.offsets(view.lines) : view.offsets;
      view.offsets = now;
      // The drawn rows now stand at their real heights and the spacer above them has not moved, so
      // the model's offsets match the page down to the last drawn row.
      const rowsTop = box.offsetTop;
      if (bottom) el.scrollTop = el.scrollHeight;
      else if (anchor.current) {
        const top = rowsTop + anchorTop(view.lines, now, anchor.current);
        if (Math.abs(el.scrollTop - top) >= 1) el.scrollTop = top;
      }
      const top = el.scrollTop - rowsTop;
      viewTop.current = top;
      // The scroll event of a move made here comes later; a redraw before it needs the new place now.
      anchor.current = anchorAt(view.lines, now, top);
      // Draw again when the view reaches past the drawn rows, or the spacer below them is out of date.
      const covered = covers(view.range, rowsAround(now, top, el.clientHeight, MARGIN_PX));
      if ((covered && !(changed && view.range.end < view.lines.length)) || round === MAX_SETTLE) return;
      settling.current = true;
      try {
        flushSync(redraw);
      } finally {
        settling.current = false;
      }
    }
  }, [heights]);

  useLayoutEffect(() => {
    followAsked.current = false;
    if (last?.lines !== lines) heights.keepOnly(lines);
    laid.current = { lines, offsets, range, width: size.width, height: size.height, active };
    if (toBottom) wantBottom.current = true;
    else if (shown && last?.lines !== lines && anchor.current && offsets[lines.length]! < viewTop.current + size.height) {
      // The rows now end above the view's bottom (a filter left fewer): the browser would cut the
      // view short at its next layout and report that as a scroll, losing the anchor line before the
      // frame could put it back. Placed now, the line stays at the top as far as the rows allow.
      const el = log.current;
      const box = rows.current;
      if (el && box) el.scrollTop = box.offsetTop + anchorTop(lines, offsets, anchor.current);
    }
    if (!settling.current && frame.current === 0) frame.current = requestAnimationFrame(settle);
  });

  // The log's size: its height decides how many rows fill it, its width how rows wrap.
  useEffect(() => {
    const el = log.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      setSize((s) => (s.width === el.clientWidth && s.height === el.clientHeight ? s : { width: el.clientWidth, height: el.clientHeight }));
    });
    observer.observe(el);
    // A scroll bar dragged and let go outside the log ends there.
    const up = () => void (input.current.held = false);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame.current);
      frame.current = 0;
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
    };
  }, []);

  // Which lines a selection in the log reaches.
  useEffect(() => {
    const onChange = () => {
      const box = rows.current;
      const selection = document.getSelection();
      let next: Selected | null = null;
      if (box && selection && selection.rangeCount > 0 && !selection.isCollapsed) {
        const r = selection.getRangeAt(0);
        if (r.intersectsNode(box)) {
          next = { from: selectionEnd(box, r.startContainer, r.startOffset, false), to: selectionEnd(box, r.endContainer, r.endOffset, true) };
        }
      }
      setSelected((s) => (s === next || (s && next && s.from === next.from && s.to === next.to) ? s : next));
    };
    document.addEventListener('selectionchange', onChange);
    return () => document.removeEventListener('selectionchange', onChange);
  }, []);

  // Following is decided by where the user's last scroll left the view: within 40 px of the bottom
  // it follows, anywhere else it does not. The log moves the view by itself too (lines dropped at
  // the top, rows settling to their real height); such moves never stop following, so only a scroll
  // right after the user's own wheel, key, pointer or touch input counts as leaving the bottom.
  const onUserInput = useCallback((kind: UserInput) => {
    if (kind === 'down') input.current.held = true;
    if (kind === 'up') input.current.held = false;
    input.current.at = performance.now();
  }, []);

  const onScroll = useCallback(() => {
    const el = log.current;
    const box = rows.current;
    const view = laid.current;
    // A hidden page has no layout; its last state stays what it was.
    if (!el || !box || !view || el.clientHeight === 0) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_SLACK_PX) following.current = true;
    else if (input.current.held || performance.now() - input.current.at < USER_SCROLL_MS) following.current = false;
    const top = el.scrollTop - box.offsetTop;
    viewTop.current = top;
    anchor.current = anchorAt(view.lines, view.offsets, top);
    // Scroll events come before the frame's paint: rows drawn now are in that frame.
    if (!covers(view.range, rowsAround(view.offsets, top, el.clientHeight, MARGIN_PX))) flushSync(redraw);
  }, []);

  const follow = useCallback(() => {
    following.current = true;
    followAsked.current = true;
    redraw();
  }, []);

  return { log, rows, probe, range, spacers, onScroll, onUserInput, follow };
}
