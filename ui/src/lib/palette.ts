// The command palette's entries and search: pages, saved servers, actions and players, each entry
// naming the shell operation it runs.
import { PAGES, type PageId } from './pages';
import type { PageModifier } from './keyboard';
import type { Profile } from './types';

export type PaletteGroup = 'Go to' | 'Servers' | 'Actions' | 'Players';

/** The shell operation an entry runs. */
export type PaletteOp =
  | { kind: 'page'; page: PageId }
  | { kind: 'connect'; profile: Profile }
  | { kind: 'disconnect' }
  | { kind: 'mode' }
  | { kind: 'kick' | 'give'; steamId: string; name: string }
  | { kind: 'ban'; steamId: string; name: string; online: boolean };

export interface PaletteEntry {
  id: string;
  group: PaletteGroup;
  label: string;
  hint?: string;
  /** Words that match but are not shown. */
  also?: string;
  /** A shortcut shown at the right. */
  keys?: string;
  op: PaletteOp;
}

/** A player as the palette needs one. */
export interface PalettePlayer {
  steamId: string;
  name: string;
}

export interface PaletteInputs {
  profiles: readonly Profile[];
  online: readonly PalettePlayer[];
  known: KnownPlayers;
  connected: boolean;
  activeId: number | null;
  dark: boolean;
  modifier: PageModifier;
}

/** At most this many player entries are listed. */
export const MAX_PLAYER_ENTRIES = 40;

/** The query's words: trimmed, lower-cased, split at white space. */
export function queryTokens(query: string): string[] {
  const text = query.trim().toLowerCase();
  return text === '' ? [] : text.split(/\s+/u);
}

function containsAll(haystack: string, tokens: readonly string[]): boolean {
  for (const t of tokens) if (!haystack.includes(t)) return false;
  return true;
}

/** Whether every token is in the entry's label, hint and hidden words, joined with blanks. */
export function entryMatches(entry: PaletteEntry, tokens: readonly string[]): boolean {
  return containsAll(`${entry.label} ${entry.hint ?? ''} ${entry.also ?? ''}`.toLowerCase(), tokens);
}

function fixedEntries(inputs: PaletteInputs): PaletteEntry[] {
  const entries: PaletteEntry[] = PAGES.map((p) => ({
    id: `page-${p.id}`,
    group: 'Go to',
    label: p.label,
    keys: `${inputs.modifier}+${p.digit}`,
    op: { kind: 'page', page: p.id },
  }));
  for (const profile of inputs.profiles) {
    if (!profile.hasPassword || (inputs.connected && profile.id === inputs.activeId)) continue;
    entries.push({
      id: `server-${profile.id}`,
      group: 'Servers',
      label: `Connect to ${profile.name}`,
      hint: `${profile.host}:${profile.port}`,
      op: { kind: 'connect', profile },
    });
  }
  if (inputs.connected) entries.push({ id: 'disconnect', group: 'Actions', label: 'Disconnect', op: { kind: 'disconnect' } });
  entries.push({
    id: 'mode',
    group: 'Actions',
    label: inputs.dark ? 'Switch to a light theme' : 'Switch to a dark theme',
    also: 'theme',
    op: { kind: 'mode' },
  });
  return entries;
}

/** One player record of the program's lists, when it has a text Steam ID. */
function playerOf(record: unknown): PalettePlayer | null {
  if (typeof record !== 'object' || record === null) return null;
  const { steamId, name } = record as { steamId?: unknown; name?: unknown };
  if (typeof steamId !== 'string' || steamId === '') return null;
  return { steamId, name: typeof name === 'string' ? name : '' };
}

const playerLists = new WeakMap<readonly unknown[], readonly PalettePlayer[]>();

/** The players of one of the shell's lists (records of the program), kept per list. */
export function palettePlayers(list: readonly unknown[]): readonly PalettePlayer[] {
  let players = playerLists.get(list);
  if (!players) {
    players = list.map(playerOf).filter((p): p is PalettePlayer => p !== null);
    playerLists.set(list, players);
  }
  return players;
}

/**
 * A known player with the lower-cased name and Steam ID on two lines: a token (which holds no
 * white space) is in one of them exactly when it is in this text.
 */
interface IndexedPlayer extends PalettePlayer {
  text: string;
}

/**
 * The known players as the palette searches them. The index is built on the first search, not
 * when the palette opens. The shell replaces the list on every poll; the program sends it latest
 * seen first, so from one poll to the next only its head changes (players online now, newcomers)
 * and the tail that a new list shares with the last one keeps its index.
 */
export interface KnownPlayers {
  index(): readonly IndexedPlayer[];
}

const knownIndexes = new WeakMap<readonly unknown[], readonly IndexedPlayer[]>();
let lastIndex: readonly IndexedPlayer[] = [];

type PlayerRecord = { steamId?: unknown; name?: unknown } | null | undefined;

const validId = (record: PlayerRecord): record is { steamId: string; name?: unknown } =>
  typeof record?.steamId === 'string' && record.steamId !== '';
const nameOf = (record: { name?: unknown }) => (typeof record.name === 'string' ? record.name : '');

function buildIndex(list: readonly unknown[]): readonly IndexedPlayer[] {
  const records = list as readonly PlayerRecord[];
  // The longest tail this list shares with the last one.
  let a = records.length - 1;
  let b = lastIndex.length - 1;
  while (a >= 0 && b >= 0) {
    const record = records[a];
    if (!validId(record)) {
      a -= 1;
      continue;
    }
    const p = lastIndex[b]!;
    if (record.steamId !== p.steamId || nameOf(record) !== p.name) break;
    a -= 1;
    b -= 1;
  }
  if (a < 0 && b < 0) return lastIndex;
  const index: IndexedPlayer[] = [];
  for (let i = 0; i <= a; i += 1) {
    const record = records[i];
    if (!validId(record)) continue;
    const name = nameOf(record);
    // Written out member by member (not spread): these records are read 100,000 at a time for
    // every keystroke, and spread-built ones are several times slower to read.
    index.push({ steamId: record.steamId, name, text: `${name.toLowerCase()}\n${record.steamId.toLowerCase()}` });
  }
  for (let i = b + 1; i < lastIndex.length; i += 1) index.push(lastIndex[i]!);
  lastIndex = index;
  return index;
}

export function knownPlayers(list: readonly unknown[]): KnownPlayers {
  return {
    index() {
      let index = knownIndexes.get(list);
      if (!index) {
        index = buildIndex(list);
        knownIndexes.set(list, index);
      }
      return index;
    },
  };
}

/**
 * A search through the known players: the positions of the matches found before `stop`, online
 * players included (who is online changes with every poll; they are left out when read).
 */
interface Scan {
  tokens: readonly string[];
  key: string;
  matches: number[];
  stop: number;
}

/** The latest searches of each index, newest first. */
const scans = new WeakMap<readonly IndexedPlayer[], Scan[]>();
const KEPT_SCANS = 16;

/** Every player matching `tokens` also matches `earlier`: each earlier token is inside one of these. */
const refines = (tokens: readonly string[], earlier: readonly string[]) => earlier.every((e) => tokens.some((t) => t.includes(e)));

/**
 * The positions of the first `want` known players who match `tokens` and are not online. Typing
 * mostly lengthens the query: a query that refines an earlier one only checks that one's matches
 * and goes on from where it stopped, and a query seen before (after a backspace) goes on from its
 * own search, so a word typed letter by letter costs about one pass through the list.
 */
function offlineMatches(known: readonly IndexedPlayer[], tokens: readonly string[], want: number, online: ReadonlySet<string>): number[] {
  const key = tokens.join(' ');
  let kept = scans.get(known);
  if (!kept) {
    kept = [];
    scans.set(known, kept);
  }
  const base = kept.find((s) => s.key === key) ?? kept.find((s) => refines(tokens, s.tokens));
  const matches = !base ? [] : base.key === key ? base.matches.slice() : base.matches.filter((i) => containsAll(known[i]!.text, tokens));
  let stop = base?.stop ?? 0;
  let count = 0;
  for (const i of matches) if (!online.has(known[i]!.steamId)) count += 1;
  for (; stop < known.length && count < want; stop += 1) {
    const p = known[stop]!;
    if (!containsAll(p.text, tokens)) continue;
    matches.push(stop);
    if (!online.has(p.steamId)) count += 1;
  }
  if (base?.key !== key || base.stop !== stop) {
    const same = kept.findIndex((s) => s.key === key);
    if (same >= 0) kept.splice(same, 1);
    kept.unshift({ tokens, key, matches, stop });
    if (kept.length > KEPT_SCANS) kept.pop();
  }
  const found: number[] = [];
  for (const i of matches) {
    if (found.length >= want) break;
    if (!online.has(known[i]!.steamId)) found.push(i);
  }
  return found;
}

/** The matching player entries in order (online players' three, then offline bans), at most 40. */
function playerEntries(inputs: PaletteInputs, tokens: readonly string[]): PaletteEntry[] {
  const found: PaletteEntry[] = [];
  const onlineIds = new Set<string>();
  for (const p of inputs.online) {
    onlineIds.add(p.steamId);
    const also = `${p.steamId} online`;
    const three: PaletteEntry[] = [
      { id: `kick-${p.steamId}`, group: 'Players', label: `Kick ${p.name}`, hint: 'Online', also, op: { kind: 'kick', steamId: p.steamId, name: p.name } },
      { id: `give-${p.steamId}`, group: 'Players', label: `Give items to ${p.name}`, hint: 'Online', also, op: { kind: 'give', steamId: p.steamId, name: p.name } },
      { id: `ban-${p.steamId}`, group: 'Players', label: `Ban ${p.name}`, hint: 'Online', also, op: { kind: 'ban', steamId: p.steamId, name: p.name, online: true } },
    ];
    for (const entry of three) {
      if (found.length < MAX_PLAYER_ENTRIES && entryMatches(entry, tokens)) found.push(entry);
    }
  }
  // An offline ban entry is searched in "ban {name} offline {Steam ID}": a token found in one of
  // the fixed words matches every player, the others must be in the name or the Steam ID.
  const own = tokens.filter((t) => !'ban'.includes(t) && !'offline'.includes(t));
  const known = inputs.known.index();
  for (const i of offlineMatches(known, own, MAX_PLAYER_ENTRIES - found.length, onlineIds)) {
    const p = known[i]!;
    found.push({
      id: `ban-${p.steamId}`,
      group: 'Players',
      label: `Ban ${p.name}`,
      hint: 'Offline',
      also: p.steamId,
      op: { kind: 'ban', steamId: p.steamId, name: p.name, online: false },
    });
  }
  return found;
}

/** The palette's list for a query: pages, servers and actions that match, then matching players. */
export function paletteEntries(inputs: PaletteInputs, query: string): PaletteEntry[] {
  const tokens = queryTokens(query);
  const fixed = fixedEntries(inputs).filter((e) => tokens.length === 0 || entryMatches(e, tokens));
  if (!inputs.connected || tokens.length === 0) return fixed;
  return fixed.concat(playerEntries(inputs, tokens));
}

/** The selection after an arrow key: down and up wrap around the list. */
export function moveSelection(index: number, delta: 1 | -1, count: number): number {
  if (count === 0) return 0;
  const from = Math.min(Math.max(index, 0), count - 1);
  return (from + delta + count) % count;
}

/** The selection as shown: clamped to the list. */
export function shownSelection(index: number, count: number): number {
  return Math.min(Math.max(index, 0), Math.max(count - 1, 0));
}
