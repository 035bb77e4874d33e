// The "Player count" card: the watched server's player count over 24 hours, 7 days or 30 days.
import { memo, useCallback, useMemo } from 'react';
import { bucketX, nearestBucket, valueAxis, valueY } from '../../lib/chart';
import { bucketText, bucketTimeText, dateTimeText, rangeLabel, type HistoryRange } from '../../lib/chart_time';
import { playersText, type StatsHistory } from '../../lib/stats';
import { CHART_TOP, CHART_WIDTH, TimeChart, type ChartSeries, type HoverMark } from '../chart/time_chart';
import { RangeTabs } from '../chart/range_tabs';
import type { HistoryState } from './use_stats_data';

const HEIGHT = 180;
const ACCENT = 'var(--accent)';

export const PlayerCountCard = memo(function PlayerCountCard({
  history,
  range,
  onRange,
  now,
}: {
  history: HistoryState;
  range: HistoryRange;
  onRange(range: HistoryRange): void;
  now: number;
}) {
  const { data, error } = history;
  const peak = data?.peak ?? null;
  return (
    <section className="card stats-card stats-history" data-testid="stats-history">
      <header className="stats-card-head">
        <h2 className="card-title">Player count</h2>
        <RangeTabs value={range} onChange={onRange} testId="stats-range" />
      </header>
      {error ? (
        <p className="hint hint-error" data-testid="stats-history-error">
          {error}
        </p>
      ) : !data || data.points.length === 0 ? (
        <p className="chart-empty" data-testid="stats-history-empty">
          History builds up while the app is connected.
        </p>
      ) : (
        <HistoryChart data={data} range={history.range} />
      )}
      <dl className="stats-summary">
        <div>
          <dd data-testid="stats-history-peak">{peak ? peak.players : '–'}</dd>
          <dt>{peak ? `Peak · ${dateTimeText(peak.ts)}` : 'Peak'}</dt>
        </div>
        <div>
          <dd data-testid="stats-history-average">{data?.average != null ? data.average.toFixed(1) : '–'}</dd>
          <dt>Average</dt>
        </div>
        <div>
          <dd>{now}</dd>
          <dt>Now</dt>
        </div>
      </dl>
      {data && (
        <p className="hint">
          Recorded while this app is connected, one reading a minute, averaged per {bucketText(data.bucketSeconds)}. Gaps are times it wasn't running.
        </p>
      )}
    </section>
  );
});

function HistoryChart({ data, range }: { data: StatsHistory; range: HistoryRange }) {
  const { series, axis, slots } = useMemo(() => {
    const values: number[] = [];
    let slots = 0;
    for (const p of data.points) {
      values.push(p.avgPlayers, p.maxPlayers);
      if (p.slots > slots) slots = p.slots;
    }
    const one: ChartSeries = { id: 'players', color: ACCENT, ts: data.points.map((p) => p.ts), values: data.points.map((p) => p.avgPlayers) };
    return { series: [one], axis: valueAxis(values), slots };
  }, [data]);
  const frame = useMemo(() => ({ width: CHART_WIDTH, top: CHART_TOP, bottom: HEIGHT }), []);
  const pick = useCallback(
    (t: number): HoverMark | null => {
      const one = series[0]!;
      const i = nearestBucket(one.ts, t, data.bucketSeconds);
      if (i < 0) return null;
      const p = data.points[i]!;
      const n = Math.round(p.avgPlayers);
      return {
        key: p.ts,
        x: bucketX(p.ts, data, CHART_WIDTH),
        dots: [{ y: valueY(p.avgPlayers, axis, frame), color: ACCENT }],
        tip: (
          <>
            <strong>{playersText(n)}</strong>
            {p.maxPlayers > n && <span className="tip-extra">peak {p.maxPlayers}</span>}
            <span className="tip-time">{bucketTimeText(p.ts)}</span>
          </>
        ),
      };
    },
    [series, data, axis, frame],
  );
  const refLine = slots > 0 && slots <= axis.top ? { value: slots, label: `${slots} slots` } : null;
  return (
    <TimeChart
      win={data}
      range={range}
      axis={axis}
      height={HEIGHT}
      series={series}
      area
      refLine={refLine}
      label={`Player count over the last ${rangeLabel(range)}.`}
      pick={pick}
      testId="stats-history-chart"
    />
  );
}
