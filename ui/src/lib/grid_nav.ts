// Arrow-key moves in a grid of choices laid out in rows (the theme grid): where the choice goes next.

/**
 * The index a key moves to from `index` in a grid of `count` items, `columns` to a row (the last
 * row may be short), or null for a key that does not move. Left and right run through the items
 * in order and wrap at the ends; up and down keep the column and wrap to its other end; Home and
 * End go to the first and last item.
 */
export function gridMove(index: number, key: string, count: number, columns: number): number | null {
  if (count <= 0) return null;
  const cols = Math.max(1, Math.min(Math.floor(columns) || 1, count));
  const i = Math.min(Math.max(index, 0), count - 1);
  switch (key) {
    case 'ArrowRight':
      return (i + 1) % count;
    case 'ArrowLeft':
      return (i - 1 + count) % count;
    case 'ArrowDown':
      return i + cols < count ? i + cols : i % cols;
    case 'ArrowUp': {
      if (i - cols >= 0) return i - cols;
      // The same column in the last row that has it.
      const column = i % cols;
      return column + Math.floor((count - 1 - column) / cols) * cols;
    }
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/** How many of the items sit in the first row, from their top offsets in layout order. */
export function columnsFromTops(tops: readonly number[]): number {
  if (tops.length === 0) return 1;
  const first = tops[0]!;
  let n = 0;
  while (n < tops.length && Math.abs(tops[n]! - first) < 1) n += 1;
  return n;
}
