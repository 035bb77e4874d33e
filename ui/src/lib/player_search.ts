// Searching the players for the command palette: the shell's player lists as the palette reads
// them, and an index of the known players (there may be 100,000) that each keystroke searches.

/** A player as the palette needs one. */
export interface PalettePlayer {
  steamId: string;
  name: string;
}

/** Whether the text holds every token. */
export function containsAll(haystack: string, tokens: readonly string[]): boolean {
  for (const t of tokens) if (!haystack.includes(t)) return false;
  return true;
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
export interface IndexedPlayer extends PalettePlayer {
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
export function offlineMatches(known: readonly IndexedPlayer[], tokens: readonly string[], want: number, online: ReadonlySet<string>): number[] {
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
