// Chart maths: nice steps, the value axis, scales, runs at gaps, paths and the bucket under the pointer.
import { describe, expect, it } from 'vitest';
import {
  bucketStart,
  bucketX,
  nearestBucket,
  niceStep,
  pointAt,
  pointerTime,
  seriesShape,
  splitRuns,
  trendIndex,
  trendShape,
  valueAxis,
  valueY,
} from './chart';

describe('nice step', () => {
  it.each([
    { x: 0, want: 1 },
    { x: 0.4, want: 1 },
    { x: 1, want: 1 },
    { x: 1.2, want: 2 },
    { x: 2, want: 2 },
    { x: 2.5, want: 5 },
    { x: 7, want: 10 },
    { x: 10, want: 10 },
    { x: 11, want: 20 },
    { x: 49, want: 50 },
    { x: 51, want: 100 },
    { x: 1000, want: 1000 },
    { x: 1001, want: 2000 },
  ])('$x gives $want', ({ x, want }) => {
    expect(niceStep(x)).toBe(want);
  });
});

describe('value axis', () => {
  it.each([
    { name: 'empty list', values: [], want: { bottom: 0, top: 5, ticks: [0, 5] } },
    { name: '0 and 3', values: [0, 3], want: { bottom: 0, top: 4, ticks: [0, 1, 2, 3, 4] } },
    { name: 'all 40: stays off zero', values: [40, 40, 40], want: { bottom: 39, top: 41, ticks: [39, 40, 41] } },
    { name: 'all zero: at least one', values: [0, 0], want: { bottom: 0, top: 2, ticks: [0, 1, 2] } },
    { name: 'fractions below one', values: [0.2, 0.6], want: { bottom: 0, top: 2, ticks: [0, 1, 2] } },
    { name: '0 to 100: step 50', values: [0, 100], want: { bottom: 0, top: 150, ticks: [0, 50, 100, 150] } },
    {
      name: 'high band: bottom rounds down, top up',
      values: [180, 220],
      want: { bottom: 160, top: 240, ticks: [160, 180, 200, 220, 240] },
    },
    { name: 'low band falls back to zero', values: [10, 30], want: { bottom: 0, top: 40, ticks: [0, 10, 20, 30, 40] } },
    { name: 'non-finite values are left out', values: [NaN, 3, Infinity, 0], want: { bottom: 0, top: 4, ticks: [0, 1, 2, 3, 4] } },
  ])('$name', ({ values, want }) => {
    expect(valueAxis(values)).toEqual(want);
  });
});

describe('scales', () => {
  const win = { from: 1000, to: 2000, bucketSeconds: 100 };
  it.each([
    { name: 'bucket at from sits half a bucket in', ts: 1000, want: 50 },
    { name: 'last bucket', ts: 1900, want: 950 },
    { name: 'bucket straddling from', ts: 950, want: 0 },
  ])('x of $name', ({ ts, want }) => {
    expect(bucketX(ts, win, 1000)).toBeCloseTo(want, 9);
  });

  it('puts values between the frame top and bottom', () => {
    const axis = { bottom: 0, top: 4, ticks: [] };
    const frame = { width: 1000, top: 10, bottom: 180 };
    expect(valueY(0, axis, frame)).toBe(180);
    expect(valueY(4, axis, frame)).toBe(10);
    expect(valueY(1, axis, frame)).toBeCloseTo(137.5, 9);
  });

  it.each([
    { name: 'left edge', x: 100, want: 1000 },
    { name: 'middle', x: 300, want: 1500 },
    { name: 'beyond the right edge is clamped', x: 900, want: 2000 },
    { name: 'before the left edge is clamped', x: 0, want: 1000 },
  ])('pointer time at $name', ({ x, want }) => {
    expect(pointerTime(x, 100, 400, win)).toBe(want);
  });
});

describe('runs at gaps', () => {
  const M = 60;
  it.each([
    { name: 'none', ts: [], want: [] },
    { name: 'one point', ts: [0], want: [[0, 1]] },
    { name: 'adjacent buckets', ts: [0, 300, 600], want: [[0, 3]] },
    // 12:00, 12:05 and 12:30 with 5-minute buckets: the last point is a run of its own (a dot).
    { name: '12:00, 12:05, 12:30', ts: [720 * M, 725 * M, 750 * M], want: [[0, 2], [2, 3]] },
    { name: 'a skipped bucket breaks', ts: [0, 600, 900], want: [[0, 1], [1, 3]] },
  ])('$name', ({ ts, want }) => {
    expect(splitRuns(ts, 300)).toEqual(want);
  });
});

describe('series shape', () => {
  const win = { from: 0, to: 1000, bucketSeconds: 100 };
  const axis = { bottom: 0, top: 10, ticks: [] };
  const frame = { width: 1000, top: 10, bottom: 110 };

  it('draws runs as paths, lone points as dots, and areas down to the axis', () => {
    const shape = seriesShape([0, 100, 500], [0, 10, 5], win, axis, frame, true);
    expect(shape.lines).toEqual(['M50 110L150 10']);
    expect(shape.areas).toEqual(['M50 110L150 10L150 110L50 110Z']);
    expect(shape.dots).toEqual([{ x: 550, y: 60 }]);
  });

  it('rounds coordinates to one decimal', () => {
    const shape = seriesShape([0, 100], [1 / 3, 2 / 3], win, { bottom: 0, top: 1, ticks: [] }, frame);
    expect(shape.lines[0]).toBe('M50 76.7L150 43.3');
    expect(shape.areas).toEqual([]);
  });
});

describe('bucket under the pointer', () => {
  const ts = [0, 300, 600, 2400];
  it.each([
    { name: 'on a bucket centre', t: 450, want: 1 },
    { name: 'between two centres, nearer the second', t: 760, want: 2 },
    { name: 'before the first point, within 1.5 buckets', t: -300, want: 0 },
    { name: 'beyond 1.5 buckets of every point', t: -310, want: -1 },
    { name: 'in the gap, nearer the lone point', t: 2200, want: 3 },
    { name: 'in the middle of a wide gap', t: 1650, want: -1 },
    { name: 'after the last point, just within', t: 2550 + 450, want: 3 },
  ])('$name', ({ t, want }) => {
    expect(nearestBucket(ts, t, 300)).toBe(want);
  });

  it('finds nothing in an empty series', () => {
    expect(nearestBucket([], 100, 300)).toBe(-1);
  });

  it.each([
    { t: 0, want: 0 },
    { t: 299.9, want: 0 },
    { t: 300, want: 300 },
    { t: -1, want: -300 },
  ])('bucket start of $t is $want', ({ t, want }) => {
    expect(bucketStart(t, 300)).toBe(want);
  });

  it.each([
    { ts: 600, want: 2 },
    { ts: 900, want: -1 },
    { ts: 2400, want: 3 },
    { ts: 2700, want: -1 },
  ])('point at exactly $ts', ({ ts: at, want }) => {
    expect(pointAt(ts, at)).toBe(want);
  });
});

describe('trend lines', () => {
  it('needs two values', () => {
    expect(trendShape([], 48)).toBeNull();
    expect(trendShape([5], 48)).toBeNull();
  });

  it('spreads points over the width, the high at 4 and the low at height - 4', () => {
    const shape = trendShape([10, 20, 15], 48)!;
    expect(shape.points).toEqual([
      { x: 0, y: 44 },
      { x: 120, y: 4 },
      { x: 240, y: 24 },
    ]);
    expect(shape.line).toBe('M0 44L120 4L240 24');
    expect(shape.area).toBe('M0 44L120 4L240 24L240 48L0 48Z');
  });

  it.each([
    { name: 'flat series gets a band of one each side', values: [5, 5], low: 4, high: 6 },
    { name: 'flat zero never goes below zero', values: [0, 0], low: 0, high: 1 },
  ])('$name', ({ values, low, high }) => {
    const shape = trendShape(values, 48)!;
    expect([shape.low, shape.high]).toEqual([low, high]);
    expect(shape.points.every((p) => Number.isFinite(p.y))).toBe(true);
  });

  it.each([
    { share: 0, count: 60, want: 0 },
    { share: 1, count: 60, want: 59 },
    { share: 0.5, count: 3, want: 1 },
    { share: 0.24, count: 3, want: 0 },
    { share: 0.26, count: 3, want: 1 },
    { share: -0.2, count: 3, want: 0 },
    { share: 1.4, count: 3, want: 2 },
  ])('the sample at $share of $count', ({ share, count, want }) => {
    expect(trendIndex(share, count)).toBe(want);
  });
});
