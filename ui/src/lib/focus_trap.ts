// Tab inside an open dialog: which of its tab stops gets the focus next, so it never leaves.

/**
 * The index of the tab stop that Tab (Shift+Tab when `backwards`) moves to, among `count` stops in
 * tab order, from the stop at `at` (-1 when the focus is on none of them, as on the dialog
 * itself): the next one, from the last back to the first, and the other way round backwards.
 * Null when there is no stop, so the focus stays where it is.
 */
export function nextTabStop(count: number, at: number, backwards: boolean): number | null {
  if (count <= 0) return null;
  if (at < 0 || at >= count) return backwards ? count - 1 : 0;
  return backwards ? (at - 1 + count) % count : (at + 1) % count;
}
