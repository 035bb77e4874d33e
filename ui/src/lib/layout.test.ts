// The sidebar width as stored and as dragged.
import { describe, expect, it } from 'vitest';
import { clampSidebarWidth, storedSidebarWidth } from './layout';

describe('sidebar width', () => {
  it.each([
    { stored: '900', want: 520 },
    { stored: '100', want: 220 },
    { stored: 'wide', want: 260 },
    { stored: '0', want: 260 },
    { stored: '', want: 260 },
    { stored: null, want: 260 },
    { stored: '300.6', want: 301 },
    { stored: '-50', want: 220 },
  ])('stored $stored gives $want', ({ stored, want }) => {
    expect(storedSidebarWidth(stored)).toBe(want);
  });

  it('rounds and clamps dragged widths', () => {
    expect(clampSidebarWidth(260 + 33.4)).toBe(293);
    expect(clampSidebarWidth(10_000)).toBe(520);
    expect(clampSidebarWidth(NaN)).toBe(260);
  });
});
