// The style sheet of the themes: every theme's 37 custom properties, derived from its four colours.
//
// Blueprint ("dark") gives the roles: its backgrounds are steps along the line from the rail colour
// to the main colour, its greys are tinted with the main colour's hue, the accent and status
// colours keep fixed relations to it. The same rules, with a light-mode set of positions, derive
// every other theme; then each readable colour is pushed lighter or darker until it reaches its
// contrast on the backgrounds it is read on.
import { contrastRatio, hslToHex, parseRgb, toHsl } from './color';
import { THEMES, type Theme, type ThemeMode } from './themes';

/** The custom properties every theme rule defines, in order. */
export const THEME_PROPERTIES = [
  '--bg-rail',
  '--bg-sidebar',
  '--bg-main',
  '--bg-input',
  '--bg-hover',
  '--bg-active',
  '--bg-card',
  '--border',
  '--text',
  '--text-strong',
  '--text-muted',
  '--text-faint',
  '--accent',
  '--accent-hover',
  '--accent-soft',
  '--accent-text',
  '--highlight',
  '--highlight-text',
  '--accent-soft-strong',
  '--gauge-hot',
  '--gauge-track',
  '--gauge-face-inner',
  '--gauge-face-outer',
  '--card-top',
  '--card-border',
  '--card-shadow',
  '--card-shadow-hover',
  '--hero-from',
  '--hero-to',
  '--green',
  '--yellow',
  '--red',
  '--chat',
  '--line-hover',
  '--warning-bg',
  '--error-bg',
  '--scrollbar',
] as const;

export type ThemeProperty = (typeof THEME_PROPERTIES)[number];
export type ThemeValues = Record<ThemeProperty, string>;

/** Blueprint's own values where they are fixed; they win over the derived ones. */
export const BLUEPRINT_GIVEN: Partial<ThemeValues> = {
  '--bg-rail': '#1e1f22',
  '--bg-sidebar': '#2b2d31',
  '--bg-main': '#313338',
  '--bg-input': '#383a40',
  '--bg-hover': '#35373c',
  '--bg-active': '#404249',
  '--bg-card': '#232428',
  '--border': '#3f4147',
  '--text': '#dbdee1',
  '--text-strong': '#f2f3f5',
  '--text-muted': '#949ba4',
  '--text-faint': '#6d727a',
  '--accent': '#2f6fb7',
  '--accent-hover': '#255a96',
  '--accent-text': '#ffffff',
  '--highlight': '#f5c344',
  '--highlight-text': '#f5c344',
  '--gauge-hot': '#f5c344',
  '--gauge-track': '#1b1c1f',
  '--green': '#23a55a',
  '--yellow': '#f0b232',
  '--red': '#f23f43',
  '--chat': '#00a8fc',
};

/**
 * The least contrast each readable colour keeps on the backgrounds it is read on; a scroll bar's
 * thumb on its track (the rail colour, styles/base.css).
 */
export const CONTRAST = { text: 7, muted: 4.5, accentText: 4.5, highlightText: 4.5, status: 3, gauge: 3, scrollbar: 3 } as const;

/** The text colours offered on the accent, in order of preference. */
const ACCENT_TEXTS = ['#ffffff', '#111214', '#000000'] as const;

type Rgb = readonly [number, number, number];

const WHITE: Rgb = [255, 255, 255];
const BLACK: Rgb = [0, 0, 0];

interface ModeRules {
  /** Positions along rail (0) → main (1); below 0 and above 1 continue the line. */
  steps: Record<'sidebar' | 'input' | 'hover' | 'active' | 'card' | 'border' | 'cardTop' | 'gaugeTrack' | 'scrollbar', number>;
  /** HSL lightness of the tinted greys before their contrast is checked. */
  greys: Record<'text' | 'strong' | 'muted' | 'faint', number>;
  status: Record<'green' | 'yellow' | 'red' | 'chat', string>;
  /** Where the accent's hover moves (toward the side away from its text) and how far. */
  accentHover: number;
  soft: number;
  softStrong: number;
  /** Share of the accent in the hero gradient's first colour, over the rail (dark) or main (light). */
  hero: number;
  warningAlpha: number;
  errorAlpha: number;
  cardBorder: string;
  cardShadow: string;
  cardShadowHover: string;
  lineHover: string;
}

const RULES: Record<ThemeMode, ModeRules> = {
  dark: {
    steps: { sidebar: 0.69, input: 1.36, hover: 1.2, active: 1.77, card: 0.26, border: 1.7, cardTop: 0.62, gaugeTrack: -0.15, scrollbar: -0.2 },
    greys: { text: 0.87, strong: 0.955, muted: 0.61, faint: 0.45 },
    status: { green: '#23a55a', yellow: '#f0b232', red: '#f23f43', chat: '#00a8fc' },
    accentHover: 0.19,
    soft: 0.18,
    softStrong: 0.34,
    hero: 0.3,
    warningAlpha: 0.12,
    errorAlpha: 0.12,
    cardBorder: 'rgba(255, 255, 255, 0.06)',
    cardShadow: '0 1px 2px rgba(0, 0, 0, 0.35)',
    cardShadowHover: '0 6px 18px rgba(0, 0, 0, 0.45)',
    lineHover: 'rgba(255, 255, 255, 0.04)',
  },
  light: {
    steps: { sidebar: 0.57, input: 1.57, hover: 0.5, active: 0, card: 1.57, border: -0.65, cardTop: 2.4, gaugeTrack: 0, scrollbar: -1 },
    greys: { text: 0.2, strong: 0.05, muted: 0.39, faint: 0.56 },
    status: { green: '#1a8a4a', yellow: '#b7800f', red: '#d2292e', chat: '#0077c2' },
    accentHover: 0.18,
    soft: 0.12,
    softStrong: 0.24,
    hero: 0.15,
    warningAlpha: 0.18,
    errorAlpha: 0.12,
    cardBorder: 'rgba(0, 0, 0, 0.08)',
    cardShadow: '0 1px 2px rgba(0, 0, 0, 0.1)',
    cardShadowHover: '0 6px 18px rgba(0, 0, 0, 0.14)',
    lineHover: 'rgba(0, 0, 0, 0.04)',
  },
};

/** The rail → main step when the two colours are (nearly) the same, as in Blackout. */
const MIN_STEP = 6;
const FLAT_STEP: Rgb = [16, 16, 16];
/** Tinted greys take at most this much of the main colour's saturation. */
const GREY_SATURATION = 0.16;

// ----- colour arithmetic ----------------------------------------------------------------------

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round = (c: Rgb): Rgb => [0, 1, 2].map((i) => Math.round(clamp(c[i]!, 0, 255))) as unknown as Rgb;

function rgb(hex: string): Rgb {
  const parsed = parseRgb(hex);
  if (!parsed) throw new Error(`not a colour: ${hex}`);
  return parsed;
}

function hex(c: Rgb): string {
  return `#${round(c)
    .map((v) => v.toString(16).padStart(2, '0'))
    .join('')}`;
}

const rgba = (c: Rgb, alpha: number) => `rgba(${round(c).join(', ')}, ${alpha})`;
const mix = (a: Rgb, b: Rgb, t: number): Rgb => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];

/** The least contrast of `colour` on any of `backgrounds` (as they will be written, rounded). */
const leastContrast = (colour: Rgb, backgrounds: readonly Rgb[]) =>
  Math.min(...backgrounds.map((b) => contrastRatio(hex(colour), hex(b))!));

/**
 * `colour` moved toward white (dark themes) or black (light themes) in small steps until it has
 * `ratio` on every background; the end colour itself when even that cannot reach it.
 */
function reach(colour: Rgb, backgrounds: readonly Rgb[], ratio: number, mode: ThemeMode): Rgb {
  const end = mode === 'dark' ? WHITE : BLACK;
  for (let t = 0; t < 1; t += 0.01) {
    const c = mix(colour, end, t);
    if (leastContrast(c, backgrounds) >= ratio) return round(c);
  }
  return end;
}

// ----- the rules ------------------------------------------------------------------------------

/** Every property of a theme, derived from its four colours only. */
export function deriveThemeValues(theme: Theme): ThemeValues {
  const rules = RULES[theme.mode];
  const [railHex, mainHex, accentHex, highlightHex] = theme.swatches;
  const rail = rgb(railHex);
  const main = rgb(mainHex);
  const accent = rgb(accentHex);
  const highlight = rgb(highlightHex);

  let d: Rgb = [main[0] - rail[0], main[1] - rail[1], main[2] - rail[2]];
  if (Math.max(...d.map(Math.abs)) < MIN_STEP) d = FLAT_STEP;
  const at = (t: number): Rgb => [rail[0] + d[0] * t, rail[1] + d[1] * t, rail[2] + d[2] * t];
  // A step beyond the rail that would pass black or white (a black rail, as in Blackout) goes as
  // far beyond main on the other side instead: clamped, it would take the very colour of the
  // background it is drawn on, and a scrollbar or gauge track would vanish.
  const outside = (c: Rgb) => c.some((v) => v < 0 || v > 255);
  const step = (t: number): Rgb => round(t < 0 && outside(at(t)) ? at(2 - t) : at(t));
  const s = rules.steps;
  const sidebar = step(s.sidebar);
  const card = step(s.card);
  const cardTop = step(s.cardTop);
  const reading = [main, card, sidebar];

  const [hue, saturation] = toHsl([...main]);
  const grey = (l: number) => rgb(hslToHex([hue, Math.min(saturation, GREY_SATURATION), l]));
  const text = reach(grey(rules.greys.text), reading, CONTRAST.text, theme.mode);
  const muted = reach(grey(rules.greys.muted), reading, CONTRAST.muted, theme.mode);

  const accentText = ACCENT_TEXTS.find((t) => contrastRatio(t, accentHex)! >= CONTRAST.accentText) ?? '#000000';
  // The hover moves away from the text on it, so the text stays at least as readable as on the accent.
  const hoverEnd = accentText === '#ffffff' ? BLACK : WHITE;
  const status = (name: keyof ModeRules['status']) => reach(rgb(rules.status[name]), [card, cardTop], CONTRAST.status, theme.mode);
  const yellow = status('yellow');
  const red = status('red');
  const faceInner = theme.mode === 'dark' ? sidebar : cardTop;

  return {
    '--bg-rail': hex(rail),
    '--bg-sidebar': hex(sidebar),
    '--bg-main': hex(main),
    '--bg-input': hex(step(s.input)),
    '--bg-hover': hex(step(s.hover)),
    '--bg-active': hex(step(s.active)),
    '--bg-card': hex(card),
    '--border': hex(step(s.border)),
    '--text': hex(text),
    '--text-strong': hex(reach(grey(rules.greys.strong), reading, CONTRAST.text, theme.mode)),
    '--text-muted': hex(muted),
    '--text-faint': hex(grey(rules.greys.faint)),
    '--accent': hex(accent),
    '--accent-hover': hex(mix(accent, hoverEnd, rules.accentHover)),
    '--accent-soft': rgba(accent, rules.soft),
    '--accent-text': accentText,
    '--highlight': hex(highlight),
    '--highlight-text': hex(reach(highlight, reading, CONTRAST.highlightText, theme.mode)),
    '--accent-soft-strong': rgba(accent, rules.softStrong),
    '--gauge-hot': hex(reach(highlight, [card, faceInner], CONTRAST.gauge, theme.mode)),
    '--gauge-track': hex(step(s.gaugeTrack)),
    '--gauge-face-inner': hex(faceInner),
    '--gauge-face-outer': hex(theme.mode === 'dark' ? rail : sidebar),
    '--card-top': hex(cardTop),
    '--card-border': rules.cardBorder,
    '--card-shadow': rules.cardShadow,
    '--card-shadow-hover': rules.cardShadowHover,
    '--hero-from': hex(mix(theme.mode === 'dark' ? rail : main, accent, rules.hero)),
    '--hero-to': hex(theme.mode === 'dark' ? card : main),
    '--green': hex(status('green')),
    '--yellow': hex(yellow),
    '--red': hex(red),
    '--chat': hex(status('chat')),
    '--line-hover': rules.lineHover,
    '--warning-bg': rgba(yellow, rules.warningAlpha),
    '--error-bg': rgba(red, rules.errorAlpha),
    '--scrollbar': hex(reach(step(s.scrollbar), [rail], CONTRAST.scrollbar, theme.mode)),
  };
}

/** The values a theme's rule carries: the derived ones, with Blueprint's fixed values over them. */
export function themeValues(theme: Theme): ThemeValues {
  const derived = deriveThemeValues(theme);
  return theme.id === 'dark' ? { ...derived, ...BLUEPRINT_GIVEN } : derived;
}

/** The whole themes style sheet: one rule per theme, Blueprint also on a page without a theme. */
export function themeStyleSheet(themes: readonly Theme[] = THEMES): string {
  const head =
    '/* Generated from the theme table in src/lib/themes.ts by src/lib/theme_styles.ts; do not edit.\n' +
    '   Regenerate with `npx vitest run -u src/lib/theme_styles.test.ts`. */\n';
  const rules = themes.map((theme, i) => {
    const selector = i === 0 ? `:root,\n[data-theme="${theme.id}"]` : `[data-theme="${theme.id}"]`;
    const values = themeValues(theme);
    const body = THEME_PROPERTIES.map((p) => `  ${p}: ${values[p]};\n`).join('');
    return `${selector} {\n${body}  color-scheme: ${theme.mode};\n}\n`;
  });
  return head + '\n' + rules.join('\n');
}
