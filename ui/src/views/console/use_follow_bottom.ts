// Keeps the console log at its bottom while the user follows it, and notices when the user leaves.
import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from 'react';

/** Closer to the bottom than this, the log keeps following new lines. */
const FOLLOW_SLACK_PX = 40;
/** A scroll this soon after the user's wheel, key or touch input is the user's scroll. */
const USER_SCROLL_MS = 600;

export type UserInput = 'tick' | 'down' | 'up';

/**
 * `log` is the scrolling element, `rows` the element holding the rows; `shown` and `active` change
 * when the lines or the page's visibility do. Returns the log's scroll and input handlers and
 * `follow`, which jumps to the bottom and follows from there (after a send).
 */
export function useFollowBottom(log: RefObject<HTMLDivElement | null>, rows: RefObject<HTMLDivElement | null>, shown: unknown, active: boolean) {
  const following = useRef(true);
  const frame = useRef(0);
  const input = useRef({ at: -Infinity, held: false });

  const toBottom = useCallback(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [log]);

  // After new lines the jump to the bottom waits for the next frame (it still comes before that frame
  // is painted), so the commit and the layout of the log run as two shorter tasks instead of one.
  useLayoutEffect(() => {
    if (!following.current || frame.current !== 0) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (following.current) toBottom();
    });
  }, [shown, active, toBottom]);

  // The log's height changes with the confirmation bar and the window; the rows' height changes when
  // rows that were out of view (laid out at an estimated height) scroll in and settle. Either way a
  // following log stays at the bottom.
  useEffect(() => {
    const observer = new ResizeObserver(() => {
      if (following.current) toBottom();
    });
    if (log.current) observer.observe(log.current);
    if (rows.current) observer.observe(rows.current);
    // A scroll bar dragged and let go outside the log ends there.
    const up = () => void (input.current.held = false);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame.current);
      frame.current = 0;
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
    };
  }, [log, rows, toBottom]);

  // Following is decided by where the user's last scroll left the view: within 40 px of the bottom
  // it follows, anywhere else it does not. The engine moves the view by itself too (lines dropped at
  // the top, rows settling to their real height); such moves never stop following, so only a scroll
  // right after the user's own wheel, key, pointer or touch input counts as leaving the bottom.
  const onUserInput = useCallback((kind: UserInput) => {
    if (kind === 'down') input.current.held = true;
    if (kind === 'up') input.current.held = false;
    input.current.at = performance.now();
  }, []);

  const onScroll = useCallback(() => {
    const el = log.current;
    // A hidden page has no layout; its last state stays what it was.
    if (!el || el.clientHeight === 0) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_SLACK_PX) following.current = true;
    else if (input.current.held || performance.now() - input.current.at < USER_SCROLL_MS) following.current = false;
  }, [log]);

  const follow = useCallback(() => {
    following.current = true;
    toBottom();
  }, [toBottom]);

  return { onScroll, onUserInput, follow };
}
