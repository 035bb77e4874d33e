// Which Steam ids are asked for and when, how answers merge, and the Steam column's badges.
import { describe, expect, it } from 'vitest';
import { accountAgeText, parseSteamInfo, steamBadges, SteamFactsFeed, type SteamFacts, type SteamInfo } from './steam_facts';

const NOW = 1_800_000_000;
const DAY = 86_400;

/** A feed whose calls wait until the test answers them. */
function harness(now = NOW) {
  const calls: { ids: string[]; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  const seen: SteamFacts[] = [];
  let clock = now;
  const feed = new SteamFactsFeed({
    ask: (ids) => new Promise((resolve, reject) => calls.push({ ids, resolve, reject })),
    now: () => clock,
    changed: (facts) => seen.push(facts),
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const info = (steamId: string, extra: Partial<SteamInfo> = {}) => ({ steamId, vacBans: 0, checked: clock, ...extra });
  return {
    feed,
    calls,
    seen,
    settle,
    info,
    setClock: (t: number) => (clock = t),
    /** Answers the oldest open call with facts for `ids` (default: all it asked for). */
    async answer(ids?: string[], enabled = true) {
      const call = calls.shift()!;
      call.resolve({ enabled, players: (ids ?? call.ids).map((id) => info(id)) });
      await settle();
    },
  };
}

const ids = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `7656119900000${String(from + i).padStart(4, '0')}`);

describe('asking', () => {
  it('asks once per change of the shown set, sorted and without repeats', async () => {
    const h = harness();
    h.feed.show(['b', 'a', 'b']);
    h.feed.show(['a', 'b']);
    expect(h.calls.map((c) => c.ids)).toEqual([['a', 'b']]);
    await h.answer();
    h.feed.show(['b', 'a']);
    expect(h.calls).toHaveLength(0);
    h.feed.show([]);
    expect(h.calls).toHaveLength(0);
  });

  it('asks 500 at a time, one call in flight', async () => {
    const h = harness();
    h.feed.show(ids(1201));
    expect(h.calls.map((c) => c.ids.length)).toEqual([500]);
    await h.answer();
    expect(h.calls.map((c) => c.ids.length)).toEqual([500]);
    await h.answer();
    expect(h.calls.map((c) => c.ids.length)).toEqual([201]);
    await h.answer();
    expect(h.feed.current?.size).toBe(1201);
  });

  it('after a change asks only ids without facts and not already on their way', async () => {
    const h = harness();
    h.feed.show(ids(3)); // 0, 1, 2 in flight
    h.feed.show(ids(4, 1)); // 1..4: 1 and 2 are on their way
    await h.answer();
    expect(h.calls.map((c) => c.ids)).toEqual([ids(2, 3)]);
    await h.answer();
    h.feed.show(ids(5)); // 0..4 all have facts now
    expect(h.calls).toHaveLength(0);
  });

  it('does not ask again for an id without facts or whose call failed until the set changes', async () => {
    const h = harness();
    h.feed.show(['dropped', 'kept']);
    await h.answer(['kept']);
    expect(h.calls).toHaveLength(0);
    h.feed.show(['dropped', 'kept', 'new']);
    expect(h.calls.map((c) => c.ids)).toEqual([['dropped', 'new']]);
    h.calls.shift()!.reject('Couldn\u2019t reach Steam: timed out');
    await h.settle();
    expect(h.calls).toHaveLength(0);
    expect(h.feed.current?.has('kept')).toBe(true);
    h.feed.show(['dropped']);
    expect(h.calls.map((c) => c.ids)).toEqual([['dropped']]);
  });

  it('asks again for facts older than a day', async () => {
    const h = harness();
    h.feed.show(['a']);
    await h.answer();
    h.setClock(NOW + DAY);
    h.feed.show(['a', 'b']);
    expect(h.calls.map((c) => c.ids)).toEqual([['a', 'b']]);
  });
});

describe('answers', () => {
  it('merges answers that arrive after the set changed', async () => {
    const h = harness();
    h.feed.show(['a']);
    h.feed.show(['b']);
    await h.answer(['a']);
    await h.answer(['b']);
    expect([...h.feed.current!.keys()].sort()).toEqual(['a', 'b']);
  });

  it('an answer with Steam off clears the facts and ends the set', async () => {
    const h = harness();
    h.feed.show(ids(600));
    await h.answer();
    expect(h.feed.current?.size).toBe(500);
    await h.answer([], false);
    expect(h.feed.current).toBeNull();
    expect(h.seen.at(-1)).toBeNull();
    expect(h.calls).toHaveLength(0);
  });

  it('drops answers after stop, and asks again once started', async () => {
    const h = harness();
    h.feed.show(['a']);
    h.feed.stop();
    await h.answer();
    expect(h.feed.current).toBeNull();
    expect(h.seen).toEqual([]);
    h.feed.start();
    h.feed.show(['a']);
    expect(h.calls.map((c) => c.ids)).toEqual([['a']]);
  });

  it.each([
    { name: 'a key saved while Steam was off', before: false, after: true },
    { name: 'a key replaced', before: true, after: true },
    { name: 'the key removed', before: true, after: false },
  ])('$name: the old facts go at once and the ids on screen are asked for again', async ({ before, after }) => {
    const h = harness();
    h.feed.show(['b', 'a']);
    await h.answer(undefined, before);
    expect(h.feed.current === null).toBe(!before);
    expect(h.calls).toHaveLength(0);
    // Fresh facts are not due, yet they belong to the old key.
    h.feed.renew();
    expect(h.feed.current).toBeNull();
    expect(h.calls.map((c) => c.ids)).toEqual([['a', 'b']]);
    await h.answer(undefined, after);
    expect(h.feed.current === null ? null : [...h.feed.current.keys()].sort()).toEqual(after ? ['a', 'b'] : null);
    expect(h.seen.at(-1) === null).toBe(!after);
  });

  it('drops the answer of a call made before the key changed', async () => {
    const h = harness();
    h.feed.show(ids(600));
    const old = h.calls.shift()!;
    h.feed.renew();
    expect(h.calls.map((c) => c.ids.length)).toEqual([500]);
    old.resolve({ enabled: true, players: ids(500).map((id) => h.info(id)) });
    await h.settle();
    expect(h.feed.current).toBeNull();
    // Only the new call's batches follow.
    expect(h.calls).toHaveLength(1);
    await h.answer([], false);
    expect(h.feed.current).toBeNull();
    expect(h.calls).toHaveLength(0);
  });

  it('reads what it can of each entry', () => {
    expect(parseSteamInfo({ steamId: 'x', vacBans: 'two', rustHours: null, accountCreated: 5, profileUrl: '' })).toMatchObject({
      steamId: 'x',
      vacBans: 0,
      rustHours: null,
      accountCreated: 5,
      profileUrl: null,
    });
    expect(parseSteamInfo({ vacBans: 1 })).toBeNull();
  });
});

describe('badges', () => {
  const base: SteamInfo = {
    steamId: 'x',
    vacBans: 0,
    gameBans: 0,
    communityBanned: false,
    economyBanned: false,
    daysSinceLastBan: null,
    accountCreated: null,
    rustHours: null,
    private: false,
    profileUrl: null,
    checked: NOW,
  };
  const texts = (over: Partial<SteamInfo>) => steamBadges({ ...base, ...over }, NOW).map((b) => b.text);

  it.each([
    { name: 'nothing known', over: {}, want: [] },
    { name: 'one VAC ban', over: { vacBans: 1 }, want: ['VAC ban'] },
    { name: 'bans counted', over: { vacBans: 3, gameBans: 2 }, want: ['VAC ban ×3', 'Game ban ×2'] },
    { name: 'community and trade', over: { communityBanned: true, economyBanned: true }, want: ['Community ban', 'Trade ban'] },
    { name: '100 days old', over: { accountCreated: NOW - 100 * DAY }, want: ['3 months old'] },
    { name: '30 days old', over: { accountCreated: NOW - 30 * DAY }, want: ['New account'] },
    { name: '89 days, 23 hours', over: { accountCreated: NOW - 90 * DAY + 3600 }, want: ['New account'] },
    { name: 'created 0 is unknown', over: { accountCreated: 0 }, want: [] },
    { name: 'hours rounded with separators', over: { rustHours: 1234.6 }, want: ['1,235 h in Rust'] },
    { name: 'private', over: { private: true }, want: ['Private profile'] },
    {
      name: 'all in order',
      over: { vacBans: 1, gameBans: 1, communityBanned: true, economyBanned: true, accountCreated: NOW - 800 * DAY, rustHours: 12, private: true },
      want: ['VAC ban', 'Game ban', 'Community ban', 'Trade ban', '12 h in Rust', '2 years old', 'Private profile'],
    },
  ])('$name', ({ over, want }) => {
    expect(texts(over)).toEqual(want);
  });

  it('titles and warnings', () => {
    const [vac, trade, fresh] = steamBadges({ ...base, vacBans: 2, daysSinceLastBan: 40, economyBanned: true, accountCreated: NOW - DAY }, NOW);
    expect(vac).toEqual({ text: 'VAC ban ×2', title: 'Last ban 40 days ago' });
    expect(trade).toMatchObject({ warning: true });
    expect(fresh).toMatchObject({ text: 'New account', warning: true });
  });

  it.each([
    { days: 59, want: '59 days' },
    { days: 60, want: '2 months' },
    { days: 729, want: '24 months' },
    { days: 730, want: '2 years' },
  ])('age of $days days', ({ days, want }) => {
    expect(accountAgeText(days)).toBe(want);
  });
});
