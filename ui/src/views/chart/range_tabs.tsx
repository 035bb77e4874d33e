// The range tabs of a history chart: "24 hours", "7 days", "30 days".
import { HISTORY_RANGES, type HistoryRange } from '../../lib/chart_time';

export function RangeTabs({ value, onChange, testId }: { value: HistoryRange; onChange(range: HistoryRange): void; testId: string }) {
  return (
    <div className="segmented" role="radiogroup" aria-label="Range">
      {HISTORY_RANGES.map((r) => (
        <button
          key={r.id}
          type="button"
          role="radio"
          aria-checked={value === r.id}
          className={value === r.id ? 'selected' : ''}
          data-testid={`${testId}-${r.id}`}
          onClick={() => onChange(r.id)}
        >
          {r.label}
        </button>
      ))}
    </div>
  );
}
