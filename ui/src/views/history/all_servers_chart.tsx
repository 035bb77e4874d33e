// The chart of every shown server's average player count, with a tip listing the servers at the bucket under the pointer.
import { memo, useCallback, useEffect, useMemo } from 'react';
import { bucketStart, bucketX, pointAt, valueAxis, valueY } from '../../lib/chart';
import { bucketTimeText, rangeLabel, type HistoryRange } from '../../lib/chart_time';
import { chartLabel, type AllHistory } from '../../lib/history_all';
import { CHART_TOP, CHART_WIDTH, TimeChart, type ChartSeries, type HoverMark } from '../chart/time_chart';

const HEIGHT = 260;
/** A mark the page leaves for the benchmarks: when the chart with the last answer was committed. */
const DRAWN_MARK = 'history-all:drawn';

export const AllServersChart = memo(function AllServersChart({
  data,
  range,
  selected,
  hidden,
  colors,
}: {
  data: AllHistory;
  /** The range the data were asked for. */
  range: HistoryRange;
  /** The range chosen now; a change clears the hover. */
  selected: HistoryRange;
  hidden: ReadonlySet<number>;
  colors: ReadonlyMap<number, string>;
}) {
  const shown = useMemo(() => data.servers.filter((s) => !hidden.has(s.id)), [data, hidden]);
  const series = useMemo<ChartSeries[]>(
    () => shown.map((s) => ({ id: s.id, color: colors.get(s.id)!, ts: s.ts, values: s.points.map((p) => p.avgPlayers) })),
    [shown, colors],
  );
  const axis = useMemo(() => valueAxis(series.flatMap((s) => s.values)), [series]);
  const frame = useMemo(() => ({ width: CHART_WIDTH, top: CHART_TOP, bottom: HEIGHT }), []);

  useEffect(() => {
    // Only the latest mark is kept: an observer sees each one as it is made, and a page left
    // open for days must not fill the timeline.
    performance.clearMarks(DRAWN_MARK);
    performance.mark(DRAWN_MARK);
  }, [data]);

  const pick = useCallback(
    (t: number): HoverMark | null => {
      const bucket = bucketStart(t, data.bucketSeconds);
      const rows: { id: number; name: string; color: string; players: number; y: number }[] = [];
      for (const s of shown) {
        const i = pointAt(s.ts, bucket);
        if (i < 0) continue;
        const v = s.points[i]!.avgPlayers;
        rows.push({ id: s.id, name: s.name, color: colors.get(s.id)!, players: Math.round(v), y: valueY(v, axis, frame) });
      }
      if (rows.length === 0) return null;
      return {
        key: bucket,
        x: bucketX(bucket, data, CHART_WIDTH),
        dots: rows.map((r) => ({ y: r.y, color: r.color })),
        tip: (
          <>
            <span className="tip-time">{bucketTimeText(bucket)}</span>
            {rows.map((r) => (
              <span key={r.id} className="tip-row">
                <span className="chart-swatch" style={{ background: r.color }} />
                <span className="tip-name">{r.name}</span>
                <strong>{r.players}</strong>
              </span>
            ))}
          </>
        ),
      };
    },
    // The chosen range is a dependency so that changing it clears the hover at once.
    [data, shown, colors, axis, frame, selected],
  );

  return (
    <TimeChart
      win={data}
      range={range}
      axis={axis}
      height={HEIGHT}
      series={series}
      label={chartLabel(shown.length, rangeLabel(range))}
      pick={pick}
      testId="history-chart"
    />
  );
});
