// The Players page's three tables: online players, offline players and the ban list.
import { memo } from 'react';
import type { Shell } from '../../app/shell';
import { banLabel, connectedText, expiresText, hoursPlayedText, lastSeenText, localDate, playerLabel, type Ban, type KnownPlayer, type OnlinePlayer } from '../../lib/players';
import type { SteamFacts } from '../../lib/steam_facts';
import { HealthCell, SteamCell, SteamIdButton } from './player_cells';
import { columns, VirtualTable } from './virtual_table';
import { Drawn } from '../../app/drawn';

// Least widths chosen so that every column of the online table fits beside an open server list
// in the default window; wider windows give the room to the name and Steam columns. With Steam
// facts beside the server list they do not fit: the actions, the last column, then stay at the
// right edge and the others scroll sideways beneath them, kept a little apart from the buttons by
// the actions' width.
const PLAYER: [string, number] = ['minmax(144px, 1.5fr)', 144];
const STEAM: [string, number] = ['minmax(280px, 2fr)', 280];
const IP: [string, number] = ['132px', 132];
const ONLINE_MIDDLE: [string, number][] = [['80px', 80], ['80px', 80], ['96px', 96], ['84px', 84]];
const ONLINE_ACTIONS: [string, number] = ['160px', 160];
const ONLINE_COLUMNS = columns(PLAYER, ...ONLINE_MIDDLE, IP, ONLINE_ACTIONS);
const ONLINE_STEAM_COLUMNS = columns(PLAYER, ...ONLINE_MIDDLE, STEAM, IP, ONLINE_ACTIONS);
const OFFLINE_MIDDLE: [string, number][] = [['108px', 108], ['108px', 108], ['92px', 92]];
const OFFLINE_ACTIONS: [string, number] = ['64px', 64];
const OFFLINE_COLUMNS = columns(PLAYER, ...OFFLINE_MIDDLE, IP, OFFLINE_ACTIONS);
const OFFLINE_STEAM_COLUMNS = columns(PLAYER, ...OFFLINE_MIDDLE, STEAM, IP, OFFLINE_ACTIONS);
const BAN_COLUMNS = columns(PLAYER, ['minmax(160px, 3fr)', 160], ['190px', 190], ['90px', 90]);

const TOTAL_TITLE = 'Total time on this server since Brimvale started counting';

/** What every row of a table needs besides its own record. */
export interface TableCtx {
  shell: Shell;
  connected: boolean;
  /** Unix seconds of the page's clock. */
  now: number;
  facts: SteamFacts;
  totals: ReadonlyMap<string, number>;
  banned: ReadonlySet<string>;
  online: ReadonlySet<string>;
}


/** The name line of a row: `shown`, muted when it stands in for a name that shows nothing. */
function PlayerName({ name, shown, badge }: { name: string; shown: string; badge?: boolean }) {
  const blank = shown !== name;
  return (
    <span className="player-name">
      <span className={blank ? 'player-name-text muted' : 'player-name-text'} title={shown}>
        <Drawn text={shown} />
      </span>
      {badge && <span className="badge badge-banned">Banned</span>}
    </span>
  );
}

const head = (labels: (string | null)[]) =>
  labels.map((l, i) =>
    l === null ? null : (
      <div key={i} className="vt-cell" role="columnheader">
        {l}
      </div>
    ),
  );

// ----- online ---------------------------------------------------------------------------------

const OnlineRow = memo(function OnlineRow({ row: p, ctx }: { row: OnlinePlayer; ctx: TableCtx }) {
  const action = (type: 'kick' | 'ban') => ctx.shell.setPlayerAction({ type, steamId: p.steamId, name: p.name, online: true });
  return (
    <>
      <div className="vt-cell player-cell" data-testid="player-row">
        <PlayerName name={p.name} shown={playerLabel(p)} />
        <SteamIdButton key={p.steamId} steamId={p.steamId} />
      </div>
      <div className="vt-cell">
        <HealthCell health={p.health} />
      </div>
      <div className={`vt-cell${p.ping > 200 ? ' text-warning' : ''}`}>{`${p.ping} ms`}</div>
      <div className="vt-cell">{connectedText(p.connectedSeconds)}</div>
      <div className="vt-cell" title={TOTAL_TITLE}>
        {hoursPlayedText(ctx.totals.get(p.steamId))}
      </div>
      {ctx.facts !== null && (
        <div className="vt-cell steam-cell">
          <SteamCell steamId={p.steamId} facts={ctx.facts} now={ctx.now} />
        </div>
      )}
      <div className="vt-cell mono address" title={p.address}>
        <Drawn text={p.address} />
      </div>
      <div className="vt-cell row-actions">
        <button type="button" className="button button-small button-primary" onClick={() => ctx.shell.giveTo(p.steamId, p.name)}>
          Give
        </button>
        <button type="button" className="button button-small" onClick={() => action('kick')}>
          Kick
        </button>
        <button type="button" className="button button-small button-danger-outline" onClick={() => action('ban')}>
          Ban
        </button>
      </div>
    </>
  );
});

export function OnlineTable({ rows, ctx }: { rows: readonly OnlinePlayer[]; ctx: TableCtx }) {
  const steam = ctx.facts !== null;
  return (
    <VirtualTable
      rows={rows}
      columns={steam ? ONLINE_STEAM_COLUMNS : ONLINE_COLUMNS}
      header={head(['Player', 'Health', 'Ping', 'Connected', 'Hours played', steam ? 'Steam' : null, 'IP address', ''])}
      Row={OnlineRow}
      ctx={ctx}
      testId="players-online"
    />
  );
}

// ----- offline --------------------------------------------------------------------------------

const OfflineRow = memo(function OfflineRow({ row: p, ctx }: { row: KnownPlayer; ctx: TableCtx }) {
  const banned = ctx.banned.has(p.steamId);
  return (
    <>
      <div className="vt-cell player-cell" data-testid="player-row">
        <PlayerName name={p.name} shown={playerLabel(p)} badge={banned} />
        <SteamIdButton key={p.steamId} steamId={p.steamId} />
      </div>
      <div className="vt-cell">{lastSeenText(p.lastSeen, ctx.now)}</div>
      <div className="vt-cell">{localDate(p.firstSeen)}</div>
      <div className="vt-cell" title={TOTAL_TITLE}>
        {hoursPlayedText(p.totalSeconds)}
      </div>
      {ctx.facts !== null && (
        <div className="vt-cell steam-cell">
          <SteamCell steamId={p.steamId} facts={ctx.facts} now={ctx.now} />
        </div>
      )}
      <div className="vt-cell mono address" title={p.lastAddress}>
        <Drawn text={p.lastAddress} />
      </div>
      <div className="vt-cell row-actions">
        {ctx.connected && !banned && (
          <button
            type="button"
            className="button button-small button-danger-outline"
            onClick={() => ctx.shell.setPlayerAction({ type: 'ban', steamId: p.steamId, name: p.name, online: false })}
          >
            Ban
          </button>
        )}
      </div>
    </>
  );
});

export function OfflineTable({ rows, ctx, onVisible }: { rows: readonly KnownPlayer[]; ctx: TableCtx; onVisible(rows: readonly KnownPlayer[]): void }) {
  const steam = ctx.facts !== null;
  return (
    <VirtualTable
      rows={rows}
      columns={steam ? OFFLINE_STEAM_COLUMNS : OFFLINE_COLUMNS}
      header={head(['Player', 'Last seen', 'First seen', 'Hours played', steam ? 'Steam' : null, 'Last IP address', ''])}
      Row={OfflineRow}
      ctx={ctx}
      onVisible={onVisible}
      testId="players-offline"
    />
  );
}

// ----- banned ---------------------------------------------------------------------------------

const BanRow = memo(function BanRow({ row: b, ctx }: { row: Ban; ctx: TableCtx }) {
  return (
    <>
      <div className="vt-cell player-cell" data-testid="player-row">
        <PlayerName name={b.name} shown={banLabel(b)} />
        <SteamIdButton key={b.steamId} steamId={b.steamId} />
      </div>
      <div className="vt-cell ban-reason" title={b.reason === '' ? undefined : b.reason}>
        {b.reason === '' ? <span className="muted">No reason given</span> : <Drawn text={b.reason} />}
      </div>
      <div className="vt-cell">{expiresText(b.expires)}</div>
      <div className="vt-cell row-actions">
        <button
          type="button"
          className="button button-small"
          onClick={() => ctx.shell.setPlayerAction({ type: 'unban', steamId: b.steamId, name: b.name, online: ctx.online.has(b.steamId) })}
        >
          Unban
        </button>
      </div>
    </>
  );
});

export function BannedTable({ rows, ctx }: { rows: readonly Ban[]; ctx: TableCtx }) {
  return (
    <VirtualTable
      rows={rows}
      columns={BAN_COLUMNS}
      header={head(['Player', 'Reason', 'Expires', ''])}
      Row={BanRow}
      ctx={ctx}
      testId="players-banned"
    />
  );
}
