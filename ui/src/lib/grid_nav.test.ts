// Arrow keys in the theme grid: 22 items in rows of 4 (the last row holds 2).
import { describe, expect, it } from 'vitest';
import { columnsFromTops, gridMove } from './grid_nav';

describe('gridMove', () => {
  it.each([
    { name: 'right', from: 0, key: 'ArrowRight', want: 1 },
    { name: 'right wraps at the end', from: 21, key: 'ArrowRight', want: 0 },
    { name: 'left wraps at the start', from: 0, key: 'ArrowLeft', want: 21 },
    { name: 'right runs on into the next row', from: 3, key: 'ArrowRight', want: 4 },
    { name: 'down keeps the column', from: 1, key: 'ArrowDown', want: 5 },
    { name: 'down from the last row wraps to the top', from: 21, key: 'ArrowDown', want: 1 },
    { name: 'down into the short last row has no item there, so wraps', from: 18, key: 'ArrowDown', want: 2 },
    { name: 'up keeps the column', from: 9, key: 'ArrowUp', want: 5 },
    { name: 'up from the top goes to the column in the last row', from: 1, key: 'ArrowUp', want: 21 },
    { name: 'up from the top of a column the last row lacks', from: 3, key: 'ArrowUp', want: 19 },
    { name: 'home', from: 13, key: 'Home', want: 0 },
    { name: 'end', from: 2, key: 'End', want: 21 },
    { name: 'another key does not move', from: 2, key: 'a', want: null },
  ])('$name', ({ from, key, want }) => {
    expect(gridMove(from, key, 22, 4)).toBe(want);
  });

  it('handles one column, more columns than items and an empty grid', () => {
    expect(gridMove(0, 'ArrowDown', 3, 1)).toBe(1);
    expect(gridMove(0, 'ArrowUp', 3, 1)).toBe(2);
    expect(gridMove(1, 'ArrowDown', 3, 10)).toBe(1);
    expect(gridMove(0, 'ArrowRight', 0, 4)).toBeNull();
  });
});

describe('columnsFromTops', () => {
  it('counts the items of the first row', () => {
    expect(columnsFromTops([10, 10, 10.4, 60, 60])).toBe(3);
    expect(columnsFromTops([10, 60])).toBe(1);
    expect(columnsFromTops([])).toBe(1);
  });
});
