// The Give items page: the catalogue with its search and category tabs on the left, the give form
// on the right.
import catalogue from 'virtual:item-catalogue';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { SearchField } from '../../app/segmented';
import { useShell, useShellController } from '../../app/shell_context';
import type { ShellState } from '../../app/shell_state';
import { byShortname, categoryTabs, searchCatalogue, searchRecent, SEARCH_LIMIT, tabKey, type CatalogueItem, type CategoryTab } from '../../lib/catalogue';
import { errorText } from '../../lib/format';
import { choosePlayer, formatCount, giveResultText, parseAmount, pushRecent, readRecent, recentItems } from '../../lib/give';
import { sortOnline, withServerReply, type OnlinePlayer } from '../../lib/players';
import { storage, StorageKeys } from '../../lib/storage';
import { GiveForm } from './give_form';
import { ItemTile } from './item_tile';

const ITEMS = byShortname(catalogue);
const PLACEHOLDER = `Search ${formatCount(catalogue.length)} items, e.g. ak, wood, syringe`;

const selectConnected = (s: ShellState) => s.conn === 'connected';
const selectOnline = (s: ShellState) => s.online;
const selectPreselect = (s: ShellState) => s.givePreselect;

function tabLabel(tab: CategoryTab): string {
  return tab.kind === 'all' ? 'All' : tab.kind === 'recent' ? 'Recent' : tab.category;
}

export const GiveView = memo(function GiveView() {
  const shell = useShellController();
  const connected = useShell(selectConnected);
  const online = useShell(selectOnline);
  const preselect = useShell(selectPreselect);

  const [search, setSearch] = useState('');
  const [tab, setTab] = useState('all');
  const [item, setItem] = useState<CatalogueItem | null>(() => ITEMS.get('wood') ?? null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [amountText, setAmountText] = useState('1000');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [recent, setRecent] = useState(() => readRecent(storage.getJson(StorageKeys.recentItems)));
  const busyRef = useRef(false);

  // A player handed over by the Players page or the palette is taken once.
  useEffect(() => {
    if (!preselect) return;
    setChosen(preselect.steamId);
    shell.setGivePreselect(null);
  }, [preselect, shell]);

  const lastSorted = useRef<readonly OnlinePlayer[]>([]);
  const players = useMemo(() => (lastSorted.current = sortOnline(online, lastSorted.current)), [online]);
  const playerId = choosePlayer(chosen, players);
  // The player the form shows is the one kept: otherwise a newcomer whose name sorts first, or
  // a player chosen earlier coming back, would take the place of the one shown without a sign.
  if (playerId !== chosen) setChosen(playerId);
  const player = players.find((p) => p.steamId === playerId) ?? null;

  const recentList = useMemo(() => recentItems(recent, ITEMS), [recent]);
  const tabs = useMemo(() => categoryTabs(catalogue, recentList.length > 0), [recentList.length]);
  const current = tabs.find((t) => tabKey(t) === tab) ?? tabs[0]!;
  const shown = useMemo(
    () =>
      current.kind === 'recent'
        ? searchRecent(recentList, search)
        : searchCatalogue(catalogue, search, current.kind === 'category' ? current.category : null),
    [current, recentList, search],
  );

  // The tiles keep one give callback: what it needs is read when it runs, so polls that bring
  // new player records do not redraw the whole grid.
  const latest = useRef({ amountText, player });
  latest.current = { amountText, player };
  const give = useCallback(
    async (what: CatalogueItem | null) => {
      const { amountText, player } = latest.current;
      const amount = parseAmount(amountText);
      if (!player || !what || amount === null || busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      setError(null);
      try {
        const reply = await shell.call('player_give', { steamId: player.steamId, shortname: what.shortname, amount });
        setRecent((list) => {
          const next = pushRecent(list, what.shortname);
          storage.setJson(StorageKeys.recentItems, next);
          return next;
        });
        const done = giveResultText(amount, what, player);
        shell.showResult(withServerReply(done, reply), false);
      } catch (e) {
        setError(errorText(e));
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
    },
    [shell],
  );

  const choose = useCallback((what: CatalogueItem) => {
    setItem(what);
    setError(null);
  }, []);
  const giveNow = useCallback((what: CatalogueItem) => void give(what), [give]);

  return (
    <div className="give">
      <div className="give-catalogue">
        <div className="give-toolbar">
          <SearchField value={search} placeholder={PLACEHOLDER} testId="give-search" onChange={setSearch} />
        </div>
        <div className="chip-tabs" role="tablist" aria-label="Category">
          {tabs.map((t) => (
            <button
              key={tabKey(t)}
              type="button"
              role="tab"
              aria-selected={t === current}
              className={`chip${t === current ? ' selected' : ''}`}
              data-testid={`give-tab-${tabKey(t)}`}
              onClick={() => setTab(tabKey(t))}
            >
              {tabLabel(t)}
            </button>
          ))}
        </div>
        <div className="item-grid" data-testid="item-grid">
          {shown.map((i) => (
            <ItemTile key={i.shortname} item={i} selected={i === item} onChoose={choose} onGive={giveNow} />
          ))}
        </div>
        {shown.length === 0 && <p className="muted give-note">No items match.</p>}
        {shown.length === SEARCH_LIMIT && current.kind !== 'recent' && (
          <p className="muted give-note">Showing the first {SEARCH_LIMIT}. Search to narrow it down.</p>
        )}
      </div>
      <GiveForm
        connected={connected}
        players={players}
        player={player}
        onPlayer={setChosen}
        item={item}
        amountText={amountText}
        onAmount={setAmountText}
        busy={busy}
        error={error}
        onGive={() => void give(item)}
      />
    </div>
  );
});
