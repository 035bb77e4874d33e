// Copying a text to the clipboard from a button that then reads "Copied!" for a moment.
import { useCallback, useEffect, useRef, useState } from 'react';

const COPIED_MS = 1200;

/**
 * `copied` is true for 1.2 s after `copy(text)` put the text on the clipboard; a copy that fails,
 * or a page without a clipboard, changes nothing.
 */
export function useCopied(): { copied: boolean; copy(text: string): void } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = useCallback((text: string) => {
    const clipboard = navigator.clipboard as Clipboard | undefined;
    if (!clipboard) return;
    clipboard.writeText(text).then(
      () => {
        setCopied(true);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  }, []);
  return { copied, copy };
}
