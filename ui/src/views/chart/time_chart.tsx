// The time chart both history views draw: grid, time ticks, lines over time, and a tip for the bucket under the pointer.
//
// The drawing stretches to the card's width, so its view box scales unevenly. Only lines live in the
// SVG (with strokes that do not scale); every label, hover dot and tip is HTML placed by percentages,
// so text never stretches.
import { memo, useEffect, useId, useMemo, useRef, useState, type PointerEvent, type ReactNode } from 'react';
import { pointerTime, seriesShape, timeShare, valueY, type Axis, type Frame, type TimeWindow } from '../../lib/chart';
import { timeTicks, type HistoryRange } from '../../lib/chart_time';

export const CHART_WIDTH = 1000;
/** Room above the top grid line, in view-box units. */
export const CHART_TOP = 10;

export interface ChartSeries {
  id: number | string;
  color: string;
  /** Bucket starts, oldest first. */
  ts: readonly number[];
  values: readonly number[];
}

/** What the chart shows for the bucket under the pointer. */
export interface HoverMark {
  /** Changes whenever the mark does; the chart redraws only then. */
  key: number;
  /** The bucket's x in the view box. */
  x: number;
  dots: { y: number; color: string }[];
  tip: ReactNode;
}

export interface TimeChartProps {
  win: TimeWindow;
  /** Which tick rule the window follows. */
  range: HistoryRange;
  axis: Axis;
  /** View-box height; the values use CHART_TOP to this. */
  height: number;
  series: readonly ChartSeries[];
  /** Lines fade to the axis below them. */
  area?: boolean;
  /** A dashed line across at a value, with its label. */
  refLine?: { value: number; label: string } | null;
  label: string;
  /** The mark for the pointer's time, or null for none. Called on every pointer move: keep it cheap. */
  pick(t: number): HoverMark | null;
  testId: string;
}

const pct = (n: number) => `${Math.round(n * 10000) / 100}%`;

export const TimeChart = memo(function TimeChart(props: TimeChartProps) {
  const { win, range, axis, height, series, area = false, refLine, label, pick, testId } = props;
  const frame = useMemo<Frame>(() => ({ width: CHART_WIDTH, top: CHART_TOP, bottom: height }), [height]);
  const ticks = useMemo(() => timeTicks(range, win.from, win.to), [range, win.from, win.to]);
  const [hover, setHover] = useState<HoverMark | null>(null);
  const hoverKey = useRef<number | null>(null);

  // New data or a new window: what was under the pointer is gone.
  useEffect(() => {
    hoverKey.current = null;
    setHover(null);
  }, [pick, win]);

  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const mark = pick(pointerTime(e.clientX, rect.left, rect.width, win));
    const key = mark ? mark.key : null;
    if (key === hoverKey.current) return;
    hoverKey.current = key;
    setHover(mark);
  };
  const onLeave = () => {
    hoverKey.current = null;
    setHover(null);
  };

  return (
    <div className="tchart" data-testid={testId}>
      <div className="tchart-plot" style={{ height }} onPointerMove={onMove} onPointerLeave={onLeave}>
        <Plot series={series} win={win} axis={axis} frame={frame} area={area} refLine={refLine ?? null} label={label} ticks={ticks} />
        {axis.ticks.map((v) => (
          <span key={v} className="tchart-value" style={{ top: pct(valueY(v, axis, frame) / height) }}>
            {Math.round(v)}
          </span>
        ))}
        {refLine && refLine.value <= axis.top && (
          <span className="tchart-ref-label" style={{ top: pct(valueY(refLine.value, axis, frame) / height) }}>
            {refLine.label}
          </span>
        )}
        {hover && <Hover mark={hover} height={height} />}
      </div>
      <div className="tchart-times" aria-hidden="true">
        {ticks.map((t) => (
          <span key={t.t} style={{ left: pct(timeShare(t.t, win)) }}>
            {t.label}
          </span>
        ))}
      </div>
    </div>
  );
});

interface PlotProps {
  series: readonly ChartSeries[];
  win: TimeWindow;
  axis: Axis;
  frame: Frame;
  area: boolean;
  refLine: { value: number; label: string } | null;
  label: string;
  ticks: readonly { t: number }[];
}

/** The SVG: grid lines, time tick lines, the reference line and every series. Redraws only with its data. */
const Plot = memo(function Plot({ series, win, axis, frame, area, refLine, label, ticks }: PlotProps) {
  const gradient = useId();
  const shapes = useMemo(
    () => series.map((s) => ({ s, shape: seriesShape(s.ts, s.values, win, axis, frame, area) })),
    [series, win, axis, frame, area],
  );
  const y = (v: number) => Math.round(valueY(v, axis, frame) * 10) / 10;
  return (
    <svg className="tchart-svg" viewBox={`0 0 ${frame.width} ${frame.bottom}`} preserveAspectRatio="none" role="img" aria-label={label}>
      {area && (
        <defs>
          {shapes.map(({ s }, i) => (
            <linearGradient key={s.id} id={`${gradient}-${i}`} x1="0" y1="0" x2="0" y2="1">
              <stop offset="0" style={{ stopColor: s.color, stopOpacity: 0.32 }} />
              <stop offset="1" style={{ stopColor: s.color, stopOpacity: 0 }} />
            </linearGradient>
          ))}
        </defs>
      )}
      <g className="tchart-grid">
        {axis.ticks.map((v) => (
          <path key={v} d={`M0 ${y(v)}H${frame.width}`} />
        ))}
        {ticks.map((t) => {
          const x = Math.round(timeShare(t.t, win) * frame.width * 10) / 10;
          return <path key={t.t} className="tchart-grid-time" d={`M${x} ${frame.top}V${frame.bottom}`} />;
        })}
      </g>
      {refLine && refLine.value <= axis.top && <path className="tchart-ref" d={`M0 ${y(refLine.value)}H${frame.width}`} />}
      {shapes.map(({ s, shape }, i) => (
        <g key={s.id} className="tchart-series" style={{ stroke: s.color }}>
          {shape.areas.map((d, j) => (
            <path key={`a${j}`} className="tchart-area" d={d} style={{ fill: `url(#${gradient}-${i})` }} />
          ))}
          {shape.lines.length > 0 && <path className="tchart-line" d={shape.lines.join('')} />}
          {shape.dots.length > 0 && <path className="tchart-dot" d={shape.dots.map((p) => `M${p.x} ${p.y}h0`).join('')} />}
        </g>
      ))}
    </svg>
  );
});

function Hover({ mark, height }: { mark: HoverMark; height: number }) {
  const share = mark.x / CHART_WIDTH;
  return (
    <>
      <div className="tchart-guide" style={{ left: pct(share) }} />
      {mark.dots.map((d, i) => (
        <span key={i} className="tchart-hover-dot" style={{ left: pct(share), top: pct(d.y / height), background: d.color }} />
      ))}
      <div
        className={`tchart-tip ${share > 0.6 ? 'tchart-tip-left' : 'tchart-tip-right'}`}
        style={{ left: pct(share) }}
        data-testid="chart-tip"
        role="status"
      >
        {mark.tip}
      </div>
    </>
  );
}
