// Runs the page's inline pre-paint script against stored theme values and checks the root attributes.
import { describe, expect, it } from 'vitest';
import page from '../index.html?raw';

const inline = /<script>([\s\S]*?)<\/script>/.exec(page);
if (!inline?.[1]) throw new Error('index.html has no inline script');
const prepaint = new Function('document', 'localStorage', inline[1]) as (
  doc: unknown,
  storage: unknown,
) => void;

function run(storage: { getItem(key: string): string | null }) {
  const attrs = new Map([
    ['data-theme', 'dark'],
    ['data-mode', 'dark'],
  ]);
  const doc = {
    documentElement: {
      setAttribute: (name: string, value: string) => void attrs.set(name, value),
    },
  };
  prepaint(doc, storage);
  return { theme: attrs.get('data-theme'), mode: attrs.get('data-mode') };
}

function stored(values: Record<string, string>) {
  return { getItem: (key: string) => values[key] ?? null };
}

describe('pre-paint theme script', () => {
  const cases: { name: string; values: Record<string, string>; theme: string; mode: string }[] = [
    { name: 'nothing stored keeps the defaults', values: {}, theme: 'dark', mode: 'dark' },
    { name: 'stored theme and mode', values: { 'fenmark.theme': 'oxide', 'fenmark.themeMode': 'dark' }, theme: 'oxide', mode: 'dark' },
    { name: 'stored mode wins over the theme', values: { 'fenmark.theme': 'oilrig', 'fenmark.themeMode': 'light' }, theme: 'oilrig', mode: 'light' },
    { name: 'theme "light" without a mode paints light', values: { 'fenmark.theme': 'light' }, theme: 'light', mode: 'light' },
    { name: 'unknown mode is ignored', values: { 'fenmark.theme': 'ember', 'fenmark.themeMode': 'sepia' }, theme: 'ember', mode: 'dark' },
    { name: 'unknown mode with theme "light" paints light', values: { 'fenmark.theme': 'light', 'fenmark.themeMode': 'Light' }, theme: 'light', mode: 'light' },
    { name: 'capital letter in the id is refused', values: { 'fenmark.theme': 'Oxide' }, theme: 'dark', mode: 'dark' },
    { name: 'exclamation mark in the id is refused', values: { 'fenmark.theme': 'oxide!' }, theme: 'dark', mode: 'dark' },
    { name: 'markup in the id is refused', values: { 'fenmark.theme': 'dark"><x' }, theme: 'dark', mode: 'dark' },
    { name: 'empty id is refused', values: { 'fenmark.theme': '' }, theme: 'dark', mode: 'dark' },
  ];

  it.each(cases)('$name', ({ values, theme, mode }) => {
    expect(run(stored(values))).toEqual({ theme, mode });
  });

  it('keeps the defaults when storage is unavailable', () => {
    const blocked = {
      getItem(): string | null {
        throw new DOMException('denied', 'SecurityError');
      },
    };
    expect(run(blocked)).toEqual({ theme: 'dark', mode: 'dark' });
  });
});
