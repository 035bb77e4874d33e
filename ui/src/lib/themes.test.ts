// Choosing themes by id and toggling the mode.
import { describe, expect, it } from 'vitest';
import { themeById, toggledTheme, type ThemeMode } from './themes';

describe('themes', () => {
  it('falls back to Blueprint for an unknown id', () => {
    expect(themeById('nope').id).toBe('dark');
    expect(themeById(null).name).toBe('Blueprint');
    expect(themeById('light').mode).toBe('light');
  });

  it('toggles to the mode-named theme when no theme of that mode was used', () => {
    expect(toggledTheme(themeById('dark'), () => null).id).toBe('light');
    expect(toggledTheme(themeById('light'), () => null).id).toBe('dark');
  });

  it('toggles to the last theme of the other mode, ignoring one of the wrong mode', () => {
    const last: Record<ThemeMode, string> = { dark: 'light', light: 'light' };
    expect(toggledTheme(themeById('dark'), (m) => last[m]).id).toBe('light');
    expect(toggledTheme(themeById('light'), (m) => last[m]).id).toBe('dark');
  });
});
