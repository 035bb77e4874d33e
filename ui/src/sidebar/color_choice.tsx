// The form's colour row: theme default, the eleven presets and a custom colour from the system picker.
import { useRef } from 'react';
import { safeColor } from '../lib/color';
import { isCustomColor, PICKER_START, PRESET_COLORS } from '../lib/profile_form';

interface Props {
  value: string | null;
  disabled: boolean;
  onChange(color: string | null): void;
}

export function ColorChoice({ value, disabled, onChange }: Props) {
  const picker = useRef<HTMLInputElement>(null);
  const custom = isCustomColor(value);
  const lower = value?.toLowerCase() ?? null;
  return (
    <div className="color-swatches" role="radiogroup" aria-label="Color">
      <button
        type="button"
        role="radio"
        aria-checked={value === null}
        className="color-swatch color-swatch-default"
        title="Theme default"
        aria-label="Theme default"
        disabled={disabled}
        data-testid="server-form-color-default"
        onClick={() => onChange(null)}
      />
      {PRESET_COLORS.map((c) => (
        <button
          key={c}
          type="button"
          role="radio"
          aria-checked={lower === c}
          className="color-swatch"
          style={{ background: c }}
          title={c}
          aria-label={c}
          disabled={disabled}
          data-testid={`server-form-color-${c.slice(1)}`}
          onClick={() => onChange(c)}
        />
      ))}
      <button
        type="button"
        role="radio"
        aria-checked={custom}
        className="color-swatch color-swatch-custom"
        style={custom && safeColor(value) ? { background: value! } : undefined}
        title="Pick any color"
        aria-label="Pick any color"
        disabled={disabled}
        data-testid="server-form-color-custom"
        onClick={() => picker.current?.click()}
      />
      <input
        ref={picker}
        className="visually-hidden"
        type="color"
        tabIndex={-1}
        aria-hidden="true"
        value={safeColor(value) && value!.length === 7 ? value!.toLowerCase() : PICKER_START}
        onChange={(e) => onChange(e.target.value)}
      />
    </div>
  );
}
