// The command palette's entries and search: pages, saved servers, actions and players, each entry
// naming the shell operation it runs.
import { PAGES, type PageId } from './pages';
import type { PageModifier } from './keyboard';
import { containsAll, offlineMatches, type KnownPlayers, type PalettePlayer } from './player_search';
import { playerLabel } from './players';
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

/** An entry's label, hint and hidden words, joined with blanks and lower-cased. */
const searchText = (entry: PaletteEntry) => `${entry.label} ${entry.hint ?? ''} ${entry.also ?? ''}`.toLowerCase();

/** Whether every token is in the entry's label, hint and hidden words, joined with blanks. */
export function entryMatches(entry: PaletteEntry, tokens: readonly string[]): boolean {
  return containsAll(searchText(entry), tokens);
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

/** Each online player's three entries with their search texts, kept per list of online players. */
const onlineEntryLists = new WeakMap<readonly PalettePlayer[], { entry: PaletteEntry; text: string }[]>();

function onlineEntries(online: readonly PalettePlayer[]): { entry: PaletteEntry; text: string }[] {
  let entries = onlineEntryLists.get(online);
  if (!entries) {
    entries = online.flatMap((p) => {
      const also = `${p.steamId} online`;
      const three: PaletteEntry[] = [
        { id: `kick-${p.steamId}`, group: 'Players', label: `Kick ${playerLabel(p)}`, hint: 'Online', also, op: { kind: 'kick', steamId: p.steamId, name: p.name } },
        { id: `give-${p.steamId}`, group: 'Players', label: `Give items to ${playerLabel(p)}`, hint: 'Online', also, op: { kind: 'give', steamId: p.steamId, name: p.name } },
        { id: `ban-${p.steamId}`, group: 'Players', label: `Ban ${playerLabel(p)}`, hint: 'Online', also, op: { kind: 'ban', steamId: p.steamId, name: p.name, online: true } },
      ];
      return three.map((entry) => ({ entry, text: searchText(entry) }));
    });
    onlineEntryLists.set(online, entries);
  }
  return entries;
}

/** The matching player entries in order (online players' three, then offline bans), at most 40. */
function playerEntries(inputs: PaletteInputs, tokens: readonly string[]): PaletteEntry[] {
  const found: PaletteEntry[] = [];
  for (const { entry, text } of onlineEntries(inputs.online)) {
    if (found.length >= MAX_PLAYER_ENTRIES) break;
    if (containsAll(text, tokens)) found.push(entry);
  }
  const onlineIds = new Set(inputs.online.map((p) => p.steamId));
  // An offline ban entry is searched in "ban {name} offline {Steam ID}": a token found in one of
  // the fixed words matches every player, the others must be in the name or the Steam ID.
  const own = tokens.filter((t) => !'ban'.includes(t) && !'offline'.includes(t));
  const known = inputs.known.index();
  for (const i of offlineMatches(known, own, MAX_PLAYER_ENTRIES - found.length, onlineIds)) {
    const p = known[i]!;
    found.push({
      id: `ban-${p.steamId}`,
      group: 'Players',
      label: `Ban ${playerLabel(p)}`,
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
