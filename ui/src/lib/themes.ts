// Colour themes: the list the interface offers, choosing one by id and toggling between dark and light.
// Each theme's style-sheet rule is generated from this table (theme_styles.ts, styles/themes.css).

export type ThemeMode = 'dark' | 'light';

export interface Theme {
  id: string;
  name: string;
  mode: ThemeMode;
  /** Rail background, main background, accent, highlight. */
  swatches: readonly [string, string, string, string];
}

const theme = (id: string, name: string, mode: ThemeMode, rail: string, main: string, accent: string, highlight: string): Theme => ({
  id,
  name,
  mode,
  swatches: [rail, main, accent, highlight],
});

/** The offered themes; the first is the default. */
export const THEMES: readonly Theme[] = [
  theme('dark', 'Blueprint', 'dark', '#1e1f22', '#313338', '#2f6fb7', '#f5c344'),
  theme('light', 'Blueprint Light', 'light', '#d4d7dc', '#ebedef', '#1f5aa6', '#f2b705'),
  theme('midnight', 'Midnight Blueprint', 'dark', '#0b1220', '#152036', '#2f78d0', '#f5c344'),
  theme('oxide', 'Oxide', 'dark', '#17130f', '#29231d', '#c4532a', '#e8b04a'),
  theme('radtown', 'Radtown', 'dark', '#14170f', '#23281c', '#e2b714', '#ee7d2c'),
  theme('arctic', 'Arctic', 'light', '#d5e3ee', '#f2f7fb', '#0a84b8', '#f2a900'),
  theme('ember', 'Ember', 'dark', '#0c0a0a', '#1a1616', '#e0452b', '#ffa630'),
  theme('scrap', 'Scrap Metal', 'dark', '#1a1d20', '#2c3135', '#1f9e94', '#f2803a'),
  theme('neon', 'Neon Night', 'dark', '#0d0a16', '#1b152b', '#d63aa8', '#29d9e6'),
  theme('desert', 'Desert', 'light', '#e2d6c2', '#f5efe5', '#13696b', '#e07b22'),
  theme('forest', 'Forest', 'dark', '#0d1511', '#18261e', '#1f9d5c', '#f0b84a'),
  theme('blackout', 'Blackout', 'dark', '#000000', '#000000', '#3d8bff', '#ffd400'),
  theme('bandit', 'Bandit Camp', 'dark', '#16110c', '#271f17', '#b8862b', '#7fb069'),
  theme('outpost', 'Outpost', 'light', '#d6dbd7', '#f1f4f2', '#1e8a4c', '#e8a317'),
  theme('cargo', 'Cargo Ship', 'dark', '#0c1219', '#17222e', '#c7352c', '#e9c46a'),
  theme('oilrig', 'Oil Rig', 'dark', '#081114', '#122126', '#f07a1a', '#34c6cf'),
  theme('bloodmoon', 'Blood Moon', 'dark', '#120709', '#211014', '#c2183a', '#d9a441'),
  theme('sulfur', 'Sulfur', 'dark', '#121311', '#20221e', '#bcd02f', '#a77bff'),
  theme('tundra', 'Tundra', 'light', '#dcd8e6', '#f4f2f8', '#6c4ad6', '#e8a43a'),
  theme('toxic', 'Toxic', 'dark', '#070b07', '#101810', '#7cff2e', '#ff3ea5'),
  theme('drafting', 'Drafting Table', 'light', '#dcdad3', '#f6f5f1', '#1d3a6e', '#d6362c'),
  theme('dusk', 'Dusk', 'dark', '#0f0e1c', '#1c1b31', '#f2665a', '#f6c453'),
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
