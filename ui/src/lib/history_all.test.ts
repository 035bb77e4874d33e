// The all-servers history page: its answer, series colours, stored choices and table texts.
import { describe, expect, it } from 'vitest';
import { contrastRatio, readableToward } from './color';
import { chartCase, chartInk, chartLabel, loadChoices, nowCell, parseAllHistory, recordedText, saveChoices, SERIES_PALETTE, seriesColors } from './history_all';
import { createSafeStorage, type KeyValueStore } from './storage';
import { themeById } from './themes';

const memoryStore = (init: Record<string, string> = {}): KeyValueStore & { data: Map<string, string> } => {
  const data = new Map(Object.entries(init));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
};

describe('recorded share', () => {
  it.each([
    { r: null, want: '–' },
    { r: 1, want: '100%' },
    { r: 0.9996, want: '100%' },
    { r: 0.9995, want: '100%' },
    { r: 0.9994, want: '99.9%' },
    { r: 0.5, want: '50.0%' },
    { r: 0.1, want: '10.0%' },
    { r: 0.05, want: '5.00%' },
    { r: 0.00012, want: '0.01%' },
    { r: 0, want: '0.00%' },
  ])('$r shows $want', ({ r, want }) => {
    expect(recordedText(r)).toBe(want);
  });
});

describe('series colours', () => {
  const DARK = chartInk(themeById('dark'));
  const P = SERIES_PALETTE;
  const servers = (...colors: (string | null)[]) => colors.map((color) => ({ color }));

  it('draws on the theme\'s card, moving toward its text colour', () => {
    expect(DARK).toEqual({ card: '#232428', text: '#dbdee1' });
  });

  it.each([
    { name: 'a readable own colour', list: servers('#f5c344'), want: ['#f5c344'] },
    { name: 'first without a colour', list: servers(null), want: [P[0]] },
    { name: 'colourless servers take the palette in order', list: servers(null, null, null), want: [P[0], P[1], P[2]] },
    {
      name: 'a palette colour a server picked is skipped, wherever that server is',
      list: servers(null, P[1], null, '#F2803A', null),
      want: [P[0], P[1], P[2], '#f2803a', P[3]],
    },
    { name: 'a colour that is not plain hex is not used', list: servers('url(http://x/)', P[0]), want: [P[1], P[0]] },
    {
      name: 'by position once every palette colour is shown: the tenth (position 9) takes the second',
      list: servers(...Array<null>(10).fill(null)),
      want: [...P, P[0], P[1]],
    },
    {
      name: 'by position also when picked colours used the palette up',
      list: servers(...P.slice(0, 7), null, null),
      want: [...P.slice(0, 7), P[7], P[0]],
    },
  ])('$name', ({ list, want }) => {
    expect(seriesColors(list, DARK)).toEqual(want);
  });

  it.each([
    { name: 'an own colour unreadable on the dark card', theme: 'dark', list: servers('#150280'), index: 0 },
    { name: 'the yellow of the palette on a light card', theme: 'light', list: servers(null, null), index: 1 },
  ])('$name reaches 3:1 toward the text colour', ({ theme, list, index }) => {
    const ink = chartInk(themeById(theme));
    const given = list[index]!.color ?? P[index]!;
    expect(contrastRatio(given, ink.card)!).toBeLessThan(3);
    const got = seriesColors(list, ink)[index]!;
    expect(got).toBe(readableToward(given, ink.text, ink.card));
    expect(contrastRatio(got, ink.card)!).toBeGreaterThanOrEqual(3);
  });
});

describe('table texts', () => {
  it.each([
    { name: 'connected with slots', s: { connected: true, players: 7, slots: 50, recording: true }, want: { text: '7 of 50', pill: false } },
    { name: 'connected without slots', s: { connected: true, players: 0, slots: null, recording: false }, want: { text: '0', pill: false } },
    { name: 'connected, count unknown', s: { connected: true, players: null, slots: 50, recording: true }, want: { text: 'Offline', pill: true } },
    { name: 'offline, recording', s: { connected: false, players: null, slots: 50, recording: true }, want: { text: 'Offline', pill: true } },
    { name: 'offline, not recording', s: { connected: false, players: null, slots: null, recording: false }, want: { text: 'Not recording', pill: true } },
  ])('now: $name', ({ s, want }) => {
    expect(nowCell(s)).toEqual(want);
  });

  it('labels the chart by the servers shown', () => {
    expect(chartLabel(1, '7 days')).toBe('Players online on 1 server over the last 7 days.');
    expect(chartLabel(0, '24 hours')).toBe('Players online on 0 servers over the last 24 hours.');
    expect(chartLabel(3, '30 days')).toBe('Players online on 3 servers over the last 30 days.');
  });
});

describe('answer', () => {
  const server = (over: Record<string, unknown>) => ({
    id: 1,
    name: 'A',
    color: null,
    recording: true,
    connected: false,
    players: null,
    slots: null,
    points: [],
    peak: null,
    average: null,
    firstSample: null,
    recorded: null,
    ...over,
  });

  it('reads servers in the given order with their points and look-up times', () => {
    const parsed = parseAllHistory({
      from: 0,
      to: 604_800,
      bucketSeconds: 1800,
      servers: [
        server({ id: 2, name: 'beta', color: '#abcdef', points: [{ ts: 3600, avgPlayers: 2, maxPlayers: 3, slots: 10 }], recorded: 0.5 }),
        server({ id: 'x' }),
        server({ id: 1, color: 'red; background: url(x)' }),
      ],
    })!;
    expect(parsed.servers.map((s) => [s.id, s.name, s.color])).toEqual([
      [2, 'beta', '#abcdef'],
      [1, 'A', null],
    ]);
    expect(parsed.servers[0]!.ts).toEqual([3600]);
    expect(parsed.servers[0]!.recorded).toBe(0.5);
  });

  it.each([
    { name: 'no answer yet', data: null, want: 'loading' },
    { name: 'no servers', data: { from: 0, to: 1, bucketSeconds: 300, servers: [] }, want: 'no-servers' },
    { name: 'nothing recorded', data: { from: 0, to: 1, bucketSeconds: 300, servers: [server({})] }, want: 'empty' },
    {
      name: 'points, even in a hidden server only',
      data: { from: 0, to: 1, bucketSeconds: 300, servers: [server({}), server({ id: 2, points: [{ ts: 0, avgPlayers: 1 }] })] },
      want: 'chart',
    },
  ])('chart body with $name', ({ data, want }) => {
    expect(chartCase(data === null ? null : parseAllHistory(data))).toBe(want);
  });
});

describe('stored choices', () => {
  it.each<{ name: string; init: Record<string, string>; want: unknown }>([
    { name: 'nothing stored', init: {}, want: { range: '7d', hidden: [] } },
    { name: 'stored values', init: { 'brimvale.allHistoryRange': '30d', 'brimvale.allHistoryHidden': '[3,5]' }, want: { range: '30d', hidden: [3, 5] } },
    { name: 'unreadable hidden list', init: { 'brimvale.allHistoryHidden': '[3,' }, want: { range: '7d', hidden: [] } },
    { name: 'not a list of ids', init: { 'brimvale.allHistoryHidden': '{"a":1}', 'brimvale.allHistoryRange': 'all' }, want: { range: '7d', hidden: [] } },
    { name: 'stray entries dropped', init: { 'brimvale.allHistoryHidden': '[1,"2",null,4]' }, want: { range: '7d', hidden: [1, 4] } },
  ])('$name', ({ init, want }) => {
    expect(loadChoices(createSafeStorage(() => memoryStore(init)))).toEqual(want);
  });

  it('writes both values together', () => {
    const backing = memoryStore();
    saveChoices(createSafeStorage(() => backing), { range: '24h', hidden: [] });
    expect(Object.fromEntries(backing.data)).toEqual({ 'brimvale.allHistoryRange': '24h', 'brimvale.allHistoryHidden': '[]' });
  });
});
