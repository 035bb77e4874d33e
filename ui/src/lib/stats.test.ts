// The stats page's maths and texts: the frame-rate gauge, card figures, change marks and the history answer.
import { describe, expect, it } from 'vitest';
import {
  changeMark,
  fpsFigures,
  fpsLevel,
  fullPercent,
  gameClock,
  gaugeAngle,
  gaugeArc,
  gaugeMax,
  gaugeTicks,
  groupThousands,
  memoryText,
  parseFpsRate,
  parseStatsHistory,
  playersText,
  rateText,
  trendLabel,
} from './stats';

describe('frame-rate gauge', () => {
  it.each([
    { name: 'no values', values: [], want: 60 },
    { name: 'exactly 60', values: [60], want: 60 },
    { name: '65', values: [65], want: 120 },
    { name: 'a sample above the value', values: [30, 130], want: 240 },
    { name: '250', values: [250], want: 300 },
    { name: '301 rounds up to the next hundred', values: [301], want: 400 },
    { name: '1000', values: [1000], want: 1000 },
    { name: 'a broken figure is ignored', values: [NaN, 50], want: 60 },
  ])('maximum for $name is $want', ({ values, want }) => {
    expect(gaugeMax(values)).toBe(want);
  });

  const majors = (max: number) =>
    gaugeTicks(max)
      .filter((t) => t.major)
      .map((t) => t.value);
  const minors = (max: number) =>
    gaugeTicks(max)
      .filter((t) => !t.major)
      .map((t) => t.value);

  it.each([
    { max: 60, major: [0, 10, 20, 30, 40, 50, 60], minor: [5, 15, 25, 35, 45, 55] },
    { max: 120, major: [0, 20, 40, 60, 80, 100, 120], minor: [10, 30, 50, 70, 90, 110] },
    { max: 300, major: [0, 50, 100, 150, 200, 250, 300], minor: [25, 75, 125, 175, 225, 275] },
    { max: 240, major: [0, 50, 100, 150, 200], minor: [25, 75, 125, 175, 225] },
  ])('ticks of a gauge up to $max', ({ max, major, minor }) => {
    expect(majors(max)).toEqual(major);
    expect(minors(max)).toEqual(minor);
  });

  // The frame rate is the game server's figure: a broken or hostile one must not hang the page.
  it.each([
    { max: 1000, step: 50, count: 21 },
    { max: 1100, step: 100, count: 12 },
    { max: gaugeMax([123_456]), step: 10_000, count: 13 },
    { max: gaugeMax([1e12]), step: 5e10, count: 21 },
  ])('a gauge up to $max keeps a handful of labelled ticks', ({ max, step, count }) => {
    const got = majors(max);
    expect(got).toHaveLength(count);
    expect(got[1]).toBe(step);
    expect(gaugeTicks(max)).toHaveLength(2 * count - 1);
  });

  it('a gauge up to the largest figures still has few ticks', () => {
    for (const fps of [1e200, 1e300, Number.MAX_VALUE]) {
      const ticks = gaugeTicks(gaugeMax([fps]));
      expect(ticks.length).toBeGreaterThan(2);
      expect(ticks.length).toBeLessThanOrEqual(2 * 21);
    }
  });

  it.each([
    { fps: 0, want: 'critical' },
    { fps: 14.6, want: 'critical' }, // shown as 15, but the level reads the unrounded value
    { fps: 15, want: 'warning' },
    { fps: 29.9, want: 'warning' },
    { fps: 30, want: 'good' },
    { fps: 250, want: 'good' },
  ])('level of $fps is $want', ({ fps, want }) => {
    expect(fpsLevel(fps)).toBe(want);
  });

  it.each([
    { value: 0, max: 60, want: -125 },
    { value: 60, max: 60, want: 125 },
    { value: 30, max: 60, want: 0 },
    { value: 14.6, max: 60, want: -125 + (15 / 60) * 250 },
    { value: 90, max: 60, want: 125 },
    { value: -5, max: 60, want: -125 },
    { value: NaN, max: 60, want: -125 },
  ])('needle of $value on a gauge to $max', ({ value, max, want }) => {
    expect(gaugeAngle(value, max)).toBeCloseTo(want, 9);
  });

  it('draws arcs clockwise from straight-up angles, the long way round past 180°', () => {
    // From -125° to 0°: starts left of and below the top, ends at the top.
    expect(gaugeArc(100, 100, 80, 0, 30, 60)).toBe('M34.47 145.89A80 80 0 0 1 100 20');
    expect(gaugeArc(100, 100, 80, 0, 60, 60)).toBe('M34.47 145.89A80 80 0 1 1 165.53 145.89');
  });

  it.each([
    { name: 'value and samples', value: 40, samples: [50, 30, 60], want: { low: 30, average: 47, high: 60 } },
    { name: 'value lower than every sample', value: 10.4, samples: [50], want: { low: 10, average: 50, high: 50 } },
    { name: 'no samples: the value', value: 59.6, samples: [], want: { low: 60, average: 60, high: 60 } },
  ])('low, average and high with $name', ({ value, samples, want }) => {
    expect(fpsFigures(value, samples)).toEqual(want);
  });

  it.each([
    { stored: '1', want: 1 },
    { stored: '30', want: 30 },
    { stored: '3', want: 5 },
    { stored: ' 10', want: 5 },
    { stored: '', want: 5 },
    { stored: null, want: 5 },
  ])('stored refresh $stored reads as $want', ({ stored, want }) => {
    expect(parseFpsRate(stored)).toBe(want);
  });
});

describe('card texts', () => {
  it.each([
    { b: 0, want: '0 B/s' },
    { b: 1023, want: '1023 B/s' },
    { b: 1024, want: '1 KB/s' },
    { b: 48_211, want: '47 KB/s' },
    { b: 1_048_575, want: '1024 KB/s' },
    { b: 1_048_576, want: '1.0 MB/s' },
    { b: 5_500_000, want: '5.2 MB/s' },
  ])('rate of $b bytes/s', ({ b, want }) => {
    expect(rateText(b)).toBe(want);
  });

  it.each([
    { n: 0, want: '0' },
    { n: 999, want: '999' },
    { n: 1000, want: '1,000' },
    { n: 184_327, want: '184,327' },
    { n: 1_234_567.6, want: '1,234,568' },
  ])('thousands of $n', ({ n, want }) => {
    expect(groupThousands(n)).toBe(want);
  });

  it.each([
    { players: 2, max: 100, want: 2 },
    { players: 1, max: 3, want: 33 },
    { players: 5, max: 0, want: 0 },
    { players: 120, max: 100, want: 120 },
  ])('$players of $max is $want% full', ({ players, max, want }) => {
    expect(fullPercent(players, max)).toBe(want);
  });

  it('reads memory, the in-game clock and player counts', () => {
    expect(memoryText(6214)).toBe('6.07 GB');
    expect(gameClock('11/07/2024 14:32:05')).toBe('14:32:05');
    expect(gameClock('14:32')).toBe('14:32');
    expect([playersText(0), playersText(1), playersText(2)]).toEqual(['0 players', '1 player', '2 players']);
  });
});

describe('change mark', () => {
  const at = (minutes: number, v: number) => ({ t: minutes * 60_000, v });
  const mb = (n: number) => `${n} MB`;
  it.each([
    { name: 'one sample', samples: [at(0, 5)], want: null },
    { name: 'rise', samples: [at(0, 100), at(4.6, 130)], want: { arrow: '▲', text: '+30 MB in 5 min', direction: 'up' } },
    { name: 'fall uses the minus sign', samples: [at(0, 130), at(2, 100)], want: { arrow: '▼', text: '−30 MB in 2 min', direction: 'down' } },
    { name: 'flat, a window of at least a minute', samples: [at(0, 7), at(0.1, 7)], want: { arrow: '•', text: '0 MB in 1 min', direction: 'flat' } },
    { name: 'first and last count, not the middle', samples: [at(0, 1), at(1, 99), at(2, 3)], want: { arrow: '▲', text: '+2 MB in 2 min', direction: 'up' } },
  ])('$name', ({ samples, want }) => {
    expect(changeMark(samples, mb)).toEqual(want);
  });

  it('labels a trend line with its latest, low and high values', () => {
    expect(trendLabel('Server FPS over time', [60, 45, 58], (n) => `${n} FPS`)).toBe(
      'Server FPS over time. Latest 58 FPS, low 45 FPS, high 60 FPS.',
    );
  });
});

describe('history answer', () => {
  const answer = {
    from: 1000,
    to: 2000,
    bucketSeconds: 300,
    points: [
      { ts: 1200, avgPlayers: 3.5, maxPlayers: 5, slots: 50 },
      { ts: 900, avgPlayers: 1, maxPlayers: 1, slots: 50 },
      { ts: 'x', avgPlayers: 1 },
      null,
    ],
    peak: { ts: 1234, players: 5 },
    average: 2.25,
  };

  it('reads the window, points in time order, peak and average; skips broken points', () => {
    expect(parseStatsHistory(answer)).toEqual({
      from: 1000,
      to: 2000,
      bucketSeconds: 300,
      points: [
        { ts: 900, avgPlayers: 1, maxPlayers: 1, slots: 50 },
        { ts: 1200, avgPlayers: 3.5, maxPlayers: 5, slots: 50 },
      ],
      peak: { ts: 1234, players: 5 },
      average: 2.25,
    });
  });

  it.each([
    { name: 'not an object', value: [] },
    { name: 'no bucket length', value: { ...answer, bucketSeconds: 0 } },
    { name: 'an empty window', value: { ...answer, to: 1000 } },
    { name: 'a text for from', value: { ...answer, from: '1000' } },
  ])('rejects $name', ({ value }) => {
    expect(parseStatsHistory(value)).toBeNull();
  });

  it('reads a missing peak and average as none', () => {
    const parsed = parseStatsHistory({ from: 0, to: 1, bucketSeconds: 300, points: [], peak: null, average: null });
    expect(parsed).toMatchObject({ points: [], peak: null, average: null });
  });
});
