// Tab and Shift+Tab in an open dialog go round its tab stops and never out of it.
import { describe, expect, it } from 'vitest';
import { nextTabStop } from './focus_trap';

describe('nextTabStop', () => {
  it.each([
    { name: 'Tab goes to the next stop', count: 4, at: 1, backwards: false, want: 2 },
    { name: 'Tab on the last stop goes back to the first', count: 4, at: 3, backwards: false, want: 0 },
    { name: 'Shift+Tab goes to the stop before', count: 4, at: 2, backwards: true, want: 1 },
    { name: 'Shift+Tab on the first stop goes to the last', count: 4, at: 0, backwards: true, want: 3 },
    { name: 'Tab from the dialog itself goes to the first stop', count: 4, at: -1, backwards: false, want: 0 },
    { name: 'Shift+Tab from the dialog itself goes to the last stop', count: 4, at: -1, backwards: true, want: 3 },
    { name: 'one stop keeps the focus either way', count: 1, at: 0, backwards: false, want: 0 },
    { name: 'one stop, backwards', count: 1, at: 0, backwards: true, want: 0 },
    { name: 'a stop past the end (the list changed) counts as none', count: 2, at: 5, backwards: false, want: 0 },
    { name: 'no stops: the focus stays', count: 0, at: -1, backwards: false, want: null },
  ])('$name', ({ count, at, backwards, want }) => {
    expect(nextTabStop(count, at, backwards)).toBe(want);
  });
});
