// Time ticks by the local calendar (across daylight-saving changes) and the date texts of the charts.
import { afterAll, describe, expect, it } from 'vitest';
import { bucketText, bucketTimeText, dateText, dateTimeText, parseRange, rangeLabel, timeTicks } from './chart_time';

// Node reads TZ again whenever it is set; a zone with daylight-saving changes shows the faults.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const savedTz = env.TZ;
const useZone = (zone: string) => {
  env.TZ = zone;
};
// Set at load, before any case (or its table) reads a local time.
useZone('Europe/Berlin');
afterAll(() => {
  if (savedTz === undefined) delete env.TZ;
  else env.TZ = savedTz;
});

/** Unix seconds of a local wall-clock time in the current zone. */
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;
const DAY = 86_400;

/** Each tick as its local "M/D HH:MM" and its label. */
const shown = (ticks: { t: number; label: string }[]) =>
  ticks.map(({ t, label }) => {
    const at = new Date(t * 1000);
    const hm = `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
    return `${at.getMonth() + 1}/${at.getDate()} ${hm} ${label}`;
  });

describe('time ticks', () => {
  it('7 days: every local midnight, also across the spring change (a 23-hour day)', () => {
    const from = local(2025, 3, 27, 15);
    expect(shown(timeTicks('7d', from, from + 7 * DAY))).toEqual([
      '3/28 00:00 Fri 28',
      '3/29 00:00 Sat 29',
      '3/30 00:00 Sun 30',
      '3/31 00:00 Mon 31',
      '4/1 00:00 Tue 1',
      '4/2 00:00 Wed 2',
      '4/3 00:00 Thu 3',
    ]);
  });

  it('30 days: local midnights five days apart, also across the autumn change (a 25-hour day)', () => {
    const from = local(2025, 10, 10, 12);
    expect(shown(timeTicks('30d', from, from + 30 * DAY))).toEqual([
      '10/11 00:00 Oct 11',
      '10/16 00:00 Oct 16',
      '10/21 00:00 Oct 21',
      '10/26 00:00 Oct 26',
      '10/31 00:00 Oct 31',
      '11/5 00:00 Nov 5',
    ]);
  });

  it('24 hours: local hours that are multiples of 4, across the spring change', () => {
    const from = local(2025, 3, 29, 21, 30);
    expect(shown(timeTicks('24h', from, from + DAY))).toEqual([
      '3/30 00:00 00:00',
      '3/30 04:00 04:00',
      '3/30 08:00 08:00',
      '3/30 12:00 12:00',
      '3/30 16:00 16:00',
      '3/30 20:00 20:00',
    ]);
  });

  it('leaves out ticks on from and to themselves', () => {
    const from = local(2025, 3, 3);
    const ticks = timeTicks('24h', from, from + DAY);
    expect(ticks.map((t) => t.label)).toEqual(['04:00', '08:00', '12:00', '16:00', '20:00']);
    expect(timeTicks('7d', from, from + 2 * DAY).map((t) => t.label)).toEqual(['Tue 4']);
  });

  it('gives nothing for an empty window (before the first answer)', () => {
    expect(timeTicks('7d', 0, 0)).toEqual([]);
    expect(timeTicks('24h', 10, 5)).toEqual([]);
  });

  // The window comes with the answer: a broken one must give a short list, never a page that hangs.
  it.each([
    { name: '30 days over 60 years', range: '30d', from: 0, to: 2e9 },
    { name: '24 hours over 30 years', range: '24h', from: 1e9, to: 2e9 },
    { name: 'an end past the last date the engine knows', range: '7d', from: 1.7e9, to: 1e300 },
    { name: 'a start past the last date the engine knows', range: '7d', from: 9e12, to: 9e12 + 7 * DAY },
    { name: 'a start before the first one', range: '24h', from: -9e12, to: 0 },
  ] as const)('keeps a bounded list for $name', ({ range, from, to }) => {
    const ticks = timeTicks(range, from, to);
    expect(ticks.length).toBeLessThanOrEqual(32);
    for (const t of ticks) {
      expect(Number.isFinite(t.t)).toBe(true);
      expect(t.label).not.toMatch(/NaN|undefined/);
    }
  });

  it('skips an hour slot the clock jumps over, and takes a day that starts after midnight at its start', () => {
    // Santiago moved its clocks from 00:00 to 01:00 on 8 September 2024.
    useZone('America/Santiago');
    try {
      const from = local(2024, 9, 7, 12);
      expect(shown(timeTicks('24h', from, from + DAY))).toEqual(['9/7 16:00 16:00', '9/7 20:00 20:00', '9/8 04:00 04:00', '9/8 08:00 08:00', '9/8 12:00 12:00']);
      expect(shown(timeTicks('7d', from, from + 2 * DAY))).toEqual(['9/8 01:00 Sun 8', '9/9 00:00 Mon 9']);
    } finally {
      useZone('Europe/Berlin');
    }
  });

  it('sits at its share of the window', () => {
    const from = local(2025, 1, 6, 12);
    const [first] = timeTicks('7d', from, from + 7 * DAY);
    expect((first!.t - from) / (7 * DAY)).toBeCloseTo(12 / 168, 9);
  });
});

describe('date texts', () => {
  const t = local(2025, 3, 3, 14, 5);
  it.each([
    { name: 'bucket tip', fn: bucketTimeText, want: 'Mon, Mar 3, 14:05' },
    { name: 'date and time', fn: dateTimeText, want: 'Mar 3, 14:05' },
    { name: 'date', fn: dateText, want: 'Mar 3, 2025' },
  ])('$name', ({ fn, want }) => {
    expect(fn(t)).toBe(want);
  });

  it.each([
    { s: 300, want: '5 min' },
    { s: 1800, want: '30 min' },
    { s: 3600, want: '1 h' },
    { s: 7200, want: '2 h' },
  ])('bucket of $s s reads $want', ({ s, want }) => {
    expect(bucketText(s)).toBe(want);
  });

  it.each([
    { value: '30d', want: '30d' },
    { value: '1h', want: '7d' },
    { value: '24H', want: '7d' },
    { value: null, want: '7d' },
  ])('stored range $value reads as $want', ({ value, want }) => {
    expect(parseRange(value, '7d')).toBe(want);
  });

  it('labels the ranges', () => {
    expect(['24h', '7d', '30d'].map((r) => rangeLabel(r as '24h'))).toEqual(['24 hours', '7 days', '30 days']);
  });
});
