// The page "Player history, all servers": every saved server's player count in one chart and one table.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useShell, useShellController } from '../../app/shell_context';
import { isWindowHidden, type ShellState } from '../../app/shell_state';
import { rangeLabel, type HistoryRange } from '../../lib/chart_time';
import { errorText } from '../../lib/format';
import { chartCase, chartInk, loadChoices, parseAllHistory, saveChoices, seriesColors, type AllHistory } from '../../lib/history_all';
import { storage } from '../../lib/storage';
import { usePoll } from '../use_poll';
import { RangeTabs } from '../chart/range_tabs';
import { AllServersChart } from './all_servers_chart';
import { HistoryTable } from './history_table';

const selectHidden = (s: ShellState) => isWindowHidden(s);
const selectTheme = (s: ShellState) => s.theme;
const POLL_MS = 60_000;

/** A mark the page leaves for the benchmarks: when the last answer arrived. */
const ANSWER_MARK = 'history-all:answer';

export const HistoryView = memo(function HistoryView({ active }: { active: boolean }) {
  const shell = useShellController();
  const windowHidden = useShell(selectHidden);
  const visible = active && !windowHidden;
  const [choices, setChoices] = useState(() => loadChoices(storage));
  const [data, setData] = useState<AllHistory | null>(null);
  // The range the shown data were asked for: the chart's ticks follow it until the next answer.
  const [dataRange, setDataRange] = useState<HistoryRange>(choices.range);
  const [error, setError] = useState<string | null>(null);
  const stored = useRef(choices);

  useEffect(() => {
    if (stored.current === choices) return;
    stored.current = choices;
    saveChoices(storage, choices);
  }, [choices]);

  const poll = usePoll(
    POLL_MS,
    (asked: HistoryRange) => shell.call('history_all', { range: asked }),
    (result, asked) => {
      // Only the latest mark is kept: an observer sees each one as it is made, and a page left
      // open for days must not fill the timeline.
      performance.clearMarks(ANSWER_MARK);
      performance.mark(ANSWER_MARK);
      const parsed = result.ok ? parseAllHistory(result.value) : null;
      if (parsed) {
        setData(parsed);
        setDataRange(asked);
        setError(null);
      } else {
        setError(`Could not load player history: ${result.ok ? 'the answer could not be read.' : errorText(result.error)}`);
      }
    },
  );
  // Loads only while the page is visible: at once, every minute, and again after a range change.
  useEffect(() => poll.set(visible ? choices.range : null, choices.range), [poll, visible, choices.range]);

  const theme = useShell(selectTheme);
  const ink = useMemo(() => chartInk(theme), [theme]);
  const colors = useMemo(() => {
    const servers = data?.servers ?? [];
    const list = seriesColors(servers, ink);
    return new Map(servers.map((s, i) => [s.id, list[i]!]));
  }, [data, ink]);
  const hiddenIds = useMemo(() => new Set(choices.hidden), [choices.hidden]);
  const range = choices.range;

  const setRange = useCallback((next: HistoryRange) => setChoices((c) => ({ ...c, range: next })), []);
  const toggle = useCallback(
    (id: number) =>
      setChoices((c) => ({ ...c, hidden: c.hidden.includes(id) ? c.hidden.filter((h) => h !== id) : [...c.hidden, id] })),
    [],
  );
  const setRecording = useCallback(
    async (id: number, name: string, recording: boolean) => {
      try {
        await shell.call('profile_record', { id, record: !recording });
        shell.showResult(recording ? `Stopped recording ${name}.` : `Recording ${name} around the clock.`, false);
        poll.refresh();
      } catch (e) {
        shell.showResult(errorText(e), true);
      }
    },
    [shell, poll],
  );

  const body = chartCase(data);
  return (
    <div className="history" data-testid="history">
      <p className="lede">
        While Brimvale is running (also when hidden in the tray), it keeps every saved server connected and stores a reading a minute,
        whichever server is open. Line the servers up against each other here.
      </p>
      {error && (
        <p className="hint hint-error" data-testid="history-error">
          {error}
        </p>
      )}
      <section className="card history-card">
        <header className="history-card-head">
          <div className="series-toggles">
            {(data?.servers ?? []).map((s) => (
              <button
                key={s.id}
                type="button"
                className="series-toggle"
                aria-pressed={!hiddenIds.has(s.id)}
                title={s.name}
                data-testid={`history-toggle-${s.id}`}
                onClick={() => toggle(s.id)}
              >
                <span className="chart-swatch" style={{ background: colors.get(s.id) }} />
                <span className="series-toggle-name">{s.name}</span>
              </button>
            ))}
          </div>
          <RangeTabs value={range} onChange={setRange} testId="history-range" />
        </header>
        {body === 'loading' && <p className="chart-empty">Loading…</p>}
        {body === 'no-servers' && <p className="chart-empty">Add a server and its history will start filling in here.</p>}
        {body === 'empty' && (
          <p className="chart-empty" data-testid="history-empty">
            Nothing recorded in the last {rangeLabel(dataRange)} yet. The first readings appear within a couple of minutes of a server connecting.
          </p>
        )}
        {body === 'chart' && data && <AllServersChart data={data} range={dataRange} selected={range} hidden={hiddenIds} colors={colors} />}
      </section>
      <p className="hint">Average players per point. Gaps are times a server was offline or not being recorded.</p>
      {data && data.servers.length > 0 && <HistoryTable data={data} range={dataRange} colors={colors} onRecord={setRecording} />}
    </div>
  );
});
