// The console log's height model: estimates, measured heights, offsets, the rows a view needs and anchors.
import { describe, expect, it } from 'vitest';
import type { ConsoleLine, LineKind } from './console_lines';
import { DRAWN_RUNS } from './drawn_text';
import { anchorAt, anchorTop, estimateRowHeight, rangeOfIds, RowHeights, rowsAround, tailRows, type RowMetrics } from './console_window';

// 10 columns of 8 px; a visual line is 20 px, a row adds 2 px, a command 6 px more and a 2-column prompt.
const M: RowMetrics = { textWidth: 80, charWidth: 8, lineHeight: 20, rowExtra: 2, commandGap: 6, promptWidth: 14 };

const line = (id: number, text = 'x', kind: LineKind = 'log', user?: string): ConsoleLine => ({ id, time: 0, kind, text, ...(user === undefined ? {} : { user }) });

describe('estimated row height', () => {
  it.each([
    { name: 'empty text', text: '', want: 22 },
    { name: 'fills one line', text: '0123456789', want: 22 },
    { name: 'one column over', text: '0123456789a', want: 42 },
    { name: 'own line breaks', text: 'a\nb\n\nc', want: 4 * 20 + 2 },
    { name: 'a long line among short ones', text: 'a\n' + 'b'.repeat(25), want: 4 * 20 + 2 },
    { name: 'a tab goes to the next stop', text: 'abc\tdefg', want: 42 }, // 8 + 4 columns
    { name: 'wide characters take two columns', text: '漢字漢字漢字', want: 42 },
    { name: 'an emoji pair takes two columns', text: '😀😀😀😀😀x', want: 42 },
    { name: 'a command has its gap and prompt', text: '01234567', kind: 'command' as const, want: 28 },
    { name: 'a command that the prompt pushes over', text: '012345678', kind: 'command' as const, want: 48 },
    { name: 'a chat line has its user and ": "', text: '0123', kind: 'chat' as const, user: 'Bobby', want: 42 },
    { name: 'a chat line without user', text: '0123456789', kind: 'chat' as const, want: 22 },
    // A line drawn cut takes the rows of its drawn start (a run of two each "a😀", three columns)
    // and " … Show all" (11 columns), not those of the whole text.
    { name: 'a line drawn cut', text: 'a😀'.repeat(1000), want: Math.ceil(((DRAWN_RUNS / 2) * 3 + 11) / 10) * 20 + 2 },
    { name: 'a chat line whose user is drawn cut', text: 'hi', kind: 'chat' as const, user: 'a\u3042'.repeat(1000), want: Math.ceil(((DRAWN_RUNS / 2) * 3 + 2 + 11) / 10) * 20 + 2 },
  ])('$name', ({ text, kind, user, want }) => {
    expect(estimateRowHeight(line(1, text, kind ?? 'log', user), M)).toBe(want);
  });
});

describe('row heights', () => {
  it('uses a measured height instead of the estimate until the metrics change', () => {
    const heights = new RowHeights();
    heights.setMetrics(M);
    const lines = [line(1), line(2, 'x'.repeat(15)), line(3)];
    expect(Array.from(heights.offsets(lines))).toEqual([0, 22, 64, 86]);
    expect(heights.measure(2, 30)).toBe(true);
    expect(heights.measure(2, 30)).toBe(false);
    expect(Array.from(heights.offsets(lines))).toEqual([0, 22, 52, 74]);
    // A new width estimates every row anew: 15 columns now fit one line.
    expect(heights.setMetrics({ ...M, textWidth: 160 })).toBe(true);
    expect(heights.setMetrics({ ...M, textWidth: 160 })).toBe(false);
    expect(heights.isMeasured(2)).toBe(false);
    expect(Array.from(heights.offsets(lines))).toEqual([0, 22, 44, 66]);
  });

  it('forgets lines that are no longer in the log', () => {
    const heights = new RowHeights();
    heights.setMetrics(M);
    heights.offsets([line(1), line(2), line(3)]);
    heights.measure(1, 50);
    heights.measure(3, 50);
    heights.keepOnly([line(3)]);
    expect(heights.isMeasured(1)).toBe(false);
    expect(heights.isMeasured(3)).toBe(true);
  });
});

// Rows of 10, 20, 30, 40 and 50 px: they start at 0, 10, 30, 60, 100 and end at 150.
const uneven = Float64Array.from([0, 10, 30, 60, 100, 150]);

describe('rows a view needs', () => {
  it.each([
    { name: 'the rows the band meets', top: 12, height: 20, extra: 0, want: { start: 1, end: 3 } },
    { name: "a band ending on a row's top takes that row too", top: 0, height: 30, extra: 0, want: { start: 0, end: 3 } },
    { name: 'widened on both sides', top: 35, height: 10, extra: 10, want: { start: 1, end: 3 } },
    { name: 'clamped at the top', top: -50, height: 20, extra: 0, want: { start: 0, end: 1 } },
    { name: 'clamped at the bottom', top: 140, height: 100, extra: 0, want: { start: 4, end: 5 } },
  ])('$name', ({ top, height, extra, want }) => {
    expect(rowsAround(uneven, top, height, extra)).toEqual(want);
  });

  it('takes the last rows that fill the view, and every row when they do not', () => {
    expect(tailRows(uneven, 60, 0)).toEqual({ start: 3, end: 5 });
    expect(tailRows(uneven, 60, 35)).toEqual({ start: 2, end: 5 });
    expect(tailRows(uneven, 1000, 0)).toEqual({ start: 0, end: 5 });
    expect(tailRows(Float64Array.from([0]), 100, 0)).toEqual({ start: 0, end: 0 });
  });
});

describe('anchors', () => {
  const lines = [10, 11, 12, 13, 14].map((id) => line(id));

  it('keeps the top line in place when lines above it go and come', () => {
    const anchor = anchorAt(lines, uneven, 70)!;
    expect(anchor).toEqual({ id: 13, below: 10 });
    // Two lines dropped at the top by the cap: the line moved up by their 10 + 20 px.
    const capped = lines.slice(2);
    expect(anchorTop(capped, Float64Array.from([0, 30, 70, 120]), anchor)).toBe(40);
    // Older lines put in front (a history load): it moved down.
    const front = [line(1), ...lines];
    expect(anchorTop(front, Float64Array.from([0, 5, 15, 35, 65, 105, 155]), anchor)).toBe(75);
  });

  it('takes a line whose top stands less than a pixel below the view as the top line', () => {
    // A view put at a row's fractional top stands at the whole pixel above it.
    expect(anchorAt(lines, uneven, 59.4)).toEqual({ id: 13, below: 0 });
    expect(anchorAt(lines, uneven, 58.9)).toEqual({ id: 12, below: expect.closeTo(28.9) });
    // A view above the first row (the log's padding) is not moved onto it.
    expect(anchorAt(lines, uneven, -5)).toEqual({ id: 10, below: -5 });
    // Filtered so that the line above is gone, the view still starts at that line.
    expect(anchorTop(lines.slice(3), Float64Array.from([0, 40, 90]), anchorAt(lines, uneven, 59.4)!)).toBe(0);
  });

  it('goes to the next line when its own line is gone, and to the end when every later line is', () => {
    const anchor = { id: 12, below: 7 };
    const filtered = [lines[0]!, lines[3]!];
    expect(anchorTop(filtered, Float64Array.from([0, 10, 50]), anchor)).toBe(10);
    expect(anchorTop([lines[0]!], Float64Array.from([0, 10]), anchor)).toBe(10);
    expect(anchorAt([], Float64Array.from([0]), 0)).toBeNull();
  });

  it('finds the rows a selection reaches, also past the ends and across lines that are gone', () => {
    expect(rangeOfIds(lines, 11, 13)).toEqual({ start: 1, end: 4 });
    expect(rangeOfIds(lines, -Infinity, Infinity)).toEqual({ start: 0, end: 5 });
    expect(rangeOfIds(lines.slice(3), 11, 13)).toEqual({ start: 0, end: 1 });
    expect(rangeOfIds(lines, 20, 30)).toBeNull();
  });
});
