// Colour themes: the list the interface offers, choosing one by id and toggling between dark and light.

export type ThemeMode = 'dark' | 'light';

export interface Theme {
  id: string;
  name: string;
  mode: ThemeMode;
  /** Rail background, main background, accent, highlight. */
  swatches: readonly [string, string, string, string];
}

/** The offered themes; the first is the default. Each has one rule in styles/themes.css. */
export const THEMES: readonly Theme[] = [
  { id: 'dark', name: 'Blueprint', mode: 'dark', swatches: ['#1e1f22', '#313338', '#2f6fb7', '#f5c344'] },
  { id: 'light', name: 'Blueprint Light', mode: 'light', swatches: ['#d4d7dc', '#ebedef', '#1f5aa6', '#f2b705'] },
];

/** The theme with this id; an unknown or missing id gives the default. */
export function themeById(id: string | null | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0]!;
}

/** The other mode's last theme (`lastOf`), or the theme named after that mode. */
export function toggledTheme(current: Theme, lastOf: (mode: ThemeMode) => string | null): Theme {
  const mode: ThemeMode = current.mode === 'dark' ? 'light' : 'dark';
  const last = THEMES.find((t) => t.id === lastOf(mode) && t.mode === mode);
  return last ?? themeById(mode);
}
