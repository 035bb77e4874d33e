// The console input history: storage form, sending, and walking with the arrow keys and Ctrl+R.
import { describe, expect, it } from 'vitest';
import { browseDown, browseUp, parseHistory, pushHistory, reverseSearch, type Browse } from './input_history';

describe('stored history', () => {
  it('keeps only texts and the last 200', () => {
    const stored = [1, null, ...Array.from({ length: 205 }, (_, i) => `c${i}`), { x: 1 }];
    const history = parseHistory(stored);
    expect(history).toHaveLength(200);
    expect(history[0]).toBe('c5');
    expect(history.at(-1)).toBe('c204');
  });

  it('gives an empty history for anything but an array', () => {
    expect(parseHistory(undefined)).toEqual([]);
    expect(parseHistory({ 0: 'a' })).toEqual([]);
  });

  it('moves a repeated command to the end instead of keeping two', () => {
    expect(pushHistory(['status', 'players', 'say hi'], 'status')).toEqual(['players', 'say hi', 'status']);
    expect(pushHistory(pushHistory([], 'x'), 'x')).toEqual(['x']);
  });

  it('drops the oldest past 200', () => {
    const full = Array.from({ length: 200 }, (_, i) => `c${i}`);
    const next = pushHistory(full, 'new');
    expect(next).toHaveLength(200);
    expect(next[0]).toBe('c1');
    expect(next.at(-1)).toBe('new');
  });
});

describe('walking the history', () => {
  const history = ['status', 'say hello', 'kick Bob', 'say bye'];

  it('goes up to the oldest, stays there, and comes back down to the typed text', () => {
    let browse: Browse | null = null;
    const seen: string[] = [];
    for (let i = 0; i < 5; i++) {
      const step = browseUp(history, browse, 'draft');
      if (!step) throw new Error('no step');
      browse = step.browse;
      seen.push(step.text);
    }
    expect(seen).toEqual(['say bye', 'kick Bob', 'say hello', 'status', 'status']);
    const down: string[] = [];
    while (browse) {
      const step = browseDown(history, browse);
      if (!step) break;
      browse = step.browse;
      down.push(step.text);
    }
    expect(down).toEqual(['say hello', 'kick Bob', 'say bye', 'draft']);
  });

  it('does nothing with an empty history or when not walking', () => {
    expect(browseUp([], null, 'x')).toBeNull();
    expect(browseDown(history, null)).toBeNull();
  });

  it('searches backwards for the typed text, ignoring case and blanks around the query', () => {
    const first = reverseSearch(history, null, ' SAY ');
    expect(first?.text).toBe('say bye');
    const second = reverseSearch(history, first?.browse ?? null, 'say bye');
    expect(second?.text).toBe('say hello');
    // No older match: nothing changes.
    expect(reverseSearch(history, second?.browse ?? null, 'say hello')).toBeNull();
  });

  it('returns to the text typed before the search when walking down past the newest', () => {
    const found = reverseSearch(history, null, 'kick');
    expect(found?.text).toBe('kick Bob');
    const a = browseDown(history, found?.browse ?? null);
    const b = browseDown(history, a?.browse ?? null);
    expect(b).toEqual({ browse: null, text: 'kick' });
  });

  it('finds nothing for a query that no entry holds', () => {
    expect(reverseSearch(history, null, 'oxide')).toBeNull();
  });
});
