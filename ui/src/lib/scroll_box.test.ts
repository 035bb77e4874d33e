import { describe, expect, it } from 'vitest';
import { nearestScrollTop } from './scroll_box';

// A box showing 100..500 on screen, scrolled down by 400.
const box = { top: 100, bottom: 500, scrollTop: 400 };

describe('nearest scroll position', () => {
  it.each([
    ['in view: unchanged', { top: 200, bottom: 260 }, 0, 400],
    ['just in view at both edges', { top: 112, bottom: 488 }, 12, 400],
    ['above: its top at the top', { top: -277, bottom: -200 }, 0, 23],
    ['above, with the margin kept', { top: -277, bottom: -200 }, 12, 11],
    ['above, past the start: 0', { top: -400, bottom: -300 }, 12, 0],
    ['below: its bottom at the bottom', { top: 600, bottom: 660 }, 0, 560],
    ['below, with the margin kept', { top: 600, bottom: 660 }, 12, 572],
    ['partly below', { top: 470, bottom: 530 }, 0, 430],
    ['taller than the box: its top at the top', { top: 300, bottom: 1000 }, 0, 600],
    ['taller than the box and above it', { top: 50, bottom: 900 }, 0, 350],
  ] as const)('%s', (_label, item, margin, want) => {
    expect(nearestScrollTop(box, item, margin)).toBe(want);
  });
});
