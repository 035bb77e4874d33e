// A small trend line of the live samples, with the value and time of the sample under the pointer.
import { memo, useId, useMemo, useState, type PointerEvent } from 'react';
import { TREND_WIDTH, trendIndex, trendShape } from '../../lib/chart';
import { clockTime } from '../../lib/format';
import { trendLabel } from '../../lib/stats';

export interface TrendLineProps {
  /** Oldest first; t in epoch ms. */
  series: readonly { t: number; v: number }[];
  label: string;
  format(n: number): string;
  height?: number;
  testId?: string;
}

const pct = (n: number) => `${Math.round(n * 10000) / 100}%`;

export const TrendLine = memo(function TrendLine({ series, label, format, height = 48, testId }: TrendLineProps) {
  const gradient = useId();
  const values = useMemo(() => series.map((p) => p.v), [series]);
  const shape = useMemo(() => trendShape(values, height), [values, height]);
  const [index, setIndex] = useState<number | null>(null);

  if (!shape) {
    return (
      <div className="trend trend-empty" style={{ height }} data-testid={testId}>
        Collecting data…
      </div>
    );
  }

  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const i = trendIndex(rect.width > 0 ? (e.clientX - rect.left) / rect.width : 0, series.length);
    if (i !== index) setIndex(i);
  };
  const hovered = index !== null && index < series.length ? index : null;
  const point = hovered !== null ? shape.points[hovered]! : null;
  return (
    <div className="trend" style={{ height }} onPointerMove={onMove} onPointerLeave={() => setIndex(null)} data-testid={testId}>
      <svg viewBox={`0 0 ${TREND_WIDTH} ${height}`} preserveAspectRatio="none" role="img" aria-label={trendLabel(label, values, format)}>
        <defs>
          <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" className="trend-fade-top" />
            <stop offset="1" className="trend-fade-bottom" />
          </linearGradient>
        </defs>
        <path className="trend-area" d={shape.area} style={{ fill: `url(#${gradient})` }} />
        <path className="trend-line" d={shape.line} />
      </svg>
      {point && hovered !== null && (
        <>
          <div className="trend-guide" style={{ left: pct(point.x / TREND_WIDTH) }} />
          <span className="trend-dot" style={{ left: pct(point.x / TREND_WIDTH), top: pct(point.y / height) }} />
          <div className={`trend-tip ${point.x > TREND_WIDTH * 0.6 ? 'trend-tip-left' : ''}`} style={{ left: pct(point.x / TREND_WIDTH) }}>
            <strong>{format(series[hovered]!.v)}</strong> {clockTime(series[hovered]!.t)}
          </div>
        </>
      )}
    </div>
  );
});
