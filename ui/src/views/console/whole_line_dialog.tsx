// The whole of a console line that the log draws cut. Drawn whole at once, such a line would hold
// the page up for seconds, so it is drawn in pieces, one a frame, each a block of its own that the
// next one leaves as it is; the page answers in between.
import { useEffect, useMemo, useRef, useState } from 'react';
import { ModalDialog } from '../../app/modal_dialog';
import { useCopied } from '../../app/use_copied';
import { wholeLineText, type ConsoleLine } from '../../lib/console_lines';
import { drawnPieces } from '../../lib/drawn_text';
import { clockTime } from '../../lib/format';

/** Characters as the program counts them when it cuts a text: code points, a pair as one. */
function characters(text: string): number {
  let pairs = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xdc00 && c <= 0xdfff && i > 0) {
      const before = text.charCodeAt(i - 1);
      if (before >= 0xd800 && before <= 0xdbff) pairs++;
    }
  }
  return text.length - pairs;
}

export function WholeLineDialog({ line, onClose }: { line: ConsoleLine; onClose(): void }) {
  const close = useRef<HTMLButtonElement>(null);
  const whole = useMemo(() => wholeLineText(line), [line]);
  const pieces = useMemo(() => drawnPieces(whole), [whole]);
  const count = useMemo(() => characters(whole), [whole]);
  const [shown, setShown] = useState(1);
  const { copied, copy } = useCopied();

  useEffect(() => {
    if (shown >= pieces.length) return undefined;
    const frame = requestAnimationFrame(() => setShown((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  }, [shown, pieces.length]);

  return (
    <ModalDialog className="whole-line-dialog" labelledBy="whole-line-title" testId="whole-line" initialFocus={close} onCancel={onClose} onBackdrop={onClose}>
      <div className="modal">
        <h2 id="whole-line-title">Whole line</h2>
        <p className="muted">
          {clockTime(line.time)} · {count.toLocaleString()} characters
        </p>
        <div className="whole-line-text" data-testid="whole-line-text" data-drawn={shown >= pieces.length ? 'all' : 'some'} tabIndex={0}>
          {pieces.slice(0, shown).map((piece, i) => (
            <div key={i}>{piece}</div>
          ))}
        </div>
        <div className="modal-buttons">
          <button type="button" className="button" data-testid="whole-line-copy" onClick={() => copy(whole)}>
            {copied ? 'Copied!' : 'Copy'}
          </button>
          <button type="button" className="button button-primary" ref={close} data-testid="whole-line-close" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
