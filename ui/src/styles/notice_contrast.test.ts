// The header's notices read in every theme: their text against their background as the page paints
// it (translucent layers over what lies beneath), at least 4.5:1.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { contrastRatio } from '../lib/color';
import { THEMES } from '../lib/themes';

// Read from disk: the test runner hands style sheets to the page as empty modules.
const read = (file: string) => readFileSync(new URL(file, import.meta.url), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
const shell = read('./shell.css');
const themes = read('./themes.css');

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
 * The colour behind a notice's text: its background colour (over the main area's, which shows
 * through where it is translucent or missing), with its one-colour gradient layer on top.
 */
function background(values: Map<string, string>, decls: Map<string, string>): Rgba {
  const main = resolve(values, declarations(shell, ['.main']).get('background-color'));
  const own = decls.get('background-color');
  let colour = own === undefined ? main : over(resolve(values, own), main);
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

const kinds = [
  { kind: 'success', selectors: ['.notice'] },
  { kind: 'error', selectors: ['.notice', '.notice-error'] },
] as const;

describe('header notices', () => {
  it('finds every theme', () => {
    expect([...themeValues.keys()]).toEqual(THEMES.map((t) => t.id));
  });

  it.each(THEMES.flatMap((t) => kinds.map((k) => ({ id: t.id, ...k }))))('$kind in $id: text at least 4.5:1', ({ id, selectors }) => {
    const values = themeValues.get(id)!;
    const decls = declarations(shell, selectors);
    const text = resolve(values, decls.get('color'));
    expect(text[3], 'opaque text').toBe(1);
    const behind = background(values, decls);
    const ratio = contrastRatio(hex(text), hex(behind))!;
    expect(ratio, `${hex(text)} on ${hex(behind)}`).toBeGreaterThanOrEqual(4.5);
  });
});
