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
