// The live cards of the stats page: players with a circle meter, entities, memory and network, each with a trend.
import { memo, useMemo } from 'react';
import { changeMark, fullPercent, groupThousands, memoryText, rateText, sampleSeries, type ChangeMark } from '../../lib/stats';
import type { LiveSample } from '../../lib/types';
import { TrendLine } from '../chart/trend_line';

const count = (n: number) => groupThousands(n);
const mb = (n: number) => `${groupThousands(n)} MB`;

function Change({ mark }: { mark: ChangeMark | null }) {
  if (!mark) return null;
  return (
    <span className={`change change-${mark.direction}`}>
      {mark.arrow} {mark.text}
    </span>
  );
}

export interface PlayerFigures {
  players: number;
  maxPlayers: number;
  queued: number;
  joining: number;
}

export const PlayersCard = memo(function PlayersCard({ figures, samples }: { figures: PlayerFigures; samples: readonly LiveSample[] }) {
  const { players, maxPlayers, queued, joining } = figures;
  const series = useMemo(() => sampleSeries(samples, 'players'), [samples]);
  const share = maxPlayers > 0 ? Math.min(1, Math.max(0, players / maxPlayers)) : 0;
  const r = 42;
  const around = 2 * Math.PI * r;
  return (
    <section className="card stats-card" data-testid="stats-players">
      <header className="stats-card-head">
        <h2 className="card-title">Players</h2>
        <span className="stats-hint">{fullPercent(players, maxPlayers)}% full</span>
      </header>
      <div className="players-body">
        <svg className="meter" viewBox="0 0 100 100" role="img" aria-label={`${players} of ${maxPlayers} players online`}>
          <circle className="meter-track" cx="50" cy="50" r={r} />
          {share > 0 && (
            <circle
              className="meter-fill"
              cx="50"
              cy="50"
              r={r}
              strokeDasharray={`${(share * around).toFixed(2)} ${around.toFixed(2)}`}
              transform="rotate(-90 50 50)"
            />
          )}
          <text className="meter-figure" x="50" y="50" textAnchor="middle" data-testid="stats-players-value">
            {players}
          </text>
          <text className="meter-of" x="50" y="66" textAnchor="middle">
            of {maxPlayers}
          </text>
        </svg>
        <dl className="stats-list">
          <div>
            <dt>Queued</dt>
            <dd>{queued}</dd>
          </div>
          <div>
            <dt>Joining</dt>
            <dd>{joining}</dd>
          </div>
          <div>
            <dt>Open slots</dt>
            <dd>{Math.max(0, maxPlayers - players)}</dd>
          </div>
        </dl>
      </div>
      <TrendLine series={series} label="Players online over time" format={count} height={36} />
    </section>
  );
});

export const EntitiesCard = memo(function EntitiesCard({ entities, samples }: { entities: number; samples: readonly LiveSample[] }) {
  const series = useMemo(() => sampleSeries(samples, 'entities'), [samples]);
  return (
    <section className="card stats-card" data-testid="stats-entities">
      <header className="stats-card-head">
        <h2 className="card-title">Entities</h2>
      </header>
      <div className="stats-big" data-testid="stats-entities-value">
        {groupThousands(entities)}
      </div>
      <Change mark={changeMark(series, count)} />
      <TrendLine series={series} label="Entity count over time" format={count} />
    </section>
  );
});

export const MemoryCard = memo(function MemoryCard({ memory, samples }: { memory: number; samples: readonly LiveSample[] }) {
  const series = useMemo(() => sampleSeries(samples, 'memory'), [samples]);
  const [value, unit] = memoryText(memory).split(' ');
  return (
    <section className="card stats-card" data-testid="stats-memory">
      <header className="stats-card-head">
        <h2 className="card-title">Memory</h2>
      </header>
      <div className="stats-big" data-testid="stats-memory-value">
        {value} <span className="stats-unit">{unit}</span>
      </div>
      <Change mark={changeMark(series, mb)} />
      <TrendLine series={series} label="Memory use over time" format={memoryText} />
    </section>
  );
});

export const NetworkCard = memo(function NetworkCard({ netIn, netOut, samples }: { netIn: number; netOut: number; samples: readonly LiveSample[] }) {
  const inSeries = useMemo(() => sampleSeries(samples, 'netIn'), [samples]);
  const outSeries = useMemo(() => sampleSeries(samples, 'netOut'), [samples]);
  return (
    <section className="card stats-card" data-testid="stats-network">
      <header className="stats-card-head">
        <h2 className="card-title">Network</h2>
      </header>
      <NetRow label="In" rate={netIn} series={inSeries} testId="stats-network-in" />
      <NetRow label="Out" rate={netOut} series={outSeries} testId="stats-network-out" />
    </section>
  );
});

function NetRow({ label, rate, series, testId }: { label: 'In' | 'Out'; rate: number; series: readonly { t: number; v: number }[]; testId: string }) {
  return (
    <>
      <div className="net-row">
        <span className="net-label">{label}</span>
        <span className="net-rate" data-testid={testId}>
          {rateText(rate)}
        </span>
      </div>
      <TrendLine series={series} label={`Network ${label.toLowerCase()} over time`} format={rateText} height={32} />
    </>
  );
}
