// An on/off switch with its label.
export function Switch({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange(on: boolean): void; testId?: string }) {
  return (
    <label className="switch">
      <input type="checkbox" role="switch" checked={checked} data-testid={testId} onChange={(e) => onChange(e.target.checked)} />
      <span className="switch-track" aria-hidden="true">
        <span className="switch-thumb" />
      </span>
      <span className="switch-label">{label}</span>
    </label>
  );
}
