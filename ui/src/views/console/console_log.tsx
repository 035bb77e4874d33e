// The console's scrolling log. Lines are drawn in blocks of 64: blocks out of view skip layout and
// paint, and a flush redraws only the blocks that changed (first, last and new ones).
import { forwardRef, memo, useMemo, type Ref, type UIEvent } from 'react';
import { readableColor, safeColor } from '../../lib/color';
import { blocksOf, sameLines, type ConsoleLine } from '../../lib/console_lines';
import { clockTime } from '../../lib/format';
import type { UserInput } from './use_follow_bottom';

/** `background`: the console's background colour in the current theme; a game's colour is made readable on it. */
export const ConsoleRow = memo(function ConsoleRow({ line, background }: { line: ConsoleLine; background: string }) {
  const own = line.kind === 'chat' ? safeColor(line.color) : null;
  const color = own ? readableColor(own, background) : null;
  return (
    <div className={`line line-${line.kind}`} data-testid="console-row" data-kind={line.kind}>
      <span className="line-time">{clockTime(line.time)}</span>
      {line.kind === 'command' && <span className="line-prompt">›</span>}
      {line.kind === 'chat' && line.user !== undefined && (
        <>
          <span className="line-user" style={color ? { color } : undefined}>
            {line.user}
          </span>
          {': '}
        </>
      )}
      {line.text}
    </div>
  );
});

interface BlockProps {
  lines: ConsoleLine[];
  background: string;
}

function sameBlock(a: BlockProps, b: BlockProps): boolean {
  return a.background === b.background && sameLines(a.lines, b.lines);
}

const ConsoleBlock = memo(function ConsoleBlock({ lines, background }: BlockProps) {
  return (
    <div className="console-block">
      {lines.map((line) => (
        <ConsoleRow key={line.id} line={line} background={background} />
      ))}
    </div>
  );
}, sameBlock);

interface Props {
  lines: readonly ConsoleLine[];
  empty: string | null;
  /** The log's background colour in the current theme. */
  background: string;
  onScroll(e: UIEvent<HTMLDivElement>): void;
  /** The user's own input on the log: a wheel turn or key ('tick'), a pointer held or let go. */
  onUserInput(kind: UserInput): void;
  /** The element that holds the rows; its height changes whenever rows come, go or settle. */
  rowsRef: Ref<HTMLDivElement>;
}

export const ConsoleLog = memo(
  forwardRef<HTMLDivElement, Props>(function ConsoleLog({ lines, empty, background, onScroll, onUserInput, rowsRef }, ref) {
    const blocks = useMemo(() => blocksOf(lines), [lines]);
    return (
      <div
        className="console-log"
        ref={ref}
        role="log"
        aria-live="off"
        tabIndex={0}
        data-testid="console-log"
        onScroll={onScroll}
        onWheel={() => onUserInput('tick')}
        onKeyDown={() => onUserInput('tick')}
        onTouchMove={() => onUserInput('tick')}
        onPointerDown={() => onUserInput('down')}
        onPointerUp={() => onUserInput('up')}
        onPointerCancel={() => onUserInput('up')}
      >
        <div ref={rowsRef}>
          {empty !== null ? (
            <div className="console-empty" data-testid="console-empty">
              {empty}
            </div>
          ) : (
            blocks.map((block) => <ConsoleBlock key={block.key} lines={block.lines} background={background} />)
          )}
        </div>
      </div>
    );
  }),
);
