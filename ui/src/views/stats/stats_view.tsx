// The Server stats page: the watched server's hero line, live cards with trends, and its player-count history.
import { memo, useCallback, useState } from 'react';
import { useShell, useShellController } from '../../app/shell_context';
import { isWindowHidden, type ShellState } from '../../app/shell_state';
import type { HistoryRange } from '../../lib/chart_time';
import { uptimeText } from '../../lib/format';
import { gameClock, storedStatsRange } from '../../lib/stats';
import { storage, StorageKeys } from '../../lib/storage';
import type { ServerInfo } from '../../lib/types';
import { FpsCard } from './fps_card';
import { EntitiesCard, MemoryCard, NetworkCard, PlayersCard } from './live_cards';
import { PlayerCountCard } from './player_count_card';
import { useOfflineText } from '../use_offline_text';
import { useStatsHistory, useWorldInfo, type WorldFacts } from './use_stats_data';
import { Drawn } from '../../app/drawn';

const selectConnected = (s: ShellState) => s.conn === 'connected';
const selectInfo = (s: ShellState) => s.serverInfo;
const selectError = (s: ShellState) => s.statsError;
const selectSamples = (s: ShellState) => s.liveSamples;
const selectHidden = (s: ShellState) => isWindowHidden(s);

const num = (info: ServerInfo, key: string): number => {
  const v = info[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
};
const text = (info: ServerInfo, key: string): string => {
  const v = info[key];
  return typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
};

export const StatsView = memo(function StatsView({ active }: { active: boolean }) {
  const shell = useShellController();
  const connected = useShell(selectConnected);
  const info = useShell(selectInfo);
  const statsError = useShell(selectError);
  const samples = useShell(selectSamples);
  const hidden = useShell(selectHidden);
  const live = active && !hidden;
  const call = useCallback((command: string, args?: Record<string, unknown>) => shell.call(command, args), [shell]);
  const [range, setRange] = useState<HistoryRange>(() => storedStatsRange(storage.get(StorageKeys.playerHistoryRange)));
  const onRange = useCallback((next: HistoryRange) => {
    storage.set(StorageKeys.playerHistoryRange, next);
    setRange(next);
  }, []);

  const hostname = info ? text(info, 'hostname') : undefined;
  const saveCreated = info ? text(info, 'saveCreatedTime') : undefined;
  // Both run whenever connected, whichever page is shown, so the history is ready when it is opened.
  const world = useWorldInfo(call, connected, hostname, saveCreated);
  const history = useStatsHistory(call, connected, hostname, range);
  const offline = useOfflineText('Connect to a server to see its stats.');

  if (!connected) return <p className="page-message">{offline}</p>;
  if (!info) return <p className="page-message">{statsError ? <Drawn text={statsError} /> : 'Loading server stats…'}</p>;

  return (
    <div className="stats" data-testid="stats">
      <Hero info={info} world={world} />
      {statsError && (
        <p className="hint hint-error">
          <Drawn text={statsError} />
        </p>
      )}
      <div className="stats-grid">
        <FpsCard shellFps={num(info, 'framerate')} samples={samples} live={live} />
        <PlayersCard
          figures={{ players: num(info, 'players'), maxPlayers: num(info, 'maxPlayers'), queued: num(info, 'queued'), joining: num(info, 'joining') }}
          samples={samples}
        />
        <EntitiesCard entities={num(info, 'entityCount')} samples={samples} />
        <MemoryCard memory={num(info, 'memory')} samples={samples} />
        <NetworkCard netIn={num(info, 'networkIn')} netOut={num(info, 'networkOut')} samples={samples} />
        <PlayerCountCard history={history} range={range} onRange={onRange} now={num(info, 'players')} />
      </div>
      <p className="hint stats-foot">Updated every 5 seconds. Small trends cover the last 5 minutes; hover a line to see values.</p>
    </div>
  );
});

function Hero({ info, world }: { info: ServerInfo; world: WorldFacts | null }) {
  const restarting = info.restarting === true;
  const meta = [
    text(info, 'map'),
    world?.worldSize != null ? `Size ${world.worldSize}` : '',
    world?.seed != null ? `Seed ${world.seed}` : '',
    `Build ${text(info, 'version')}`,
    `Protocol ${text(info, 'protocol')}`,
    text(info, 'saveCreatedTime') ? `Save created ${text(info, 'saveCreatedTime')}` : '',
  ].filter((part) => part !== '');
  return (
    <section className="stats-hero" data-testid="stats-hero">
      <div className="hero-main">
        <span className={`hero-state${restarting ? ' hero-restarting' : ''}`} data-testid="stats-hero-state">
          <span className="hero-pulse" aria-hidden="true" />
          {restarting ? 'Restarting' : 'Online'}
        </span>
        <h2 className="hero-name" title={text(info, 'hostname')} data-testid="stats-hero-name">
          <Drawn text={text(info, 'hostname')} />
        </h2>
        <p className="hero-meta" title={meta.join(' · ')} data-testid="stats-hero-meta">
          <Drawn text={meta.join(' · ')} />
        </p>
      </div>
      <div className="hero-figures">
        <div>
          <strong data-testid="stats-uptime">{uptimeText(num(info, 'uptime'))}</strong>
          <span>Uptime</span>
        </div>
        <div>
          <strong title={gameClock(text(info, 'gameTime'))} data-testid="stats-game-time">
            {gameClock(text(info, 'gameTime'))}
          </strong>
          <span>In-game time</span>
        </div>
      </div>
    </section>
  );
}
