// The theme table, choosing themes by id and toggling the mode.
import { describe, expect, it } from 'vitest';
import { THEMES, themeById, toggledTheme, type ThemeMode } from './themes';

describe('themes', () => {
  it('offers 22 themes with unique lower-case ids and names, Blueprint first', () => {
    expect(THEMES).toHaveLength(22);
    expect(THEMES[0]).toMatchObject({ id: 'dark', name: 'Blueprint', mode: 'dark' });
    expect(new Set(THEMES.map((t) => t.id)).size).toBe(22);
    expect(new Set(THEMES.map((t) => t.name)).size).toBe(22);
    for (const t of THEMES) {
      expect(t.id).toMatch(/^[a-z]+$/);
      for (const s of t.swatches) expect(s, t.id).toMatch(/^#[0-9a-f]{6}$/);
    }
    expect(THEMES.filter((t) => t.mode === 'light').map((t) => t.id)).toEqual(['light', 'arctic', 'desert', 'outpost', 'tundra', 'drafting']);
  });

  it('finds every theme by id and falls back to Blueprint for an unknown one', () => {
    expect(themeById('arctic')).toMatchObject({ name: 'Arctic', mode: 'light' });
    expect(themeById('dusk').name).toBe('Dusk');
    expect(themeById('nope').id).toBe('dark');
    expect(themeById(null).name).toBe('Blueprint');
  });

  it('toggles to the mode-named theme when no theme of that mode was used', () => {
    expect(toggledTheme(themeById('ember'), () => null).name).toBe('Blueprint Light');
    expect(toggledTheme(themeById('arctic'), () => null).id).toBe('dark');
  });

  it('toggles to the last theme of the other mode, ignoring an unknown one or one of the wrong mode', () => {
    const last: Record<ThemeMode, string> = { dark: 'ember', light: 'arctic' };
    expect(toggledTheme(themeById('arctic'), (m) => last[m]).id).toBe('ember');
    expect(toggledTheme(themeById('ember'), (m) => last[m]).id).toBe('arctic');
    expect(toggledTheme(themeById('ember'), () => 'oxide').id).toBe('light');
    expect(toggledTheme(themeById('ember'), () => 'gone').id).toBe('light');
  });
});
