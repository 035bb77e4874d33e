// The Players page's records and rules: the online, known and ban lists as typed records, the
// derived offline list, search, sorting, and the texts of its columns.
import { nameCollator } from './catalogue';

/**
 * Characters that draw nothing: white space (the Unicode White_Space property), the default
 * ignorable code points (zero-width spaces and joiners, U+2060, the byte order mark, variation
 * selectors, tags), the Hangul fillers U+115F, U+1160, U+3164 and U+FFA0 (default ignorable too,
 * named so that an older Unicode table cannot let them through) and the blank Braille pattern
 * U+2800. Players pick names of these to look nameless.
 */
const BLANK = /^[\p{White_Space}\p{Default_Ignorable_Code_Point}\u115F\u1160\u3164\uFFA0\u2800]*$/u;

/** Whether a player's name shows nothing: empty, or made only of characters that draw nothing. */
export function isBlankName(name: string): boolean {
  return BLANK.test(name);
}

/**
 * How a player is named on screen (titles, lists, buttons, notices): the name, or the Steam ID
 * when the name shows nothing. Commands still send the name as the server gave it.
 */
export function playerLabel(p: { name: string; steamId: string }): string {
  return isBlankName(p.name) ? p.steamId : p.name;
}

/**
 * How the ban list names a banned player: the name, or "Unknown" when it shows nothing. The row's
 * Steam ID button sits right below, so the Steam ID in the name's place would only repeat it.
 */
export function banLabel(b: { name: string }): string {
  return isBlankName(b.name) ? 'Unknown' : b.name;
}

/** A player on the server now, from `players_refresh`. */
export interface OnlinePlayer {
  steamId: string;
  name: string;
  ping: number;
  address: string;
  connectedSeconds: number;
  health: number;
}

/** A player the server has seen, from `players_known`; times in Unix seconds. */
export interface KnownPlayer {
  steamId: string;
  name: string;
  firstSeen: number;
  lastSeen: number;
  lastAddress: string;
  totalSeconds: number;
}

/** One entry of the server's ban list; `expires` in Unix seconds, null for a ban without end. */
export interface Ban {
  steamId: string;
  name: string;
  reason: string;
  expires: number | null;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null;
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Entries of a list answer that carry a Steam ID text; anything else is skipped. */
function entries(value: unknown): Obj[] {
  if (!Array.isArray(value)) return [];
  return (value as unknown[]).filter((e): e is Obj => isObj(e) && typeof e.steamId === 'string' && e.steamId !== '');
}

function onlineRow(e: Obj): OnlinePlayer {
  return {
    steamId: e.steamId as string,
    name: str(e.name),
    ping: num(e.ping),
    address: str(e.address),
    connectedSeconds: num(e.connectedSeconds),
    health: num(e.health),
  };
}

function sameOnline(a: OnlinePlayer, b: OnlinePlayer): boolean {
  return (
    a.steamId === b.steamId &&
    a.name === b.name &&
    a.ping === b.ping &&
    a.address === b.address &&
    a.connectedSeconds === b.connectedSeconds &&
    a.health === b.health
  );
}

/**
 * The online players of a `players_refresh` answer. A row equal to the row at its place in `prev`
 * is that same object, and when every row is, the answer is `prev` itself: a poll that brings the
 * same list (a long one, on a quiet server) changes nothing on screen and costs no new render.
 */
export function parseOnline(value: unknown, prev: readonly OnlinePlayer[] = []): readonly OnlinePlayer[] {
  const out = entries(value).map((e, i) => {
    const row = onlineRow(e);
    const same = prev[i];
    return same && sameOnline(same, row) ? same : row;
  });
  return sameRowsOr(prev, out);
}

export function parseBans(value: unknown): Ban[] {
  return entries(value).map((e) => ({
    steamId: e.steamId as string,
    name: str(e.name),
    reason: str(e.reason),
    expires: typeof e.expires === 'number' && Number.isFinite(e.expires) ? e.expires : null,
  }));
}

function sameKnown(a: KnownPlayer, e: Obj): boolean {
  return (
    a.steamId === e.steamId &&
    a.name === e.name &&
    a.firstSeen === e.firstSeen &&
    a.lastSeen === e.lastSeen &&
    a.lastAddress === e.lastAddress &&
    a.totalSeconds === e.totalSeconds
  );
}

/**
 * The known players of a `players_known` answer. Rows equal to one of `prev` are that same
 * object, and when every row is, the answer is `prev` itself: views that derive from the list
 * (the offline rows, their search) see no change between polls that bring nothing new.
 */
export function parseKnown(value: unknown, prev: readonly KnownPlayer[]): readonly KnownPlayer[] {
  const list = entries(value);
  let byId: Map<string, KnownPlayer> | null = null;
  const out = list.map((e, i): KnownPlayer => {
    // Rows mostly keep their place between polls; only rows that moved need the map.
    const same = prev[i];
    if (same && sameKnown(same, e)) return same;
    byId ??= new Map(prev.map((p) => [p.steamId, p]));
    const old = byId.get(e.steamId as string);
    if (old && sameKnown(old, e)) return old;
    return knownRow(e);
  });
  return sameRowsOr(prev, out);
}

function knownRow(e: Obj): KnownPlayer {
  return {
    steamId: e.steamId as string,
    name: str(e.name),
    firstSeen: num(e.firstSeen),
    lastSeen: num(e.lastSeen),
    lastAddress: str(e.lastAddress),
    totalSeconds: num(e.totalSeconds),
  };
}

/** The `since` for the next known-players poll: only rows seen from then on can have changed. */
export function knownSince(known: readonly KnownPlayer[]): number | null {
  return known.length > 0 ? known[0]!.lastSeen : null;
}

export interface KnownUpdate {
  known: readonly KnownPlayer[];
  /** False when the result may lack players (the next poll should ask for all of them). */
  complete: boolean;
}

/**
 * The known players after a `players_known` answer: a whole list (an array, or {full: true}),
 * or the players seen since the last poll, which replace their earlier rows and come first. The
 * list stays `prev` itself when nothing changed. When the merged list's length differs from the
 * server's total, the result is marked incomplete.
 *
 * A poll must not cost a walk over a long history: the players seen at the last poll lead `prev`
 * (it is latest first), so their earlier rows are found there; a player sighted for the first
 * time has no earlier row; only a player returning after a while sends the merge down the rest.
 */
export function applyKnownAnswer(prev: readonly KnownPlayer[], answer: unknown): KnownUpdate {
  if (Array.isArray(answer)) return { known: parseKnown(answer, prev), complete: true };
  const { full, players, total } = (isObj(answer) ? answer : {}) as Obj;
  if (full === true) return { known: parseKnown(players, prev), complete: true };
  const sent = new Map<string, Obj>();
  for (const e of entries(players)) if (!sent.has(e.steamId as string)) sent.set(e.steamId as string, e);
  if (sent.size === 0) return { known: prev, complete: prev.length === total };

  const latest = prev[0]?.lastSeen;
  let head = 0;
  while (head < prev.length && prev[head]!.lastSeen === latest) head++;
  const before = new Map<string, KnownPlayer>();
  const keptHead: KnownPlayer[] = [];
  for (let i = 0; i < head; i++) {
    const p = prev[i]!;
    if (sent.has(p.steamId)) before.set(p.steamId, p);
    else keptHead.push(p);
  }
  const returning = new Set<string>();
  for (const [id, e] of sent) if (!before.has(id) && e.firstSeen !== e.lastSeen) returning.add(id);
  let tail: readonly KnownPlayer[];
  if (returning.size === 0) {
    tail = prev.slice(head);
  } else {
    const rest: KnownPlayer[] = [];
    for (let i = head; i < prev.length; i++) {
      const p = prev[i]!;
      if (returning.has(p.steamId)) before.set(p.steamId, p);
      else rest.push(p);
    }
    tail = rest;
  }
  const fresh: KnownPlayer[] = [];
  for (const [id, e] of sent) {
    const old = before.get(id);
    fresh.push(old && sameKnown(old, e) ? old : knownRow(e));
  }
  const unchanged =
    tail.length === prev.length - head &&
    fresh.length + keptHead.length === head &&
    fresh.every((p, i) => p === prev[i]) &&
    keptHead.every((p, i) => p === prev[fresh.length + i]);
  const known = unchanged ? prev : fresh.concat(keptHead, tail);
  return { known, complete: known.length === total };
}

/** Known players who are not online now, in the known list's order (latest seen first). */
export function offlinePlayers(known: readonly KnownPlayer[], onlineIds: ReadonlySet<string>): KnownPlayer[] {
  return known.filter((p) => !onlineIds.has(p.steamId));
}

/** `next` when it holds other rows than `prev`, else `prev` (so memoised views keep their work). */
export function sameRowsOr<T>(prev: readonly T[] | null, next: readonly T[]): readonly T[] {
  if (prev && prev.length === next.length && prev.every((p, i) => p === next[i])) return prev;
  return next;
}

/**
 * Online players by name in the user's locale (then by Steam ID, so equal names keep one order).
 * When `prev` (the last sorted list) holds the same players under the same names, its order is
 * taken over without comparing names again: each poll brings new records of the same players.
 */
export function sortOnline(online: readonly OnlinePlayer[], prev: readonly OnlinePlayer[] = []): OnlinePlayer[] {
  if (prev.length === online.length && online.length > 0) {
    const byId = new Map(online.map((p) => [p.steamId, p]));
    const same = prev.map((p) => {
      const now = byId.get(p.steamId);
      return now && now.name === p.name ? now : undefined;
    });
    if (byId.size === online.length && same.every((p) => p !== undefined)) return same as OnlinePlayer[];
  }
  return [...online].sort((a, b) => nameCollator.compare(a.name, b.name) || (a.steamId < b.steamId ? -1 : a.steamId > b.steamId ? 1 : 0));
}

/** The search as rows compare it: trimmed and lower-cased. */
export function searchKey(text: string): string {
  return text.trim().toLowerCase();
}

/** The lower-cased search text of each row, kept per row so a new list reuses its rows' texts. */
const rowTexts = new WeakMap<object, string>();
/** The texts of a whole list, in its order. */
const haystacks = new WeakMap<readonly object[], string[]>();

function rowText<T extends object>(row: T, fields: (row: T) => string[]): string {
  let text = rowTexts.get(row);
  if (text === undefined) {
    // One text per row; the separator cannot be typed, so no match runs across two fields.
    text = fields(row).map((f) => f.toLowerCase()).join('\u0000');
    rowTexts.set(row, text);
  }
  return text;
}

/**
 * Works out the search texts of `rows` a slice at a time while the page is idle, so the first
 * keystroke in a long list only compares. Returns the function that stops it.
 */
export function prepareSearch<T extends object>(
  rows: readonly T[],
  fields: (row: T) => string[],
  idle: (work: (timeLeft: () => number) => void) => () => void,
): () => void {
  let next = 0;
  let cancel = () => undefined as void;
  const step = (timeLeft: () => number) => {
    while (next < rows.length && timeLeft() > 1) {
      const end = Math.min(rows.length, next + 500);
      for (; next < end; next++) rowText(rows[next]!, fields);
    }
    if (next < rows.length) cancel = idle(step);
  };
  cancel = idle(step);
  return () => cancel();
}

/**
 * The rows of `rows` whose fields (as `fields` lists them) contain the search; the lower-cased
 * texts are worked out once per row and list, so each keystroke only compares.
 */
export function filterRows<T extends object>(rows: readonly T[], search: string, fields: (row: T) => string[]): readonly T[] {
  const q = searchKey(search);
  if (q === '') return rows;
  let texts = haystacks.get(rows);
  if (!texts) {
    texts = rows.map((r) => rowText(r, fields));
    haystacks.set(rows, texts);
  }
  const out: T[] = [];
  for (let i = 0; i < rows.length; i++) if (texts[i]!.includes(q)) out.push(rows[i]!);
  return out;
}

export const onlineFields = (p: OnlinePlayer) => [p.name, p.steamId, p.address];
export const offlineFields = (p: KnownPlayer) => [p.name, p.steamId, p.lastAddress];
export const banFields = (b: Ban) => [b.name, b.steamId, b.reason];

// ----- column texts ---------------------------------------------------------------------------

const wholeNumber = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
const oneDecimal = new Intl.NumberFormat(undefined, { minimumFractionDigits: 1, maximumFractionDigits: 1 });

export type HealthLevel = 'good' | 'hurt' | 'low';

/** The health bar: the value clamped to 0..100, its whole number and its colour level. */
export function healthView(health: number): { percent: number; text: string; level: HealthLevel } {
  const percent = Math.min(100, Math.max(0, Number.isFinite(health) ? health : 0));
  const level: HealthLevel = percent > 60 ? 'good' : percent > 25 ? 'hurt' : 'low';
  return { percent, text: String(Math.round(percent)), level };
}

/** "{h}h {m}m" from one hour, "{m}m" from one minute, else "{s}s". */
export function connectedText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m`;
  return `${s}s`;
}

/** Time played: "–" under a minute, "{m} min" under an hour, else hours ("5.0 h", "1,234 h"). */
export function hoursPlayedText(seconds: number | undefined): string {
  if (seconds === undefined || !(seconds >= 60)) return '–';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min`;
  const hours = seconds / 3600;
  return `${hours < 100 ? oneDecimal.format(hours) : wholeNumber.format(hours)} h`;
}

/** When a player was last seen, relative to `now` (both Unix seconds). */
export function lastSeenText(lastSeen: number, now: number): string {
  const ago = Math.max(0, now - lastSeen);
  if (ago < 60) return 'just now';
  if (ago < 3600) return `${Math.floor(ago / 60)} min ago`;
  if (ago < 86_400) return `${Math.floor(ago / 3600)} h ago`;
  if (ago < 30 * 86_400) {
    const d = Math.floor(ago / 86_400);
    return `${d} day${d === 1 ? '' : 's'} ago`;
  }
  return localDate(lastSeen);
}

export function localDate(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleDateString();
}

export function localDateTime(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleString();
}

/** A ban's end, or "Never". */
export function expiresText(expires: number | null): string {
  return expires === null ? 'Never' : localDateTime(expires);
}

/** Total seconds on this server by Steam ID. */
export function totalSecondsById(known: readonly KnownPlayer[]): Map<string, number> {
  return new Map(known.map((p) => [p.steamId, p.totalSeconds]));
}

// ----- actions --------------------------------------------------------------------------------

export type PlayerActionType = 'kick' | 'ban' | 'unban';

/** The open kick, ban or unban dialog. */
export interface PlayerAction {
  type: PlayerActionType;
  steamId: string;
  name: string;
  /** Whether the player was online when the dialog opened. */
  online: boolean;
}

export const REASON_MAX = 120;

export const REASON_CHIPS: Readonly<Record<'kick' | 'ban', readonly string[]>> = {
  kick: ['AFK', 'Spamming chat', 'Toxic behaviour', 'Please reconnect'],
  ban: ['Cheating', 'Toxic behaviour', 'Exploiting', 'Ban evasion'],
};

const VERB: Record<PlayerActionType, { title: string; button: string; done: string }> = {
  kick: { title: 'Kick', button: 'Kick player', done: 'Kicked' },
  ban: { title: 'Ban', button: 'Ban player', done: 'Banned' },
  unban: { title: 'Unban', button: 'Unban player', done: 'Unbanned' },
};

export function actionTitle(a: PlayerAction): string {
  return `${VERB[a.type].title} ${playerLabel(a)}?`;
}

export function actionButton(type: PlayerActionType): string {
  return VERB[type].button;
}

/** Whether the dialog's action may run: not while working, and kick and ban need a reason. */
export function actionAllowed(type: PlayerActionType, reason: string, working: boolean): boolean {
  return !working && (type === 'unban' || reason.trim() !== '');
}

/** "Kicked Ann: AFK", "Unbanned 7656…". */
export function actionResultText(a: PlayerAction, reason: string): string {
  const r = reason.trim();
  return `${VERB[a.type].done} ${playerLabel(a)}${r === '' ? '' : `: ${r}`}`;
}

/**
 * A result text with what the server answered after it, when it said anything ("Kicked Bob: AFK ·
 * Server: Player not found"): the server may have done less than asked without calling it an error.
 */
export function withServerReply(text: string, reply: unknown): string {
  const said = typeof reply === 'string' ? reply.replace(/\s+/gu, ' ').trim() : '';
  return said === '' ? text : `${text} · Server: ${said}`;
}
