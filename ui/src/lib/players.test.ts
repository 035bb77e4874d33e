// The Players page's records, derived lists, search, sorting and column texts.
import { describe, expect, it } from 'vitest';
import {
  actionAllowed,
  applyKnownAnswer,
  banLabel,
  knownSince,
  actionResultText,
  withServerReply,
  actionTitle,
  connectedText,
  expiresText,
  filterRows,
  healthView,
  hoursPlayedText,
  lastSeenText,
  offlineFields,
  offlinePlayers,
  onlineFields,
  parseBans,
  prepareSearch,
  parseKnown,
  parseOnline,
  playerLabel,
  isBlankName,
  sortOnline,
  type KnownPlayer,
} from './players';

const NOW = 1_800_000_000;
const known = (steamId: string, over: Partial<KnownPlayer> = {}) => ({
  steamId,
  name: `P${steamId}`,
  firstSeen: NOW - 1000,
  lastSeen: NOW - 10,
  lastAddress: '10.0.0.1',
  totalSeconds: 600,
  ...over,
});

describe('parsing', () => {
  it('skips entries without a Steam ID text and fills missing fields', () => {
    const online = parseOnline([{ steamId: '7' }, { steamId: 7 }, null, 'x', { name: 'no id' }, { steamId: '8', ping: 'fast', health: 55.5 }]);
    expect(online).toEqual([
      { steamId: '7', name: '', ping: 0, address: '', connectedSeconds: 0, health: 0 },
      { steamId: '8', name: '', ping: 0, address: '', connectedSeconds: 0, health: 55.5 },
    ]);
    expect(parseOnline({ steamId: '7' })).toEqual([]);
    expect(parseBans([{ steamId: '7', name: 'A', reason: 'r', expires: 5 }, { steamId: '8', expires: 'soon' }])).toEqual([
      { steamId: '7', name: 'A', reason: 'r', expires: 5 },
      { steamId: '8', name: '', reason: '', expires: null },
    ]);
  });

  it('keeps the online list, and each unchanged row, as the same objects', () => {
    const ann = { steamId: '1', name: 'Ann', ping: 30, address: '10.0.0.1', connectedSeconds: 60, health: 80 };
    const bo = { steamId: '2', name: 'Bo', ping: 40, address: '10.0.0.2', connectedSeconds: 90, health: 100 };
    const first = parseOnline([ann, bo]);
    expect(parseOnline([{ ...ann }, { ...bo }], first)).toBe(first);
    const changes = [
      { name: 'a field of one row', answer: [ann, { ...bo, ping: 41 }], kept: [true, false] },
      { name: 'a row less', answer: [ann], kept: [true] },
      { name: 'the rows swapped', answer: [bo, ann], kept: [false, false] },
    ];
    for (const c of changes) {
      const next = parseOnline(c.answer, first);
      expect(next, c.name).not.toBe(first);
      expect(next.map((p, i) => p === first[i]), c.name).toEqual(c.kept);
      expect(next, c.name).toEqual(c.answer);
    }
  });

  it('keeps the known list, and each unchanged row, as the same objects', () => {
    const first = parseKnown([known('1'), known('2'), known('3')], []);
    expect(parseKnown([known('1'), known('2'), known('3')], first)).toBe(first);

    // Player 3 came online and moved to the top with a new last-seen time; 1 and 2 are untouched.
    const next = parseKnown([known('3', { lastSeen: NOW }), known('1'), known('2')], first);
    expect(next).not.toBe(first);
    expect(next[0]).not.toBe(first[2]);
    expect(next[0]!.lastSeen).toBe(NOW);
    expect(next[1]).toBe(first[0]);
    expect(next[2]).toBe(first[1]);

    expect(parseKnown([known('1'), known('2')], first)).not.toBe(first);
    expect(parseKnown([known('1'), known('2'), known('3', { name: 'renamed' })], first)[2]!.name).toBe('renamed');
  });
});

describe('known players seen since the last poll', () => {
  const start = parseKnown([known('3', { lastSeen: NOW - 5 }), known('1', { lastSeen: NOW - 50 }), known('2', { lastSeen: NOW - 500 })], []);

  it.each([
    {
      name: 'one player seen again moves first, the others stay the same objects',
      answer: { full: false, players: [known('2', { lastSeen: NOW, totalSeconds: 700 })], total: 3 },
      ids: ['2', '3', '1'],
      complete: true,
    },
    {
      name: 'a new player',
      answer: { full: false, players: [known('4', { lastSeen: NOW }), known('3', { lastSeen: NOW - 5 })], total: 4 },
      ids: ['4', '3', '1', '2'],
      complete: true,
    },
    {
      name: 'a player seen for the first time',
      answer: { full: false, players: [known('5', { firstSeen: NOW, lastSeen: NOW }), known('3', { lastSeen: NOW })], total: 4 },
      ids: ['5', '3', '1', '2'],
      complete: true,
    },
    {
      name: 'a total that does not add up asks for everything next time',
      answer: { full: false, players: [known('4', { lastSeen: NOW })], total: 7 },
      ids: ['4', '3', '1', '2'],
      complete: false,
    },
    {
      name: 'a whole list replaces the rows',
      answer: { full: true, players: [known('1', { lastSeen: NOW - 50 })], total: 1 },
      ids: ['1'],
      complete: true,
    },
    { name: 'an array is a whole list', answer: [known('2', { lastSeen: NOW - 500 })], ids: ['2'], complete: true },
    { name: 'nothing readable', answer: 'oops', ids: ['3', '1', '2'], complete: false },
  ])('$name', ({ answer, ids, complete }) => {
    const result = applyKnownAnswer(start, answer);
    expect(result.known.map((p) => p.steamId)).toEqual(ids);
    expect(result.complete).toBe(complete);
    for (const p of result.known) {
      const old = start.find((o) => o.steamId === p.steamId);
      const sent = Array.isArray(answer) ? answer : (answer as { players?: KnownPlayer[] }).players;
      const changed = sent?.find((c) => c.steamId === p.steamId);
      if (old && (!changed || JSON.stringify(changed) === JSON.stringify(old))) expect(p).toBe(old);
    }
  });

  it('keeps the list itself when the rows sent are the ones it has', () => {
    expect(applyKnownAnswer(start, { full: false, players: [known('3', { lastSeen: NOW - 5 })], total: 3 }).known).toBe(start);
    expect(applyKnownAnswer(start, { full: false, players: [], total: 3 })).toEqual({ known: start, complete: true });
  });

  it('asks from the latest last-seen time on, or for everything without a list', () => {
    expect(knownSince(start)).toBe(NOW - 5);
    expect(knownSince([])).toBeNull();
  });
});

describe('derived lists', () => {
  it('offline players are the known ones not online, in the known order', () => {
    const list = parseKnown([known('3'), known('1'), known('2')], []);
    expect(offlinePlayers(list, new Set(['1'])).map((p) => p.steamId)).toEqual(['3', '2']);
  });

  it('sorts online players by name in the locale, equal names by Steam ID', () => {
    const online = parseOnline([
      { steamId: '2', name: 'bob' },
      { steamId: '9', name: 'Émile' },
      { steamId: '1', name: 'Bob' },
      { steamId: '3', name: 'alice' },
      { steamId: '0', name: 'bob' },
    ]);
    const sorted = sortOnline(online);
    expect(sorted.map((p) => `${p.name}/${p.steamId}`)).toEqual(['alice/3', 'bob/0', 'bob/2', 'Bob/1', 'Émile/9']);

    // The next poll's records of the same players keep that order and are the new records.
    const next = parseOnline([...online].reverse().map((p) => ({ ...p, ping: 99 })));
    const again = sortOnline(next, sorted);
    expect(again.map((p) => p.steamId)).toEqual(['3', '0', '2', '1', '9']);
    expect(again.every((p) => p.ping === 99)).toBe(true);
    // A renamed or new player sorts anew.
    const renamed = parseOnline([...online.filter((p) => p.steamId !== '3'), { steamId: '3', name: 'Zed' }]);
    expect(sortOnline(renamed, sorted).map((p) => p.steamId)).toEqual(['0', '2', '1', '9', '3']);
    const swapped = parseOnline([...online.filter((p) => p.steamId !== '3'), { steamId: '4', name: 'alice' }]);
    expect(sortOnline(swapped, sorted).map((p) => p.steamId)).toEqual(['4', '0', '2', '1', '9']);
  });

  it('searches trimmed and lower-cased in each row kind\u2019s own fields', () => {
    const online = parseOnline([
      { steamId: '76561199000000001', name: 'Ann', address: '203.0.113.9' },
      { steamId: '76561199000000002', name: 'Bo', address: '198.51.100.7' },
    ]);
    const names = (rows: readonly { name: string }[]) => rows.map((r) => r.name);
    expect(names(filterRows(online, '  ANN ', onlineFields))).toEqual(['Ann']);
    expect(names(filterRows(online, '0002', onlineFields))).toEqual(['Bo']);
    expect(names(filterRows(online, '203.0', onlineFields))).toEqual(['Ann']);
    expect(filterRows(online, '', onlineFields)).toBe(online);
    // No match across the boundary of two fields.
    expect(filterRows(online, 'ann76561', onlineFields)).toEqual([]);
    const offline = parseKnown([known('5', { name: 'Cy', lastAddress: '192.0.2.4' })], []);
    expect(names(filterRows(offline, '192.0.2', offlineFields))).toEqual(['Cy']);
  });
});

describe('search texts prepared while idle', () => {
  it('works a slice at a time until every row has its text, and can be stopped', () => {
    const rows = parseKnown(
      Array.from({ length: 2000 }, (_, i) => known(String(i), { name: `Name ${i}` })),
      [],
    );
    const slices: (() => void)[] = [];
    let seen = 0;
    const fields = (p: KnownPlayer) => {
      seen++;
      return offlineFields(p);
    };
    let budget = 0;
    prepareSearch(rows, fields, (work) => {
      slices.push(() => {
        budget = 3;
        work(() => budget--);
      });
      return () => slices.splice(0);
    });
    slices.shift()!();
    expect(seen).toBe(1000); // two slices of 500 fit the first idle time
    while (slices.length > 0) slices.shift()!();
    expect(seen).toBe(2000);
    expect(filterRows(rows, 'name 1999', fields).map((p) => p.steamId)).toEqual(['1999']);
    expect(seen).toBe(2000);

    const stop = prepareSearch(parseKnown([known('x')], []), offlineFields, (work) => {
      slices.push(() => work(() => 10));
      return () => slices.splice(0);
    });
    stop();
    expect(slices).toEqual([]);
  });
});

describe('column texts', () => {
  it.each([
    { health: 130, want: { percent: 100, text: '100', level: 'good' } },
    { health: -5, want: { percent: 0, text: '0', level: 'low' } },
    { health: 60, want: { percent: 60, text: '60', level: 'hurt' } },
    { health: 60.4, want: { percent: 60.4, text: '60', level: 'good' } },
    { health: 25, want: { percent: 25, text: '25', level: 'low' } },
    { health: 26, want: { percent: 26, text: '26', level: 'hurt' } },
  ])('health $health', ({ health, want }) => {
    expect(healthView(health)).toEqual(want);
  });

  it.each([
    { s: -3, want: '0s' },
    { s: 59, want: '59s' },
    { s: 60, want: '1m' },
    { s: 3599, want: '59m' },
    { s: 3600 + 5 * 60 + 9, want: '1h 5m' },
  ])('connected $s s', ({ s, want }) => {
    expect(connectedText(s)).toBe(want);
  });

  it.each([
    { s: undefined, want: '–' },
    { s: 59, want: '–' },
    { s: 60, want: '1 min' },
    { s: 3599, want: '59 min' },
    { s: 5 * 3600, want: '5.0 h' },
    { s: 99.5 * 3600, want: '99.5 h' },
    { s: 1234 * 3600, want: '1,234 h' },
  ])('hours played $s s', ({ s, want }) => {
    expect(hoursPlayedText(s)).toBe(want);
  });

  it.each([
    { ago: 59, want: 'just now' },
    { ago: 60, want: '1 min ago' },
    { ago: 3599, want: '59 min ago' },
    { ago: 3600, want: '1 h ago' },
    { ago: 86_399, want: '23 h ago' },
    { ago: 86_400, want: '1 day ago' },
    { ago: 2 * 86_400, want: '2 days ago' },
    { ago: 30 * 86_400 - 1, want: '29 days ago' },
    { ago: -30, want: 'just now' },
  ])('last seen $ago s ago', ({ ago, want }) => {
    expect(lastSeenText(NOW - ago, NOW)).toBe(want);
  });

  it('shows a date from 30 days on, and ban ends as date and time or Never', () => {
    const then = NOW - 30 * 86_400;
    expect(lastSeenText(then, NOW)).toBe(new Date(then * 1000).toLocaleDateString());
    expect(expiresText(null)).toBe('Never');
    expect(expiresText(NOW)).toBe(new Date(NOW * 1000).toLocaleString());
  });
});

describe('actions', () => {
  const ID = '76561199000000003';
  const ann = { steamId: '76561199000000001', name: 'Ann', online: true };
  const nameless = { steamId: '76561199000000002', name: '', online: false };

  it('titles and results name the player, else the Steam ID', () => {
    expect(actionTitle({ type: 'kick', ...ann })).toBe('Kick Ann?');
    expect(actionTitle({ type: 'ban', ...nameless })).toBe('Ban 76561199000000002?');
    expect(actionResultText({ type: 'kick', ...ann }, '  AFK ')).toBe('Kicked Ann: AFK');
    expect(actionResultText({ type: 'ban', ...nameless }, 'Cheating')).toBe('Banned 76561199000000002: Cheating');
    expect(actionResultText({ type: 'unban', ...ann }, '')).toBe('Unbanned Ann');
  });

  // A name that shows nothing is named by the Steam ID wherever a player is named.
  it.each([
    { label: 'a name', name: 'Ann', shown: 'Ann' },
    { label: 'a name with blanks around it', name: '  Ann ', shown: '  Ann ' },
    { label: 'empty', name: '', shown: ID },
    { label: 'blanks', name: '      ', shown: ID },
    { label: 'tabs and line breaks', name: '\t\n\r\v\f', shown: ID },
    { label: 'no-break and ideographic spaces', name: '\u00a0\u3000\u2003\u202f', shown: ID },
    { label: 'next-line and line separators', name: '\u0085\u2028\u2029', shown: ID },
    { label: 'an Ogham space mark', name: '\u1680', shown: ID },
  ])('a player named by $label', ({ name, shown }) => {
    const p = { steamId: ID, name, online: true };
    expect(playerLabel(p)).toBe(shown);
    expect(actionTitle({ type: 'kick', ...p })).toBe(`Kick ${shown}?`);
    expect(actionResultText({ type: 'unban', ...p }, '')).toBe(`Unbanned ${shown}`);
  });

  // Characters that draw nothing without being white space: players take names of them to look
  // nameless. Each alone, several together, and among white space they read as the Steam ID; beside
  // one visible letter the name is as given.
  const INVISIBLE = [
    { label: 'the Hangul filler', ch: '\u3164' },
    { label: 'the Hangul choseong filler', ch: '\u115f' },
    { label: 'the Hangul jungseong filler', ch: '\u1160' },
    { label: 'the halfwidth Hangul filler', ch: '\uffa0' },
    { label: 'a zero-width space', ch: '\u200b' },
    { label: 'a zero-width non-joiner', ch: '\u200c' },
    { label: 'a zero-width joiner', ch: '\u200d' },
    { label: 'a word joiner', ch: '\u2060' },
    { label: 'a byte order mark', ch: '\ufeff' },
    { label: 'the blank Braille pattern', ch: '\u2800' },
    { label: 'a soft hyphen', ch: '\u00ad' },
    { label: 'a left-to-right mark', ch: '\u200e' },
    { label: 'a variation selector', ch: '\ufe0f' },
    { label: 'a tag character', ch: '\u{e0041}' },
  ];
  it.each(
    INVISIBLE.flatMap(({ label, ch }) => [
      { label: `${label} alone`, name: ch, shown: ID },
      { label: `${label} three times`, name: ch.repeat(3), shown: ID },
      { label: `${label} between spaces`, name: ` ${ch}\u00a0${ch}\u3000`, shown: ID },
      { label: `${label} before a letter`, name: `${ch}A`, shown: `${ch}A` },
      { label: `${label} after a letter`, name: `x${ch}`, shown: `x${ch}` },
      { label: `${label} around a letter among spaces`, name: ` ${ch}Ann${ch} `, shown: ` ${ch}Ann${ch} ` },
    ]),
  )('a name of $label', ({ name, shown }) => {
    const p = { steamId: ID, name, online: true };
    expect(isBlankName(name)).toBe(shown === ID);
    expect(playerLabel(p)).toBe(shown);
    expect(actionTitle({ type: 'kick', ...p })).toBe(`Kick ${shown}?`);
  });

  it('reads every invisible character together, with white space, as the Steam ID', () => {
    const all = INVISIBLE.map((c) => c.ch).join(' \t');
    expect(playerLabel({ steamId: ID, name: all })).toBe(ID);
    // A visible character that looks thin still counts: a dot, a combining mark on a filler.
    expect(playerLabel({ steamId: ID, name: `${all}.` })).toBe(`${all}.`);
    expect(playerLabel({ steamId: ID, name: '\u3164\u0301' })).toBe('\u3164\u0301');
  });

  // The ban list's rows carry the Steam ID button below the name, so a name that shows nothing
  // reads "Unknown" there; everywhere else it stays the Steam ID.
  it.each([
    { label: 'a name', name: 'Ann', ban: 'Ann' },
    { label: 'a name with blanks around it', name: ' Ann ', ban: ' Ann ' },
    { label: 'a filler before a letter', name: '\u3164A', ban: '\u3164A' },
    { label: 'nothing', name: '', ban: 'Unknown' },
    { label: 'blanks', name: '   ', ban: 'Unknown' },
    { label: 'no-break and ideographic spaces', name: '\u00a0\u3000', ban: 'Unknown' },
    ...INVISIBLE.map(({ label, ch }) => ({ label, name: ` ${ch}${ch} `, ban: 'Unknown' })),
  ])('a ban of a player named by $label', ({ name, ban }) => {
    expect(banLabel({ name })).toBe(ban);
    expect(playerLabel({ steamId: ID, name })).toBe(ban === 'Unknown' ? ID : name);
  });

  it.each([
    { name: 'a reply', reply: 'Player not found', want: 'Kicked Bob: AFK · Server: Player not found' },
    { name: 'a reply on lines of its own', reply: '\n Kicked Bob\r\n(AFK) \n', want: 'Kicked Bob: AFK · Server: Kicked Bob (AFK)' },
    { name: 'an empty reply', reply: '', want: 'Kicked Bob: AFK' },
    { name: 'only white space', reply: ' \n', want: 'Kicked Bob: AFK' },
    { name: 'no text', reply: null, want: 'Kicked Bob: AFK' },
    { name: 'not a text', reply: { Message: 'x' }, want: 'Kicked Bob: AFK' },
  ])('the server\'s answer follows the result: $name', ({ reply, want }) => {
    expect(withServerReply('Kicked Bob: AFK', reply)).toBe(want);
  });

  it.each([
    { type: 'kick', reason: ' ', working: false, want: false },
    { type: 'ban', reason: '', working: false, want: false },
    { type: 'ban', reason: 'x', working: false, want: true },
    { type: 'ban', reason: 'x', working: true, want: false },
    { type: 'unban', reason: '', working: false, want: true },
  ] as const)('$type with "$reason", working $working', ({ type, reason, working, want }) => {
    expect(actionAllowed(type, reason, working)).toBe(want);
  });
});
