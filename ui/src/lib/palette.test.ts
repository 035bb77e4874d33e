// The command palette's entries, search and selection.
import { describe, expect, it } from 'vitest';
import { entryMatches, moveSelection, paletteEntries, queryTokens, shownSelection, type PaletteInputs } from './palette';
import { knownPlayers, palettePlayers, type PalettePlayer } from './player_search';
import type { Profile } from './types';

const profile = (id: number, name: string, hasPassword: boolean): Profile => ({
  id,
  name,
  host: `10.0.0.${id}`,
  port: 28016,
  hasPassword,
  lastUsed: null,
  color: null,
});

const ann: PalettePlayer = { steamId: '76561198000000001', name: 'Ann' };
const bob: PalettePlayer = { steamId: '76561198000000002', name: 'Bob the Builder' };
const cy: PalettePlayer = { steamId: '76561198000000003', name: 'Cy' };

function inputs(over: Partial<PaletteInputs> = {}): PaletteInputs {
  return {
    profiles: [profile(1, 'Main', true), profile(2, 'Test', false), profile(3, 'EU Two', true)],
    online: [ann, bob],
    known: knownPlayers([ann, cy, bob]),
    connected: true,
    activeId: 1,
    dark: true,
    modifier: 'Ctrl',
    ...over,
  };
}

const ids = (i: PaletteInputs, q: string) => paletteEntries(i, q).map((e) => e.id);

describe('palette entries', () => {
  it('lists the eight pages, the connectable servers and the actions for an empty query, and no players', () => {
    const entries = paletteEntries(inputs(), '');
    expect(entries.map((e) => e.id)).toEqual([
      'page-stats',
      'page-console',
      'page-players',
      'page-give',
      'page-history',
      'page-plugins',
      'page-tasks',
      'page-settings',
      'server-3',
      'disconnect',
      'mode',
    ]);
    expect(entries[1]).toMatchObject({ group: 'Go to', label: 'Console', keys: 'Ctrl+2', op: { kind: 'page', page: 'console' } });
    expect(entries[8]).toMatchObject({ group: 'Servers', label: 'Connect to EU Two', hint: '10.0.0.3:28016' });
    expect(entries[10]).toMatchObject({ group: 'Actions', label: 'Switch to a light theme' });
  });

  it('offers servers by saved password and connection: the active one only while disconnected', () => {
    const off = inputs({ connected: false, dark: false, modifier: 'Alt' });
    expect(ids(off, '')).toEqual([...ids(off, '').filter((id) => id.startsWith('page-')), 'server-1', 'server-3', 'mode']);
    expect(paletteEntries(off, 'theme')).toMatchObject([{ id: 'mode', label: 'Switch to a dark theme' }]);
    expect(paletteEntries(off, '')[0]!.keys).toBe('Alt+1');
  });

  it.each([
    { name: 'hidden word finds the mode entry', query: 'theme', want: ['mode'] },
    { name: 'tokens in any order, case ignored', query: '  HISTORY   player ', want: ['page-history'] },
    { name: 'a token may match the hint', query: 'connect 10.0.0.3', want: ['server-3'] },
    { name: 'every token must match', query: 'connect nowhere', want: [] },
    {
      name: '"ban" lists every ban entry and no page',
      query: 'ban',
      want: [`ban-${ann.steamId}`, `ban-${bob.steamId}`, `ban-${cy.steamId}`],
    },
    {
      name: 'a full Steam ID finds kick, give and ban of an online player, without an offline ban',
      query: ann.steamId,
      want: [`kick-${ann.steamId}`, `give-${ann.steamId}`, `ban-${ann.steamId}`],
    },
    { name: 'an offline player is found by name', query: 'cy', want: [`ban-${cy.steamId}`] },
    { name: '"offline" finds offline players only', query: 'offline', want: [`ban-${cy.steamId}`] },
    { name: 'a name with blanks matches word by word', query: 'give builder', want: [`give-${bob.steamId}`] },
  ])('$name', ({ query, want }) => {
    expect(ids(inputs(), query)).toEqual(want);
  });

  it('marks online and offline bans and carries the player to the operation', () => {
    const [online, offline] = paletteEntries(inputs({ online: [ann] }), 'ban').filter((e) => e.id.startsWith('ban-'));
    expect(online).toMatchObject({ label: 'Ban Ann', hint: 'Online', op: { kind: 'ban', steamId: ann.steamId, name: 'Ann', online: true } });
    expect(offline).toMatchObject({ label: 'Ban Cy', hint: 'Offline', also: cy.steamId, op: { kind: 'ban', online: false } });
  });

  it('names a player whose name is only white space by the Steam ID, and sends the name as it is', () => {
    const blank: PalettePlayer = { steamId: '76561198000000004', name: ' \u2003 ' };
    const dee: PalettePlayer = { steamId: '76561198000000005', name: '\u3000' };
    const entries = paletteEntries(inputs({ online: [blank], known: knownPlayers([blank, dee]) }), '7656119800000000');
    expect(entries.map((e) => e.label)).toEqual([
      'Kick 76561198000000004',
      'Give items to 76561198000000004',
      'Ban 76561198000000004',
      'Ban 76561198000000005',
    ]);
    expect(entries[0]!.op).toMatchObject({ kind: 'kick', name: ' \u2003 ' });
  });

  it('searches players only while connected', () => {
    expect(ids(inputs({ connected: false }), 'ann')).toEqual([]);
  });

  it('keeps at most 40 player entries, online players first', () => {
    const many = Array.from({ length: 30 }, (_, i) => ({ steamId: `765611981000000${String(i).padStart(2, '0')}`, name: `Player ${i}` }));
    const entries = paletteEntries(inputs({ online: many.slice(0, 10), known: knownPlayers(many) }), 'player');
    const players = entries.filter((e) => e.group === 'Players');
    expect(players).toHaveLength(40);
    expect(players.slice(0, 3).map((e) => e.label)).toEqual(['Kick Player 0', 'Give items to Player 0', 'Ban Player 0']);
    expect(players[30]).toMatchObject({ label: 'Ban Player 10', hint: 'Offline' });
    expect(players[39]!.label).toBe('Ban Player 19');
    expect(entries.filter((e) => e.group !== 'Players').map((e) => e.id)).toEqual(['page-players', 'page-history']);
  });

  it('finds a player again after the known list is replaced', () => {
    const first = inputs();
    expect(ids(first, 'cy')).toEqual([`ban-${cy.steamId}`]);
    const renamed = inputs({ known: knownPlayers([{ ...cy, name: 'Cyrus' }]) });
    expect(paletteEntries(renamed, 'cyrus').map((e) => e.label)).toEqual(['Ban Cyrus']);
  });
});

describe('palette players', () => {
  it("takes each player's Steam ID and name from the shell's lists, skipping records without an ID", () => {
    const list = [{ steamId: '7656', name: 'Ann', ping: 40 }, { steamId: '7657' }, { name: 'no id' }, { steamId: 7658, name: 'number' }, null];
    expect(palettePlayers(list)).toEqual([
      { steamId: '7656', name: 'Ann' },
      { steamId: '7657', name: '' },
    ]);
    expect(palettePlayers(list)).toBe(palettePlayers(list));
  });

  it('finds offline players exactly as a search of their whole entries would', () => {
    const known = ['Bob the Builder', 'OFFICER Ann', 'Nabil', 'linette', 'Zoë Straße', ''].map((name, i) => ({ steamId: `7656119800000${i}`, name }));
    const naive = (query: string) =>
      known
        .map((p) => ({ id: `ban-${p.steamId}`, group: 'Players' as const, label: `Ban ${p.name}`, hint: 'Offline', also: p.steamId, op: { kind: 'mode' as const } }))
        .filter((e) => entryMatches(e, queryTokens(query)))
        .map((e) => e.id);
    for (const query of ['off', 'ban off', 'line', 'an', 'b', 'n o', 'BUILDER 76561198', 'straße', 'ban 5', 'e 0 ff', 'x']) {
      const got = ids(inputs({ online: [], known: knownPlayers(known) }), query).filter((id) => id.startsWith('ban-'));
      expect(got, query).toEqual(naive(query));
    }
  });

  it('answers a typed, shortened and retyped query as a fresh search would, whoever is online', () => {
    const names = ['Anna', 'Annabel', 'Bob', 'Bobby', 'Annika', 'Rob', 'Hannah', 'Joan'];
    const known = Array.from({ length: 300 }, (_, i) => ({ steamId: `765611980${String(i).padStart(8, '0')}`, name: `${names[i % 8]} ${i}` }));
    const list = knownPlayers(known);
    // The player entries by the definition, entry by entry, with no index or earlier search.
    const fresh = (query: string, online: PalettePlayer[]) => {
      const tokens = queryTokens(query);
      const onlineIds = new Set(online.map((p) => p.steamId));
      const entries = [
        ...online.flatMap((p) => [
          { id: `kick-${p.steamId}`, label: `Kick ${p.name}`, hint: 'Online', also: `${p.steamId} online` },
          { id: `give-${p.steamId}`, label: `Give items to ${p.name}`, hint: 'Online', also: `${p.steamId} online` },
          { id: `ban-${p.steamId}`, label: `Ban ${p.name}`, hint: 'Online', also: `${p.steamId} online` },
        ]),
        ...known.filter((p) => !onlineIds.has(p.steamId)).map((p) => ({ id: `ban-${p.steamId}`, label: `Ban ${p.name}`, hint: 'Offline', also: p.steamId })),
      ];
      return entries
        .filter((e) => entryMatches({ ...e, group: 'Players', op: { kind: 'mode' } }, tokens))
        .slice(0, 40)
        .map((e) => e.id);
    };
    const typed = ['a', 'an', 'ann', 'anna', 'annab', 'anna', 'ann', 'ann 1', 'ann 12', 'ann 1', 'b', 'bo', 'bob', 'bob 2', 'bob', '7656', '76561198000000299', 'zz', 'z'];
    for (const [step, query] of typed.entries()) {
      const online = known.filter((_, i) => (i + step) % 7 === 0).slice(0, 12);
      const got = paletteEntries(inputs({ online, known: list }), query).filter((e) => e.group === 'Players');
      expect(got.map((e) => e.id), query).toEqual(fresh(query, online));
    }
  });

  it('indexes a new list anew only where it differs from the last one at its head', () => {
    const first = knownPlayers([ann, bob, cy]).index();
    expect(knownPlayers([{ ...ann }, { ...bob }, { ...cy }]).index()).toBe(first);
    // Latest seen first: a newcomer and a reordered head, over the same tail.
    const newcomer = { steamId: '76561198000000009', name: 'Dee' };
    const next = knownPlayers([newcomer, { ...bob }, { bad: 1 }, { ...ann }, { ...cy }]).index();
    expect(next.map((p) => p.name)).toEqual(['Dee', 'Bob the Builder', 'Ann', 'Cy']);
    expect(next[3]).toBe(first[2]);
    const renamed = inputs({ online: [], known: knownPlayers([newcomer, bob, ann, { ...cy, name: 'Cyrus' }]) });
    expect(paletteEntries(renamed, 'cy').map((e) => e.label)).toEqual(['Ban Cyrus']);
    expect(paletteEntries(renamed, 'dee').map((e) => e.label)).toEqual(['Ban Dee']);
  });
});

describe('palette query and selection', () => {
  it('splits the query into lower-case words', () => {
    expect(queryTokens('  Kick\tANN  ')).toEqual(['kick', 'ann']);
    expect(queryTokens('   ')).toEqual([]);
  });

  it.each([
    { name: 'down', index: 0, delta: 1, count: 3, want: 1 },
    { name: 'down wraps to the first', index: 2, delta: 1, count: 3, want: 0 },
    { name: 'up wraps to the last', index: 0, delta: -1, count: 3, want: 2 },
    { name: 'from beyond a shrunk list', index: 7, delta: 1, count: 3, want: 0 },
    { name: 'empty list', index: 0, delta: -1, count: 0, want: 0 },
  ] as const)('moves $name', ({ index, delta, count, want }) => {
    expect(moveSelection(index, delta, count)).toBe(want);
  });

  it('shows the selection clamped to the list', () => {
    expect(shownSelection(7, 3)).toBe(2);
    expect(shownSelection(1, 0)).toBe(0);
  });
});
