// The table under the all-servers chart: now, peak, average, busiest moment, time recorded, and the recording switch.
import { memo } from 'react';
import { dateText, dateTimeText, rangeLabel, type HistoryRange } from '../../lib/chart_time';
import { nowCell, recordedText, type AllHistory, type ServerHistory } from '../../lib/history_all';

export const HistoryTable = memo(function HistoryTable({
  data,
  range,
  colors,
  onRecord,
}: {
  data: AllHistory;
  range: HistoryRange;
  colors: ReadonlyMap<number, string>;
  onRecord(id: number, name: string, recording: boolean): void;
}) {
  return (
    <div className="history-table-wrap">
      <table className="history-table" data-testid="history-table">
        <thead>
          <tr>
            <th scope="col">Server</th>
            <th scope="col">Now</th>
            <th scope="col">Peak, {rangeLabel(range)}</th>
            <th scope="col">Average</th>
            <th scope="col">Busiest moment</th>
            <th scope="col">Time recorded</th>
            <th scope="col">Recording since</th>
            <th scope="col">Record</th>
          </tr>
        </thead>
        <tbody>
          {data.servers.map((s) => (
            <Row key={s.id} server={s} color={colors.get(s.id)!} onRecord={onRecord} />
          ))}
        </tbody>
      </table>
    </div>
  );
});

function Row({ server: s, color, onRecord }: { server: ServerHistory; color: string; onRecord(id: number, name: string, recording: boolean): void }) {
  const now = nowCell(s);
  return (
    <tr data-testid={`history-row-${s.id}`}>
      <th scope="row">
        <span className="chart-swatch" style={{ background: color }} />
        <span className="history-name" title={s.name}>
          {s.name}
        </span>
      </th>
      <td>{now.pill ? <span className="pill-muted">{now.text}</span> : now.text}</td>
      <td>{s.peak ? s.peak.players : '–'}</td>
      <td>{s.average !== null ? s.average.toFixed(1) : '–'}</td>
      <td>{s.peak && s.peak.players > 0 ? dateTimeText(s.peak.ts) : '–'}</td>
      <td>{recordedText(s.recorded)}</td>
      <td>{s.firstSample !== null ? dateText(s.firstSample) : '–'}</td>
      <td>
        <label className="switch" title={s.recording ? 'Recording around the clock' : 'Not recording'}>
          <input
            type="checkbox"
            role="switch"
            checked={s.recording}
            aria-label={`Record player history for ${s.name}`}
            data-testid={`history-record-${s.id}`}
            onChange={() => onRecord(s.id, s.name, s.recording)}
          />
          <span className="switch-track" aria-hidden="true">
            <span className="switch-thumb" />
          </span>
        </label>
      </td>
    </tr>
  );
}
