// The Players page: online players, players seen before and the ban list, with search, Steam facts
// and the kick, ban, unban and give actions.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { SearchField, Segmented } from '../../app/segmented';
import { useShell, useShellController } from '../../app/shell_context';
import { isWindowHidden, type ShellState } from '../../app/shell_state';
import {
  banFields,
  filterRows,
  offlineFields,
  offlinePlayers,
  onlineFields,
  prepareSearch,
  sameRowsOr,
  sortOnline,
  type KnownPlayer,
  type OnlinePlayer,
} from '../../lib/players';
import { SteamFactsFeed, type SteamFacts } from '../../lib/steam_facts';
import { useOfflineText } from '../use_offline_text';
import { BannedTable, OfflineTable, OnlineTable, type TableCtx } from './player_tables';
import { Drawn } from '../../app/drawn';

type Tab = 'online' | 'offline' | 'banned';

const CLOCK_MS = 30_000;
const LOADING = 'Loading players…';
const NO_ONE_LEFT = "Players show up here after they leave. The app remembers everyone it sees while it's connected.";
const nowSeconds = () => Math.floor(Date.now() / 1000);

const selectConnected = (s: ShellState) => s.conn === 'connected';
const selectOnline = (s: ShellState) => s.online;
const selectOnlineLoaded = (s: ShellState) => s.onlineLoaded;
const selectKnown = (s: ShellState) => s.known;
const selectKnownLoaded = (s: ShellState) => s.knownLoaded;
const selectOnlineError = (s: ShellState) => s.onlineError;
const selectKnownError = (s: ShellState) => s.knownError;
const selectKnownRead = (s: ShellState) => s.knownRead;
const selectBans = (s: ShellState) => s.bans;
const selectBansError = (s: ShellState) => s.bansError;
const selectHidden = (s: ShellState) => isWindowHidden(s);
const selectSteamKeyEdits = (s: ShellState) => s.steamKeyEdits;

function whenIdle(work: (timeLeft: () => number) => void): () => void {
  const handle = window.requestIdleCallback((deadline) => work(() => deadline.timeRemaining()), { timeout: 1000 });
  return () => window.cancelIdleCallback(handle);
}

/** The page's one clock for relative times, in Unix seconds; it ticks while the page is seen. */
function useClock(running: boolean): number {
  const [now, setNow] = useState(nowSeconds);
  useEffect(() => {
    if (!running) return;
    setNow(nowSeconds());
    const timer = window.setInterval(() => setNow(nowSeconds()), CLOCK_MS);
    return () => window.clearInterval(timer);
  }, [running]);
  return now;
}

export const PlayersView = memo(function PlayersView({ active }: { active: boolean }) {
  const shell = useShellController();
  const connected = useShell(selectConnected);
  const online = useShell(selectOnline);
  const known = useShell(selectKnown);
  const onlineLoaded = useShell(selectOnlineLoaded);
  const knownLoaded = useShell(selectKnownLoaded);
  // Until the connection's first answer its lists say nothing yet: no count, no "no one". The
  // known list of the last connection stays readable while none is made.
  const onlineLoading = !onlineLoaded;
  const knownLoading = connected && !knownLoaded;
  // Not connected: a list read of the server last connected, or nothing to count at all.
  const knownRead = useShell(selectKnownRead);
  const knownCounted = connected ? knownLoaded : knownRead;
  // A first reading that failed: the tab says why, where it would say "loading".
  const onlineError = useShell(selectOnlineError);
  const knownError = useShell(selectKnownError);
  const bans = useShell(selectBans);
  const bansError = useShell(selectBansError);
  const hidden = useShell(selectHidden);
  const seen = active && !hidden;

  const [tab, setTab] = useState<Tab>('online');
  const [search, setSearch] = useState('');
  const now = useClock(seen);

  // Online Steam IDs as one text: the offline list only changes when who is online changes.
  const onlineKey = useMemo(() => online.map((p) => p.steamId).sort().join(','), [online]);
  const onlineIds = useMemo(() => new Set(onlineKey === '' ? [] : onlineKey.split(',')), [onlineKey]);
  const lastOffline = useRef<readonly KnownPlayer[] | null>(null);
  const offline = useMemo(() => {
    // A poll that changes neither the known players nor who is online keeps the same rows.
    const next = sameRowsOr(lastOffline.current, offlinePlayers(known, onlineIds));
    lastOffline.current = next;
    return next;
  }, [known, onlineIds]);
  const totals = useMemo(() => {
    // Online players were seen at the last poll, so they lead the known list: the walk ends early.
    const map = new Map<string, number>();
    for (const p of known) {
      if (map.size === onlineIds.size) break;
      if (onlineIds.has(p.steamId)) map.set(p.steamId, p.totalSeconds);
    }
    return map;
  }, [known, onlineIds]);
  const banned = useMemo(() => new Set((bans ?? []).map((b) => b.steamId)), [bans]);

  // A long offline list gets its search texts while the page is idle.
  useEffect(() => {
    if (!seen || tab !== 'offline') return;
    return prepareSearch(offline, offlineFields, whenIdle);
  }, [offline, seen, tab]);

  const lastSorted = useRef<readonly OnlinePlayer[]>([]);
  const sorted = useMemo(() => (lastSorted.current = sortOnline(online, lastSorted.current)), [online]);
  const onlineRows = useMemo(() => filterRows(sorted, search, onlineFields), [sorted, search]);
  const offlineRows = useMemo(() => filterRows(offline, search, offlineFields), [offline, search]);
  const banRows = useMemo(() => filterRows(bans ?? [], search, banFields), [bans, search]);

  // Steam facts of the players on screen: everyone online, and the offline rows in view.
  const [facts, setFacts] = useState<SteamFacts>(null);
  const [feed] = useState(() => new SteamFactsFeed({ ask: (steamIds) => shell.call('steam_info', { steamIds }), now: nowSeconds, changed: setFacts }));
  useEffect(() => {
    feed.start();
    return () => feed.stop();
  }, [feed]);
  // A saved key shows its facts now, not when someone next joins; a removed one takes its facts away.
  const steamKeyEdits = useShell(selectSteamKeyEdits);
  const renewedAt = useRef(steamKeyEdits);
  useEffect(() => {
    if (renewedAt.current === steamKeyEdits) return;
    renewedAt.current = steamKeyEdits;
    feed.renew();
  }, [feed, steamKeyEdits]);
  const [offlineInView, setOfflineInView] = useState<readonly KnownPlayer[]>([]);
  const showingOffline = seen && tab === 'offline';
  useEffect(() => {
    const ids = online.map((p) => p.steamId);
    if (showingOffline) for (const p of offlineInView) ids.push(p.steamId);
    feed.show(ids);
  }, [feed, online, offlineInView, showingOffline]);

  const ctx: TableCtx = useMemo(
    () => ({ shell, connected, now, facts, totals, banned, online: onlineIds }),
    [shell, connected, now, facts, totals, banned, onlineIds],
  );

  const chooseTab = useCallback(
    (next: Tab) => {
      setTab(next);
      if (next === 'banned') void shell.loadBans();
    },
    [shell],
  );

  const tabs: { id: Tab; label: string; count: number | null }[] = [
    { id: 'online', label: 'Online', count: onlineLoading ? null : online.length },
    { id: 'offline', label: 'Offline', count: knownCounted ? offline.length : null },
    { id: 'banned', label: 'Banned', count: bans ? bans.length : null },
  ];

  const offlineText = useOfflineText('Connect to a server to see its players.');
  // Nothing read to list: a connect that failed says so here too, as on the other tabs.
  const noOneLeftText = useOfflineText(NO_ONE_LEFT);
  let body;
  if (tab === 'online') {
    body = !connected ? (
      <Empty text={offlineText} />
    ) : onlineLoading ? (
      onlineError !== null ? <Failed text={onlineError} /> : <Empty text={LOADING} />
    ) : onlineRows.length === 0 ? (
      <Empty text={online.length > 0 ? 'No one matches that search.' : 'No one is online right now.'} />
    ) : (
      <OnlineTable rows={onlineRows} ctx={ctx} />
    );
  } else if (tab === 'offline') {
    body = knownLoading ? (
      knownError !== null ? <Failed text={knownError} /> : <Empty text={LOADING} />
    ) : offlineRows.length === 0 ? (
      <Empty text={offline.length > 0 ? 'No one matches that search.' : knownCounted ? NO_ONE_LEFT : noOneLeftText} />
    ) : (
      <OfflineTable rows={offlineRows} ctx={ctx} onVisible={setOfflineInView} />
    );
  } else {
    body = !connected ? (
      <Empty text={offlineText} />
    ) : (
      <>
        {bansError !== null && (
          <Failed text={bansError} testId="bans-error" />
        )}
        {bans === null ? (
          bansError === null && <Empty text="Loading bans…" />
        ) : banRows.length === 0 ? (
          <Empty text={bans.length > 0 ? 'No one matches that search.' : 'No one is banned.'} />
        ) : (
          <BannedTable rows={banRows} ctx={ctx} />
        )}
      </>
    );
  }

  return (
    <div className="players">
      <div className="players-toolbar">
        <Segmented
          items={tabs.map((t) => ({
            id: t.id,
            label: (
              <>
                {t.label}
                {t.count !== null && <span className="tab-count">{t.count}</span>}
              </>
            ),
          }))}
          value={tab}
          onPick={chooseTab}
          label="Players"
          testId="players-tab"
        />
        <SearchField value={search} placeholder="Search name, Steam ID or IP" testId="players-search" onChange={setSearch} />
      </div>
      {body}
    </div>
  );
});

function Failed({ text, testId = 'players-error' }: { text: string; testId?: string }) {
  return (
    <p className="banner banner-error" role="alert" data-testid={testId}>
      <Drawn text={text} />
    </p>
  );
}

function Empty({ text }: { text: string }) {
  return (
    <p className="players-empty muted" data-testid="players-empty">
      {text}
    </p>
  );
}
