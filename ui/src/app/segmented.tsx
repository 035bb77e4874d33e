// Shared toolbar controls: a segmented choice (tabs or radio buttons) and a search field.
import type { ReactNode } from 'react';
import { SearchIcon } from './icons';

export interface Segment<K extends string> {
  id: K;
  label: ReactNode;
  disabled?: boolean;
}

/** One choice among a few; `testId` prefixes each button's test id with "-{id}". */
export function Segmented<K extends string>(props: {
  items: readonly Segment<K>[];
  value: NoInfer<K>;
  onPick(id: NoInfer<K>): void;
  label: string;
  testId: string;
  /** Tabs switch what a page shows; radio buttons choose a value. */
  kind?: 'tabs' | 'radio';
  className?: string;
}) {
  const tabs = (props.kind ?? 'tabs') === 'tabs';
  return (
    <div
      className={props.className ? `segmented ${props.className}` : 'segmented'}
      role={tabs ? 'tablist' : 'radiogroup'}
      aria-label={props.label}
    >
      {props.items.map((item) => {
        const selected = props.value === item.id;
        return (
          <button
            key={item.id}
            type="button"
            role={tabs ? 'tab' : 'radio'}
            aria-selected={tabs ? selected : undefined}
            aria-checked={tabs ? undefined : selected}
            className={selected ? 'selected' : ''}
            disabled={item.disabled}
            data-testid={`${props.testId}-${item.id}`}
            onClick={() => props.onPick(item.id)}
          >
            {item.label}
          </button>
        );
      })}
    </div>
  );
}

/** A search box with its icon; the placeholder also labels it. */
export function SearchField({ value, placeholder, testId, onChange }: { value: string; placeholder: string; testId: string; onChange(value: string): void }) {
  return (
    <label className="search-field">
      <SearchIcon size={16} />
      <input
        type="search"
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        data-testid={testId}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}
