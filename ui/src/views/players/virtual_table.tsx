// A table that draws only the rows in view (and a few around them), so lists of any length stay
// quick to open, scroll and filter. Rows have one fixed height; the header stays at the top, and
// the last column (a row's actions) at the right edge when the columns are wider than the view.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ComponentType, type CSSProperties, type ReactNode } from 'react';

export const ROW_HEIGHT = 52;

/** Grid columns and the width they need at least (the table scrolls sideways below it). */
export interface Columns {
  template: string;
  minWidth: number;
  /** The last column's least width: the room its cells take at the right edge of the view. */
  last: number;
}

/** Columns from [track, least width in px] pairs. */
export function columns(...tracks: [string, number][]): Columns {
  return { template: tracks.map(([t]) => t).join(' '), minWidth: tracks.reduce((sum, [, w]) => sum + w, 0), last: tracks.at(-1)?.[1] ?? 0 };
}
const OVERSCAN = 8;
const SCROLL_SETTLE_MS = 150;

interface Props<T, C> {
  rows: readonly T[];
  /** The grid columns shared by the header and every row. */
  columns: Columns;
  header: ReactNode;
  /** Draws one row's cells; memoise it, it redraws when its row or `ctx` changes. */
  Row: ComponentType<{ row: T; ctx: C }>;
  ctx: C;
  /** Told the rows in view whenever they change, once scrolling has settled. */
  onVisible?(rows: readonly T[]): void;
  testId: string;
}

function VirtualTableImpl<T, C>({ rows, columns, header, Row, ctx, onVisible, testId }: Props<T, C>) {
  const scroller = useRef<HTMLDivElement>(null);
  const [first, setFirst] = useState(0);
  const [height, setHeight] = useState(0);
  const [width, setWidth] = useState(0);
  const scrollEnd = useRef<number | undefined>(undefined);
  const scrolling = useRef(false);
  useEffect(() => () => window.clearTimeout(scrollEnd.current), []);
  const onScroll = (el: HTMLDivElement) => {
    setFirst(Math.floor(el.scrollTop / ROW_HEIGHT));
    // While the list moves under a still pointer, rows need no hover tests or hover styles, and
    // rows flying past are not reported as seen.
    scrolling.current = true;
    el.classList.add('vt-scrolling');
    window.clearTimeout(scrollEnd.current);
    scrollEnd.current = window.setTimeout(() => {
      scrolling.current = false;
      el.classList.remove('vt-scrolling');
      report.current();
    }, SCROLL_SETTLE_MS);
  };

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => {
      setHeight(el.clientHeight);
      setWidth(el.clientWidth);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const inView = Math.ceil(height / ROW_HEIGHT) + 1;
  const start = Math.max(0, Math.min(first, rows.length - inView) - OVERSCAN);
  const end = Math.min(rows.length, first + inView + OVERSCAN);
  const visibleFrom = Math.min(first, Math.max(0, rows.length - 1));
  const visibleTo = Math.min(rows.length, first + inView);

  const reported = useRef<readonly T[] | null>(null);
  const visible = rows.slice(visibleFrom, visibleTo);
  const report = useRef(() => undefined as void);
  report.current = () => {
    if (!onVisible || scrolling.current) return;
    const prev = reported.current;
    if (prev && prev.length === visible.length && prev.every((r, i) => r === visible[i])) return;
    reported.current = visible;
    onVisible(visible);
  };
  useEffect(() => report.current());

  // Rows are keyed by their slot, not by their record: a row scrolled out hands its elements to
  // the row scrolled in, which only changes their texts. Creating elements costs far more than
  // changing them, and scrolling replaces many rows a frame. Row state tied to one record must
  // be keyed by that record inside the row.
  const slots = inView + 2 * OVERSCAN + 1;
  const drawn: ReactNode[] = [];
  for (let i = start; i < end; i++) {
    const row = rows[i]!;
    drawn.push(
      <div key={i % slots} className="vt-row" role="row" style={{ transform: `translateY(${i * ROW_HEIGHT}px)` }}>
        <Row row={row} ctx={ctx} />
      </div>,
    );
  }

  return (
    <div
      // Columns wider than the view scroll sideways beneath the last one, which is then set apart.
      // (An attribute, not a class: the scroll handler sets a class of its own on this element.)
      data-wide={columns.minWidth > width ? '' : undefined}
      className="vt"
      ref={scroller}
      role="table"
      data-testid={testId}
      style={{ '--vt-columns': columns.template, '--vt-min': `${columns.minWidth}px`, '--vt-last': `${columns.last}px`, '--vt-row': `${ROW_HEIGHT}px` } as CSSProperties}
      onScroll={(e) => onScroll(e.currentTarget)}
      // The browser brings a focused control into view only when it is outside the table's box,
      // but the header and the last column stick over part of that box: a control beneath them is
      // brought beside them (the box's scroll padding). The last column's own are always in view.
      // Only focus that follows the keyboard moves the table: a control pressed with the pointer
      // is where the user sees it, and a scroll under the press would lose its click.
      onFocus={(e) => {
        const el = e.target as Element;
        if (el === e.currentTarget || !el.matches(':focus-visible')) return;
        if (!el.closest('.vt-head > :last-child, .vt-row > :last-child')) el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      }}
    >
      <div className="vt-head" role="row">
        {header}
      </div>
      <div className="vt-body" role="rowgroup" style={{ height: rows.length * ROW_HEIGHT }}>
        {drawn}
      </div>
    </div>
  );
}

export const VirtualTable = memo(VirtualTableImpl) as typeof VirtualTableImpl;
