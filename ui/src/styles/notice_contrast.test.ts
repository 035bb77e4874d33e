// The header's notices and the success hint read in every theme: their text against their
// background as the page paints it (translucent layers over what lies beneath), at least 4.5:1; and
// a success never wears the error's red, whatever the theme's accent.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { contrastRatio, toHsl } from '../lib/color';
import { THEMES } from '../lib/themes';

// Read from disk: the test runner hands style sheets to the page as empty modules.
const read = (file: string) => readFileSync(new URL(file, import.meta.url), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
const shell = read('./shell.css');
const themes = read('./themes.css');
const settings = read('./base.css') + read('./settings.css');

/**
 * The declarations of the rules whose selector list holds one of `selectors` exactly, later ones
 * winning; a `background` of one colour counts as that background colour and no image.
 */
function declarations(css: string, selectors: readonly string[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const selector of selectors) {
    for (const [, prelude = '', body = ''] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      if (!prelude.split(',').some((s) => s.trim() === selector)) continue;
      for (const decl of body.split(';')) {
        const at = decl.indexOf(':');
        if (at <= 0) continue;
        const [name, value] = [decl.slice(0, at).trim(), decl.slice(at + 1).trim()];
        if (name === 'background') {
          out.delete('background-image');
          out.set('background-color', value);
        } else {
          out.set(name, value);
        }
      }
    }
  }
  return out;
}

type Rgba = [number, number, number, number];

/** "#rrggbb" or "rgba(r, g, b, a)". */
function parseColour(value: string): Rgba {
  const hex = /^#([0-9a-f]{6})$/i.exec(value);
  if (hex) return [0, 2, 4].map((i) => parseInt(hex[1]!.slice(i, i + 2), 16)).concat(1) as Rgba;
  const rgba = /^rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\)$/.exec(value);
  if (rgba) return [Number(rgba[1]), Number(rgba[2]), Number(rgba[3]), Number(rgba[4])];
  throw new Error(`not a colour: ${value}`);
}

/** `top` painted over the opaque `under`. */
const over = (top: Rgba, under: Rgba): Rgba => [0, 1, 2].map((i) => top[i]! * top[3] + under[i]! * (1 - top[3])).concat(1) as Rgba;
const hex = (c: Rgba) => `#${c
  .slice(0, 3)
  .map((v) => Math.round(v).toString(16).padStart(2, '0'))
  .join('')}`;

/** A theme's value of a `var(--x)` reference. */
function resolve(values: Map<string, string>, value: string | undefined): Rgba {
  const name = /^var\((--[\w-]+)\)$/.exec(value ?? '')?.[1];
  const resolved = name ? values.get(name) : undefined;
  if (!resolved) throw new Error(`not a theme colour: ${value}`);
  return parseColour(resolved);
}

/**
 * The colour behind a text: its background colour (over `beneath`, which shows through where it is
 * translucent or missing), with its one-colour gradient layer on top.
 */
function background(values: Map<string, string>, decls: Map<string, string>, beneath: Rgba): Rgba {
  const own = decls.get('background-color');
  let colour = own === undefined ? beneath : over(resolve(values, own), beneath);
  const image = decls.get('background-image');
  if (image !== undefined) {
    const layer = /^linear-gradient\((var\(--[\w-]+\)),\s*\1\)$/.exec(image)?.[1];
    if (!layer) throw new Error(`a background image of one colour was expected: ${image}`);
    colour = over(resolve(values, layer), colour);
  }
  if (decls.has('opacity')) throw new Error('a notice of its own opacity shows what lies beneath it');
  return colour;
}

const themeValues = new Map(
  [...themes.matchAll(/([^{}]+)\{([^}]*)\}/g)].map(([, prelude = '', body = '']) => [
    /\[data-theme="([^"]+)"\]/.exec(prelude)![1]!,
    declarations(`x{${body}}`, ['x']),
  ]),
);

/** What a kind of message is drawn on: the background colour of `selector` in `css`. */
const beneath = (values: Map<string, string>, css: string, selector: string) => resolve(values, declarations(css, [selector]).get('background-color'));

const kinds = [
  { kind: 'success notice', css: shell, selectors: ['.notice', '.notice-success'], on: [shell, '.main'], success: true },
  { kind: 'error notice', css: shell, selectors: ['.notice', '.notice-error'], on: [shell, '.main'], success: false },
  // The Steam key's and the diagnostics' messages, on their setting's card.
  { kind: 'success hint', css: settings, selectors: ['.hint', '.hint-success'], on: [settings, '.setting'], success: true },
] as const;

/**
 * The colours a message paints beyond the page's own: a background that is none of the theme's
 * backgrounds, its tint layer, the colours of its inset edges, a text colour that is none of the
 * theme's texts.
 */
function marks(decls: Map<string, string>): { what: string; value: string }[] {
  const own = /^var\(--(bg-[\w-]+|text|text-strong)\)$/;
  const out: { what: string; value: string }[] = [];
  const colour = decls.get('background-color');
  if (colour !== undefined && !own.test(colour)) out.push({ what: 'background', value: colour });
  const layer = /^linear-gradient\((var\(--[\w-]+\)),\s*\1\)$/.exec(decls.get('background-image') ?? '')?.[1];
  if (layer) out.push({ what: 'tint', value: layer });
  for (const shadow of (decls.get('box-shadow') ?? '').split(/,(?![^(]*\))/)) {
    const edge = /^\s*inset\b.*?(var\(--[\w-]+\))\s*$/.exec(shadow)?.[1];
    if (edge) out.push({ what: 'edge', value: edge });
  }
  const text = decls.get('color');
  if (text !== undefined && !own.test(text)) out.push({ what: 'text', value: text });
  return out;
}

/** Degrees between two hues, 0 to 180. */
const hueDistance = (a: number, b: number) => Math.min(Math.abs(a - b), 360 - Math.abs(a - b));
const hue = (c: Rgba) => toHsl([c[0], c[1], c[2]])[0];
/** Hues this close to the error's red read as that red. */
const ERROR_HUE_DEGREES = 30;

describe('header notices and the success hint', () => {
  it('finds every theme', () => {
    expect([...themeValues.keys()]).toEqual(THEMES.map((t) => t.id));
  });

  it.each(THEMES.flatMap((t) => kinds.map((k) => ({ id: t.id, ...k }))))('$kind in $id: text at least 4.5:1', ({ id, css, selectors, on }) => {
    const values = themeValues.get(id)!;
    const decls = declarations(css, selectors);
    const text = resolve(values, decls.get('color'));
    expect(text[3], 'opaque text').toBe(1);
    const behind = background(values, decls, beneath(values, on[0], on[1]));
    const ratio = contrastRatio(hex(text), hex(behind))!;
    expect(ratio, `${hex(text)} on ${hex(behind)}`).toBeGreaterThanOrEqual(4.5);
  });

  it.each(THEMES.flatMap((t) => kinds.filter((k) => k.success).map((k) => ({ id: t.id, ...k }))))(
    "$kind in $id: marked, and in none of the error's red",
    ({ id, css, selectors }) => {
      const values = themeValues.get(id)!;
      const red = hue(resolve(values, 'var(--red)'));
      const found = marks(declarations(css, selectors));
      expect(found, 'a success shows that it is one').not.toEqual([]);
      const near = found
        .map((m) => ({ ...m, degrees: Math.round(hueDistance(hue(resolve(values, m.value)), red)) }))
        .filter((m) => m.degrees < ERROR_HUE_DEGREES);
      expect(near, `within ${ERROR_HUE_DEGREES}° of the error's red`).toEqual([]);
    },
  );
});
