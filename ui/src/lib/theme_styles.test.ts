// The generated themes style sheet: it agrees with the theme table, keeps Blueprint's fixed values,
// derives the others by Blueprint's roles, and every theme stays readable.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import sheet from '../styles/themes.css?raw';
import { contrastRatio, parseRgb } from './color';
import {
  BLUEPRINT_GIVEN,
  THEME_PROPERTIES,
  deriveThemeValues,
  themeStyleSheet,
  type ThemeProperty,
  type ThemeValues,
} from './theme_styles';
import { THEMES, themeById } from './themes';

/** The rules of the committed style sheet: selector ids, then the declarations in order. */
function parseSheet(css: string) {
  const rules: { ids: string[]; root: boolean; decls: [string, string][] }[] = [];
  for (const m of css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    const selector = m[1]!.trim();
    const decls = m[2]!
      .split(';')
      .map((d) => d.trim())
      .filter(Boolean)
      .map((d) => {
        const at = d.indexOf(':');
        return [d.slice(0, at).trim(), d.slice(at + 1).trim()] as [string, string];
      });
    rules.push({ ids: [...selector.matchAll(/\[data-theme="([^"]+)"\]/g)].map((x) => x[1]!), root: selector.includes(':root'), decls });
  }
  return rules;
}

describe('themes style sheet', () => {
  it('is the one generated from the table (regenerate with -u when the table changes)', async () => {
    await expect(themeStyleSheet()).toMatchFileSnapshot('../styles/themes.css');
  });

  it('has one rule per theme, in table order, with the 37 properties, the swatches and the colour scheme', () => {
    const rules = parseSheet(sheet);
    expect(rules.map((r) => r.ids)).toEqual(THEMES.map((t) => [t.id]));
    expect(rules.map((r) => r.root)).toEqual(THEMES.map((_, i) => i === 0));
    for (const [i, theme] of THEMES.entries()) {
      const decls = rules[i]!.decls;
      const names = decls.map(([n]) => n);
      expect(names, theme.id).toEqual([...THEME_PROPERTIES, 'color-scheme']);
      const value = Object.fromEntries(decls);
      expect([value['--bg-rail'], value['--bg-main'], value['--accent'], value['--highlight']], theme.id).toEqual([...theme.swatches]);
      expect(value['color-scheme'], theme.id).toBe(theme.mode);
    }
  });

  it("keeps Blueprint's fixed values", () => {
    const dark = Object.fromEntries(parseSheet(sheet)[0]!.decls);
    expect(dark).toMatchObject(BLUEPRINT_GIVEN);
  });

  it("derives Blueprint's fixed values back from its four colours, within a shade", () => {
    const derived = deriveThemeValues(themeById('dark'));
    for (const [prop, given] of Object.entries(BLUEPRINT_GIVEN) as [ThemeProperty, string][]) {
      const a = parseRgb(given)!;
      const b = parseRgb(derived[prop])!;
      const off = Math.max(...a.map((v, i) => Math.abs(v - b[i]!)));
      expect(off, `${prop}: given ${given}, derived ${derived[prop]}`).toBeLessThanOrEqual(4);
    }
  });
});

describe('theme contrast', () => {
  const values = new Map(parseSheet(sheet).map((r) => [r.ids[0]!, Object.fromEntries(r.decls) as ThemeValues]));
  const checks: { name: string; fg: ThemeProperty; on: ThemeProperty[]; least: number }[] = [
    { name: 'text', fg: '--text', on: ['--bg-main', '--bg-card', '--bg-sidebar'], least: 7 },
    { name: 'strong text', fg: '--text-strong', on: ['--bg-main', '--bg-card', '--bg-sidebar'], least: 7 },
    { name: 'muted text', fg: '--text-muted', on: ['--bg-main', '--bg-card', '--bg-sidebar'], least: 4.5 },
    { name: 'text on the accent', fg: '--accent-text', on: ['--accent', '--accent-hover'], least: 4.5 },
    { name: 'highlight text', fg: '--highlight-text', on: ['--bg-main', '--bg-card', '--bg-sidebar'], least: 4.5 },
    ...(['--green', '--yellow', '--red', '--chat'] as const).map((fg) => ({
      name: `status ${fg}`,
      fg,
      on: ['--bg-card', '--card-top'] as ThemeProperty[],
      least: 3,
    })),
    { name: 'gauge', fg: '--gauge-hot', on: ['--bg-card', '--gauge-face-inner'], least: 3 },
    // Parts that are no text but must not vanish into what they are drawn on; the darkest
    // themes keep about 1.07.
    { name: 'scrollbar', fg: '--scrollbar', on: ['--bg-main', '--bg-sidebar'], least: 1.05 },
    { name: 'gauge track', fg: '--gauge-track', on: ['--gauge-face-inner'], least: 1.05 },
  ];

  it.each(THEMES.map((t) => ({ id: t.id })))('$id', ({ id }) => {
    const v = values.get(id)!;
    const failures: string[] = [];
    for (const c of checks) {
      for (const bg of c.on) {
        const ratio = contrastRatio(v[c.fg], v[bg])!;
        if (!(ratio >= c.least)) failures.push(`${c.name} ${v[c.fg]} on ${bg} ${v[bg]}: ${ratio.toFixed(2)} < ${c.least}`);
      }
    }
    expect(failures).toEqual([]);
  });

  it.each([
    { id: 'dark', want: '#ffffff' },
    { id: 'radtown', want: '#111214' },
    // Its blue reads neither white nor near-black at 4.5:1.
    { id: 'midnight', want: '#000000' },
  ])('puts white on the accent when it reads, else near-black, else black: $id', ({ id, want }) => {
    expect(values.get(id)!['--accent-text']).toBe(want);
  });
});

describe('scroll bars', () => {
  // Read from disk: the test runner hands other style sheets over as empty modules.
  const base = readFileSync(new URL('../styles/base.css', import.meta.url), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  /** The theme property that base.css paints a scroll bar part's background with. */
  const paint = (part: string) => {
    for (const [, selectors = '', body = ''] of base.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
      if (!selectors.split(',').some((sel) => sel.trim() === `::-webkit-scrollbar-${part}`)) continue;
      const property = /(?:^|;)\s*background(?:-color)?\s*:\s*var\((--[\w-]+)\)/.exec(body)?.[1];
      if (property) return property as ThemeProperty;
    }
    return null;
  };
  const [thumb, track, corner] = [paint('thumb'), paint('track'), paint('corner')];
  const values = new Map(parseSheet(sheet).map((r) => [r.ids[0]!, Object.fromEntries(r.decls) as ThemeValues]));

  it('paint the thumb, the track and the corner where two meet from the theme, the corner as the track', () => {
    expect({ thumb, track, corner }).toEqual({ thumb: '--scrollbar', track: expect.stringMatching(/^--/), corner: track });
  });

  it.each(THEMES.map((t) => ({ id: t.id })))('$id: the thumb reaches 3:1 on its track', ({ id }) => {
    const v = values.get(id)!;
    const ratio = contrastRatio(v[thumb!], v[track!]);
    expect(ratio, `${v[thumb!]} on ${v[track!]}`).toBeGreaterThanOrEqual(3);
  });
});
