// The frame-rate card: a gauge with its zones, the level chip, low/average/high, a trend, and how often it updates.
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { useShellController } from '../../app/shell_context';
import { storage, StorageKeys } from '../../lib/storage';
import {
  FPS_CRITICAL,
  FPS_LEVEL_TEXT,
  FPS_RATES,
  FPS_WARNING,
  fpsFigures,
  fpsLevel,
  gaugeAngle,
  gaugeArc,
  gaugeMax,
  gaugeTicks,
  parseFpsRate,
  polar,
  type FpsRate,
} from '../../lib/stats';
import type { LiveSample } from '../../lib/types';
import { TrendLine } from '../chart/trend_line';
import { usePoll } from '../use_poll';

const fpsText = (n: number) => `${Math.round(n)} FPS`;

/** The frame rate of a `server_info` answer; a missing or broken figure reads as 0. */
const framerateOf = (info: unknown): number => {
  const v = (info as { framerate?: unknown } | null)?.framerate;
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
};

export const FpsCard = memo(function FpsCard({ shellFps, samples, live }: { shellFps: number; samples: readonly LiveSample[]; live: boolean }) {
  const shell = useShellController();
  const [rate, setRate] = useState<FpsRate>(() => parseFpsRate(storage.get(StorageKeys.fpsRate)));
  // The card's own value: read at 1 or 2 s, or copied from the shell's at 10 or 30 s.
  const [own, setOwn] = useState(shellFps);
  const latest = useRef(shellFps);
  latest.current = shellFps;

  // At 1 or 2 s while live, the card reads the frame rate itself.
  const poll = usePoll(
    1000,
    () => shell.call('server_info'),
    (result) => {
      if (result.ok) setOwn(framerateOf(result.value));
    },
  );
  useEffect(() => {
    setOwn(latest.current);
    poll.set(null, null);
    if (!live || rate === 5) return;
    if (rate <= 2) {
      poll.set(String(rate), null, rate * 1000);
      return () => poll.set(null, null);
    }
    const timer = window.setInterval(() => setOwn(latest.current), rate * 1000);
    return () => window.clearInterval(timer);
  }, [poll, rate, live]);

  const ownShown = rate >= 10 || (rate <= 2 && live);
  const value = ownShown ? own : shellFps;
  const fpsSamples = useMemo(() => samples.map((s) => s.fps), [samples]);
  const series = useMemo(() => samples.map((s) => ({ t: s.t, v: s.fps })), [samples]);
  const max = gaugeMax([value, ...fpsSamples]);
  const level = fpsLevel(value);
  const figures = fpsFigures(value, fpsSamples);

  const choose = (next: FpsRate) => {
    storage.set(StorageKeys.fpsRate, String(next));
    setRate(next);
  };

  return (
    <section className="card stats-card stats-fps" data-testid="stats-fps">
      <header className="stats-card-head">
        <h2 className="card-title">Server FPS</h2>
        <span className={`level-chip level-${level}`} data-testid="stats-fps-level">
          {FPS_LEVEL_TEXT[level].mark} {FPS_LEVEL_TEXT[level].chip}
        </span>
        <select
          className="fps-rate"
          title="How often this card updates"
          aria-label="How often this card updates"
          value={rate}
          data-testid="stats-fps-rate"
          onChange={(e) => choose(parseFpsRate(e.target.value))}
        >
          {FPS_RATES.map((r) => (
            <option key={r} value={r}>
              ↻ {r}s
            </option>
          ))}
        </select>
      </header>
      <Gauge value={value} max={max} fast={rate <= 2} />
      <dl className="stats-figures">
        <div>
          <dt>Low</dt>
          <dd>{figures.low}</dd>
        </div>
        <div>
          <dt>Average</dt>
          <dd>{figures.average}</dd>
        </div>
        <div>
          <dt>High</dt>
          <dd>{figures.high}</dd>
        </div>
      </dl>
      <TrendLine series={series} label="Server FPS over time" format={fpsText} height={40} />
    </section>
  );
});

const CX = 100;
const CY = 100;
const R = 80;

/** The gauge: zones along an arc from -125° to +125°, ticks, the needle and the rounded value. */
function Gauge({ value, max, fast }: { value: number; max: number; fast: boolean }) {
  const ticks = useMemo(() => gaugeTicks(max), [max]);
  const shown = Math.round(Math.min(max, Math.max(0, value)));
  const level = fpsLevel(value);
  return (
    <svg className="gauge" viewBox="0 0 200 150" role="img" aria-label={`Server FPS: ${Math.round(value)} FPS (${level})`} data-testid="stats-fps-gauge">
      <title>{`Server FPS: ${Math.round(value)} FPS (${level})`}</title>
      <path className="gauge-track" d={gaugeArc(CX, CY, R, 0, max, max)} />
      <path className="gauge-zone gauge-critical" d={gaugeArc(CX, CY, R, 0, FPS_CRITICAL, max)} />
      <path className="gauge-zone gauge-warning" d={gaugeArc(CX, CY, R, FPS_CRITICAL, FPS_WARNING, max)} />
      <path className="gauge-zone gauge-good" d={gaugeArc(CX, CY, R, FPS_WARNING, max, max)} />
      {ticks.map((t) => {
        const angle = gaugeAngle(t.value, max);
        const a = polar(CX, CY, R - 10, angle);
        const b = polar(CX, CY, t.major ? R - 18 : R - 14, angle);
        const at = polar(CX, CY, R - 28, angle);
        return (
          <g key={t.value} className={t.major ? 'gauge-major' : 'gauge-minor'}>
            <line x1={a.x} y1={a.y} x2={b.x} y2={b.y} />
            {t.major && (
              <text x={at.x} y={at.y} dominantBaseline="middle" textAnchor="middle">
                {t.value}
              </text>
            )}
          </g>
        );
      })}
      <g className={`gauge-needle${fast ? ' gauge-needle-fast' : ''}`} style={{ transform: `rotate(${gaugeAngle(value, max)}deg)` }}>
        <path d={`M${CX - 3} ${CY}L${CX} ${CY - R + 12}L${CX + 3} ${CY}Z`} />
      </g>
      <circle className="gauge-hub" cx={CX} cy={CY} r={6} />
      <text className="gauge-value" x={CX} y={CY + 28} textAnchor="middle" data-testid="stats-fps-value">
        {shown}
      </text>
      <text className="gauge-unit" x={CX} y={CY + 42} textAnchor="middle">
        FPS
      </text>
    </svg>
  );
}
