// The console's scrolling log. Only the rows in and near the view are drawn (see use_console_window);
// spacers above and below them stand for the rest.
import { forwardRef, memo, type Ref, type UIEvent } from 'react';
import { readableColor, safeColor } from '../../lib/color';
import { drawnLine, type ConsoleLine } from '../../lib/console_lines';
import { clockTime } from '../../lib/format';
import type { UserInput } from './use_console_window';

/**
 * `background`: the console's background colour in the current theme; a game's colour is made
 * readable on it. A line whose whole text would hold the page up is drawn to where that starts,
 * followed by a control that opens the whole of it (`onShowAll`).
 */
export const ConsoleRow = memo(function ConsoleRow({
  line,
  background,
  onShowAll,
}: {
  line: ConsoleLine;
  background: string;
  onShowAll(line: ConsoleLine): void;
}) {
  const own = line.kind === 'chat' ? safeColor(line.color) : null;
  const color = own ? readableColor(own, background) : null;
  const drawn = drawnLine(line);
  return (
    <div className={`line line-${line.kind}`} data-testid="console-row" data-kind={line.kind} data-line={line.id}>
      <span className="line-time">{clockTime(line.time)}</span>
      {line.kind === 'command' && <span className="line-prompt">›</span>}
      {line.kind === 'chat' && line.user !== undefined ? (
        // Each in a direction of its own: a right-to-left name followed by a message in the same
        // script would otherwise run together with it, and the message would show first.
        <>
          <bdi className="line-user" style={color ? { color } : undefined}>
            {drawn.user}
          </bdi>
          {': '}
          <bdi>{drawn.text}</bdi>
        </>
      ) : (
        drawn.text
      )}
      {drawn.cut && (
        <span className="line-more">
          {' … '}
          <button type="button" className="link-button" data-testid="console-show-all" onClick={() => onShowAll(line)}>
            Show all
          </button>
        </span>
      )}
    </div>
  );
});

/** Hidden rows that tell the log's row sizes in the current width and font; never seen or selected. */
const Probe = memo(
  forwardRef<HTMLDivElement>(function Probe(_props, ref) {
    return (
      <div className="console-probe" ref={ref} aria-hidden="true">
        <div className="line">
          <span className="line-time">00:00:00</span>0
        </div>
        <div className="line">
          <span className="line-time">00:00:00</span>
          {'0\n0'}
        </div>
        <div className="line line-command">
          <span className="line-prompt">›</span>
          <span className="console-probe-chars">{'0'.repeat(64)}</span>
        </div>
      </div>
    );
  }),
);

interface Props {
  lines: readonly ConsoleLine[];
  /** The rows drawn: `lines[start]` up to, not including, `lines[end]`. */
  start: number;
  end: number;
  /** Heights of the rows above and below the drawn ones. */
  above: number;
  below: number;
  empty: string | null;
  /** The log's background colour in the current theme. */
  background: string;
  /** Opens the whole of a line that is drawn cut. */
  onShowAll(line: ConsoleLine): void;
  onScroll(e: UIEvent<HTMLDivElement>): void;
  /** The user's own input on the log: a wheel turn or key ('tick'), a pointer held or let go. */
  onUserInput(kind: UserInput): void;
  /** The element that holds the drawn rows between the spacers. */
  rowsRef: Ref<HTMLDivElement>;
  probeRef: Ref<HTMLDivElement>;
}

export const ConsoleLog = memo(
  forwardRef<HTMLDivElement, Props>(function ConsoleLog(
    { lines, start, end, above, below, empty, background, onShowAll, onScroll, onUserInput, rowsRef, probeRef },
    ref,
  ) {
    const drawn = empty === null ? lines.slice(start, end) : [];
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
        <Probe ref={probeRef} />
        <div className="console-rows" ref={rowsRef} style={empty === null ? { paddingTop: above, paddingBottom: below } : undefined}>
          {empty !== null ? (
            <div className="console-empty" data-testid="console-empty">
              {empty}
            </div>
          ) : (
            drawn.map((line) => <ConsoleRow key={line.id} line={line} background={background} onShowAll={onShowAll} />)
          )}
        </div>
      </div>
    );
  }),
);
