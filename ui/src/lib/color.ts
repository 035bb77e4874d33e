// Colour values from outside (chat messages, saved servers): validation, luminance and avatar letters.

const HEX_COLOR = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** `value` when it is a plain hexadecimal colour that is safe to put into a style property, else null. */
export function safeColor(value: unknown): string | null {
  return typeof value === 'string' && HEX_COLOR.test(value) ? value : null;
}

/** The red, green and blue channels (0-255) of "#rgb" or "#rrggbb" (alpha ignored), or null. */
export function parseRgb(color: string): [number, number, number] | null {
  if (!HEX_COLOR.test(color)) return null;
  let hex = color.slice(1);
  if (hex.length <= 4) hex = [...hex].map((c) => c + c).join('');
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** Relative luminance (0 = black, 1 = white), or null for a value that is not a colour. */
export function relativeLuminance(color: string): number | null {
  const rgb = parseRgb(color);
  if (!rgb) return null;
  const [r, g, b] = rgb;
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** The letter colour readable on the background `color`. */
export function textColorOn(color: string): string {
  const luminance = relativeLuminance(color);
  return luminance !== null && luminance > 0.3 ? '#111214' : '#ffffff';
}

/** The two letters of a server's avatar: "[EU] Main 2x" gives "EM"; a name of only symbols "?". */
export function initials(name: string): string {
  const words = name
    .replace(/[^\p{L}\p{N}]/gu, ' ')
    .trim()
    .split(/\s+/)
    .filter((w) => w !== '');
  const [first, second] = words;
  if (first === undefined) return '?';
  const letters = second === undefined ? [...first].slice(0, 2).join('') : [...first][0]! + [...second][0]!;
  return letters.toUpperCase();
}

/** The contrast ratio of two colours (1 to 21), or null when either is not a colour. */
export function contrastRatio(a: string, b: string): number | null {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  if (la === null || lb === null) return null;
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** Hue in degrees, saturation and lightness from 0 to 1. */
export type Hsl = [number, number, number];

export function toHsl([r, g, b]: [number, number, number]): Hsl {
  const [rr, gg, bb] = [r / 255, g / 255, b / 255];
  const max = Math.max(rr, gg, bb);
  const min = Math.min(rr, gg, bb);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return [0, 0, l];
  const s = d / (1 - Math.abs(2 * l - 1));
  const h = max === rr ? ((gg - bb) / d + 6) % 6 : max === gg ? (bb - rr) / d + 2 : (rr - gg) / d + 4;
  return [h * 60, s, l];
}

export function hslToHex([h, s, l]: Hsl): string {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l - c / 2;
  const sector = Math.floor(h / 60) % 6;
  const sectors: [number, number, number][] = [
    [c, x, 0],
    [x, c, 0],
    [0, c, x],
    [0, x, c],
    [x, 0, c],
    [c, 0, x],
  ];
  const channel = (v: number) => Math.min(255, Math.max(0, Math.round((v + m) * 255)));
  return `#${sectors[sector]!.map((v) => channel(v).toString(16).padStart(2, '0')).join('')}`;
}

/** The alpha (0 to 1) of "#rgba" or "#rrggbbaa"; 1 for a colour without one. */
function alphaOf(color: string): number {
  const hex = color.slice(1);
  if (hex.length === 4) return parseInt(hex[3]! + hex[3]!, 16) / 255;
  if (hex.length === 8) return parseInt(hex.slice(6), 16) / 255;
  return 1;
}

/** `color` laid over `background` as "#rrggbb"; `color` itself when it is opaque or either is not a colour. */
function shownOver(color: string, background: string): string {
  const alpha = alphaOf(color);
  const fg = parseRgb(color);
  const bg = parseRgb(background);
  if (alpha >= 1 || !fg || !bg) return color;
  return `#${fg.map((v, i) => Math.round(v * alpha + bg[i]! * (1 - alpha)).toString(16).padStart(2, '0')).join('')}`;
}

/**
 * A colour from outside made readable on `background`: unchanged when it already reaches `minRatio`
 * as it shows (a see-through one laid over the background), else made opaque when that is enough,
 * otherwise the same hue and saturation, opaque, with its lightness moved just far enough to reach it
 * (the smaller move of darker and lighter; the extreme when neither reaches it). Null when `color` is
 * not a colour; `color` itself when `background` is not one.
 */
export function readableColor(color: string, background: string, minRatio = 3): string | null {
  const rgb = parseRgb(color);
  if (!rgb) return null;
  const ratio = (c: string) => contrastRatio(c, background) ?? Infinity;
  // A see-through colour is judged as it shows, over the background.
  if (ratio(shownOver(color, background)) >= minRatio) return color;
  // Opaque, it may be readable as it is.
  const opaque = `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  if (ratio(opaque) >= minRatio) return opaque;
  const [h, s, l] = toHsl(rgb);
  // Luminance grows with lightness at a fixed hue and saturation, so the smallest move that is
  // enough can be searched for; every candidate is judged as the rounded colour it becomes.
  const search = (end: number): number | null => {
    if (ratio(hslToHex([h, s, end])) < minRatio) return null;
    let enough = end;
    let notEnough = l;
    for (let i = 0; i < 24; i++) {
      const mid = (enough + notEnough) / 2;
      if (ratio(hslToHex([h, s, mid])) >= minRatio) enough = mid;
      else notEnough = mid;
    }
    return enough;
  };
  const moves = [search(0), search(1)].filter((v): v is number => v !== null);
  if (moves.length === 0) return hslToHex([h, s, ratio('#000000') >= ratio('#ffffff') ? 0 : 1]);
  const best = moves.reduce((a, b) => (Math.abs(a - l) <= Math.abs(b - l) ? a : b));
  return hslToHex([h, s, best]);
}

const hex = (rgb: readonly number[]) => `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;

/** `color` as "#rrggbb" in lower case, its alpha dropped; null when it is not a colour. */
export function opaqueHex(color: string): string | null {
  const rgb = parseRgb(color);
  return rgb ? hex(rgb) : null;
}

/**
 * `color` made readable on `background` by moving it in a straight line toward `toward` (the text
 * colour of the same ground), just far enough to reach `minRatio`: as "#rrggbb", unchanged in hue
 * and strength when it already reaches it (alpha dropped: a line is drawn opaque), else the first
 * step of the way that does, all the way to `toward` when nothing short of it does. Null when
 * `color` is not a colour; its opaque form when `background` or `toward` is not one.
 */
export function readableToward(color: string, toward: string, background: string, minRatio = 3): string | null {
  const from = parseRgb(color);
  if (!from) return null;
  const opaque = hex(from);
  const to = parseRgb(toward);
  if (!to || parseRgb(background) === null) return opaque;
  const ratio = (c: string) => contrastRatio(c, background)!;
  if (ratio(opaque) >= minRatio) return opaque;
  const at = (t: number) => hex(from.map((v, i) => Math.round(v + (to[i]! - v) * t)));
  if (ratio(at(1)) < minRatio) return at(1);
  // Every candidate is judged as the rounded colour it becomes; `enough` always reaches the ratio.
  let enough = 1;
  let notEnough = 0;
  for (let i = 0; i < 24; i++) {
    const mid = (enough + notEnough) / 2;
    if (ratio(at(mid)) >= minRatio) enough = mid;
    else notEnough = mid;
  }
  return at(enough);
}
