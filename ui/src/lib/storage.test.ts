// The storage wrapper under blocked, full and working storage.
import { describe, expect, it } from 'vitest';
import { createSafeStorage, type KeyValueStore } from './storage';

function memory(): KeyValueStore & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

const denied = () => {
  throw new DOMException('denied', 'SecurityError');
};

describe('safe storage', () => {
  it('reads, writes and removes through a working store', () => {
    const m = memory();
    const s = createSafeStorage(() => m);
    expect(s.set('a', '1')).toBe(true);
    expect(s.get('a')).toBe('1');
    expect(s.setJson('b', [1, 'x'])).toBe(true);
    expect(s.getJson('b')).toEqual([1, 'x']);
    s.remove('a');
    expect(s.get('a')).toBeNull();
  });

  it('gives defaults when looking the store up throws', () => {
    const s = createSafeStorage(denied);
    expect(s.get('a')).toBeNull();
    expect(s.set('a', '1')).toBe(false);
    expect(s.getJson('a')).toBeUndefined();
    expect(() => s.remove('a')).not.toThrow();
  });

  it('reports a full store and keeps the old value', () => {
    const m = memory();
    m.data.set('a', 'old');
    const full: KeyValueStore = {
      ...m,
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    };
    const s = createSafeStorage(() => full);
    expect(s.set('a', 'new')).toBe(false);
    expect(s.get('a')).toBe('old');
  });

  it('treats unparsable JSON as absent', () => {
    const m = memory();
    m.data.set('h', '[1,');
    expect(createSafeStorage(() => m).getJson('h')).toBeUndefined();
  });

  it('works without any store', () => {
    const s = createSafeStorage(() => undefined);
    expect(s.get('a')).toBeNull();
    expect(s.set('a', '1')).toBe(false);
  });
});
