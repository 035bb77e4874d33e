// A text field whose placeholder wraps onto more lines instead of being cut when the field is narrow.
import type { ComponentProps } from 'react';

type Props = ComponentProps<'input'> & {
  value: string;
  /** Class of the wrapper, which takes the field's place in the layout. */
  wrapClassName?: string;
};

/**
 * An input's own placeholder can only show one line. Here it stays on the input (for assistive
 * technology) but is drawn by an element behind it that wraps, and the field grows with it.
 */
export function HintedInput({ placeholder, wrapClassName, ...input }: Props) {
  return (
    <span className={`hinted${wrapClassName ? ` ${wrapClassName}` : ''}`}>
      <input placeholder={placeholder} {...input} />
      {placeholder && input.value === '' && (
        <span className="hinted-text" aria-hidden="true" data-testid="hinted-text">
          {placeholder}
        </span>
      )}
    </span>
  );
}
