// Steam facts of the players on screen: what `steam_info` answers, which ids to ask for and when,
// and the badges the Steam column shows.

/** What Steam says about one account (the fields the Players page shows). */
export interface SteamInfo {
  steamId: string;
  vacBans: number;
  gameBans: number;
  communityBanned: boolean;
  economyBanned: boolean;
  daysSinceLastBan: number | null;
  /** Unix seconds; null when unknown. */
  accountCreated: number | null;
  rustHours: number | null;
  private: boolean;
  profileUrl: string | null;
  /** Unix seconds of the program's fetch from Steam. */
  checked: number;
}

/** Facts by Steam ID, or null while Steam is not enabled (no Steam column then). */
export type SteamFacts = ReadonlyMap<string, SteamInfo> | null;

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const optional = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function parseSteamInfo(v: unknown): SteamInfo | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.steamId !== 'string') return null;
  return {
    steamId: o.steamId,
    vacBans: count(o.vacBans),
    gameBans: count(o.gameBans),
    communityBanned: o.communityBanned === true,
    economyBanned: o.economyBanned === true,
    daysSinceLastBan: optional(o.daysSinceLastBan),
    accountCreated: optional(o.accountCreated),
    rustHours: optional(o.rustHours),
    private: o.private === true,
    profileUrl: typeof o.profileUrl === 'string' && o.profileUrl !== '' ? o.profileUrl : null,
    checked: count(o.checked),
  };
}

/** The program's limit of ids per `steam_info` call. */
export const STEAM_BATCH = 500;
/** Facts older than this are asked for again (the program then fetches them anew). */
export const STEAM_FRESH_SECONDS = 86_400;

interface FeedDeps {
  /** Runs `steam_info` with these ids. */
  ask(steamIds: string[]): Promise<unknown>;
  /** Unix seconds. */
  now(): number;
  /** The facts changed. */
  changed(facts: SteamFacts): void;
}

/**
 * Asks for the Steam facts of the players on screen. Each time the set of shown ids changes, the
 * ids of that set without fresh facts are asked for once, at most 500 per call and one call at a
 * time; an id that got no facts, or whose call failed, waits for the next change of the set.
 * Answers are merged into the facts by id, whenever they arrive; an answer that says Steam is
 * off clears them. A saved or removed key starts afresh (see renew).
 */
export class SteamFactsFeed {
  private facts: SteamFacts = null;
  private shownKey = '';
  private shownIds: string[] = [];
  private queue: string[] = [];
  private inFlight: ReadonlySet<string> = new Set();
  private stopped = false;
  /** Bumped by renew: answers to calls made before it belong to the old key. */
  private generation = 0;

  constructor(private readonly deps: FeedDeps) {}

  get current(): SteamFacts {
    return this.facts;
  }

  /** The ids now on screen (any order, repeats allowed). */
  show(ids: Iterable<string>): void {
    const sorted = [...new Set(ids)].sort();
    const key = sorted.join(',');
    if (key === this.shownKey) return;
    this.shownKey = key;
    this.shownIds = sorted;
    this.queue = sorted.filter((id) => !this.inFlight.has(id) && this.due(id));
    this.pump();
  }

  /**
   * The Steam key was saved or removed: the facts of the old key go at once, answers still on
   * their way are dropped, and the ids on screen are asked for again now (the program answers
   * with the new key's facts, or says Steam is off).
   */
  renew(): void {
    this.generation++;
    this.inFlight = new Set();
    if (this.facts !== null) {
      this.facts = null;
      this.deps.changed(null);
    }
    this.queue = [...this.shownIds];
    this.pump();
  }

  /** Asks for nothing more; answers still on their way are dropped. */
  stop(): void {
    this.stopped = true;
    this.queue = [];
  }

  /** Takes answers again after stop; the next change of the shown set asks again. */
  start(): void {
    this.stopped = false;
    this.shownKey = '';
  }

  private due(id: string): boolean {
    const info = this.facts?.get(id);
    return !info || this.deps.now() - info.checked >= STEAM_FRESH_SECONDS;
  }

  private pump(): void {
    if (this.stopped || this.inFlight.size > 0 || this.queue.length === 0) return;
    const batch = this.queue.splice(0, STEAM_BATCH);
    this.inFlight = new Set(batch);
    const generation = this.generation;
    this.deps.ask(batch).then(
      (answer) => {
        if (generation !== this.generation) return;
        this.inFlight = new Set();
        if (!this.stopped) this.merge(answer);
        this.pump();
      },
      () => {
        if (generation !== this.generation) return;
        this.inFlight = new Set();
        this.pump();
      },
    );
  }

  private merge(answer: unknown): void {
    const { enabled, players } = (typeof answer === 'object' && answer !== null ? answer : {}) as { enabled?: unknown; players?: unknown };
    if (enabled !== true) {
      // The rest of this set would get the same answer.
      this.queue = [];
      if (this.facts === null) return;
      this.facts = null;
    } else {
      const next = new Map(this.facts ?? []);
      for (const p of Array.isArray(players) ? (players as unknown[]) : []) {
        const info = parseSteamInfo(p);
        if (info) next.set(info.steamId, info);
      }
      this.facts = next;
    }
    this.deps.changed(this.facts);
  }
}

// ----- badges -----------------------------------------------------------------------------------

export interface SteamBadge {
  text: string;
  title?: string;
  warning?: boolean;
}

const wholeNumber = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });

/** Whole days from account creation to `now` (Unix seconds); null when the creation is unknown. */
export function accountAgeDays(info: SteamInfo, now: number): number | null {
  if (!info.accountCreated) return null;
  return Math.floor((now - info.accountCreated) / 86_400);
}

/** "{n} days" below 60 days, "{n} months" below 730, else "{n} years", each rounded down. */
export function accountAgeText(days: number): string {
  if (days < 60) return `${days} days`;
  if (days < 730) return `${Math.floor(days / 30)} months`;
  return `${Math.floor(days / 365)} years`;
}

function banBadge(label: string, n: number, daysSince: number | null): SteamBadge {
  return {
    text: n > 1 ? `${label} ×${n}` : label,
    ...(daysSince !== null ? { title: `Last ban ${daysSince} days ago` } : {}),
  };
}

/** The Steam column's badges for one player, in their order (the profile button comes apart). */
export function steamBadges(info: SteamInfo, now: number): SteamBadge[] {
  const badges: SteamBadge[] = [];
  if (info.vacBans > 0) badges.push(banBadge('VAC ban', info.vacBans, info.daysSinceLastBan));
  if (info.gameBans > 0) badges.push(banBadge('Game ban', info.gameBans, info.daysSinceLastBan));
  if (info.communityBanned) badges.push({ text: 'Community ban' });
  if (info.economyBanned) badges.push({ text: 'Trade ban', warning: true });
  const age = accountAgeDays(info, now);
  if (age !== null && age < 90) badges.push({ text: 'New account', warning: true });
  if (info.rustHours !== null) badges.push({ text: `${wholeNumber.format(info.rustHours)} h in Rust`, title: 'Lifetime hours in Rust on Steam' });
  if (age !== null && age >= 90) badges.push({ text: `${accountAgeText(age)} old`, title: 'Age of the Steam account' });
  if (info.private) badges.push({ text: 'Private profile' });
  return badges;
}
