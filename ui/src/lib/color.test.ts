// Colour checks for outside values, the luminance rule for avatar letters, and the avatar initials.
import { describe, expect, it } from 'vitest';
import { contrastRatio, initials, opaqueHex, parseRgb, readableColor, readableToward, relativeLuminance, safeColor, textColorOn } from './color';

describe('colours', () => {
  it.each([
    { name: 'short form', value: '#5af', ok: true },
    { name: 'long form', value: '#2F6FB7', ok: true },
    { name: 'with alpha', value: '#2f6fb780', ok: true },
    { name: 'named colour', value: 'red', ok: false },
    { name: 'style injection', value: '#fff;background:url(x)', ok: false },
    { name: 'function', value: 'rgb(1,2,3)', ok: false },
    { name: 'five digits', value: '#12345', ok: false },
    { name: 'not text', value: 42, ok: false },
  ])('safeColor: $name', ({ value, ok }) => {
    expect(safeColor(value)).toBe(ok ? value : null);
  });

  it('measures luminance from black to white', () => {
    expect(relativeLuminance('#000000')).toBe(0);
    expect(relativeLuminance('#ffffff')).toBeCloseTo(1, 6);
    expect(relativeLuminance('#fff')).toBeCloseTo(1, 6);
    expect(relativeLuminance('nope')).toBeNull();
  });

  it.each([
    { color: '#f5c344', want: '#111214' },
    { color: '#2f6fb7', want: '#ffffff' },
    { color: '#ffffff', want: '#111214' },
    { color: '#23a55a', want: '#ffffff' },
  ])('letters on $color are $want', ({ color, want }) => {
    expect(textColorOn(color)).toBe(want);
  });
});

describe('avatar initials', () => {
  it.each([
    { name: '[EU] Main 2x', want: 'EM' },
    { name: 'rustopia', want: 'RU' },
    { name: '!!! ###', want: '?' },
    { name: '', want: '?' },
    { name: 'x', want: 'X' },
    { name: 'über-server eins', want: 'ÜS' },
    { name: '  solo  ', want: 'SO' },
  ])('"$name" gives $want', ({ name, want }) => {
    expect(initials(name)).toBe(want);
  });
});

/** Hue in degrees of a colour that is not grey. */
function hue(color: string): number {
  const [r, g, b] = parseRgb(color)!.map((c) => c / 255) as [number, number, number];
  return ((Math.atan2(Math.sqrt(3) * (g - b), 2 * r - g - b) * 180) / Math.PI + 360) % 360;
}

describe('game colours on the console background', () => {
  const LIGHT = '#ebedef';
  const DARK = '#313338';
  it.each([
    { name: 'SERVER grey on light', color: '#eee', bg: LIGHT, change: 'darker' },
    { name: 'white name on light', color: '#ffffff', bg: LIGHT, change: 'darker' },
    { name: 'yellow name on light', color: '#ffff00', bg: LIGHT, change: 'darker' },
    { name: 'pale green name on light', color: '#aaffaa', bg: LIGHT, change: 'darker' },
    { name: 'navy name on dark', color: '#000080', bg: DARK, change: 'lighter' },
    { name: 'black name on dark', color: '#000', bg: DARK, change: 'lighter' },
    { name: 'on a mid-grey ground the nearer way wins', color: '#6a6a6a', bg: '#777777', change: 'darker' },
    { name: 'a light name on a dark ground that is too dim', color: '#5a5a5a', bg: DARK, change: 'lighter' },
    { name: 'readable already (dark)', color: '#5af', bg: DARK, change: 'none' },
    { name: 'readable already (light)', color: '#1f5aa6', bg: LIGHT, change: 'none' },
    { name: 'alpha kept when readable as it shows', color: '#00a8fccc', bg: DARK, change: 'none' },
  ])('$name', ({ color, bg, change }) => {
    const got = readableColor(color, bg)!;
    const ratio = contrastRatio(got, bg)!;
    if (change === 'none') {
      expect(got).toBe(color);
      return;
    }
    // Just enough: at least 3:1, and barely more than that.
    expect(ratio).toBeGreaterThanOrEqual(3);
    expect(ratio).toBeLessThan(3.1);
    const before = relativeLuminance(color)!;
    if (change === 'darker') expect(relativeLuminance(got)!).toBeLessThan(before);
    else expect(relativeLuminance(got)!).toBeGreaterThan(before);
    const [r, g, b] = parseRgb(color)!;
    if (r !== g || g !== b) expect(hue(got)).toBeCloseTo(hue(color), 0);
  });

  it('makes a see-through colour opaque when that is enough', () => {
    // Half see-through, this blue shows at about 2.3:1 on the dark ground; opaque, at 4.8:1.
    expect(readableColor('#00a8fc80', DARK)).toBe('#00a8fc');
    expect(readableColor('#0af8', DARK)).toBe('#00aaff');
  });

  it('leaves values that are not colours out', () => {
    expect(readableColor('red', LIGHT)).toBeNull();
    expect(readableColor('#eee', 'not a colour')).toBe('#eee');
  });
});

describe('line colours moved toward the text colour', () => {
  const CARD = '#232428';
  const TEXT = '#dbdee1';
  const LIGHT_CARD = '#ffffff';
  const LIGHT_TEXT = '#2e3338';

  it.each([
    { name: 'deep blue on a dark card', color: '#150280', card: CARD, text: TEXT },
    { name: 'black on a dark card', color: '#000', card: CARD, text: TEXT },
    { name: 'the card colour itself', color: CARD, card: CARD, text: TEXT },
    { name: 'see-through dark red, judged opaque', color: '#5a0a0a80', card: CARD, text: TEXT },
    { name: 'yellow on a light card', color: '#f5b82e', card: LIGHT_CARD, text: LIGHT_TEXT },
    { name: 'white on a light card', color: '#ffffff', card: LIGHT_CARD, text: LIGHT_TEXT },
  ])('$name: just far enough along the line to the text colour', ({ color, card, text }) => {
    expect(contrastRatio(opaqueHex(color)!, card)!).toBeLessThan(3);
    const got = readableToward(color, text, card)!;
    const ratio = contrastRatio(got, card)!;
    expect(ratio).toBeGreaterThanOrEqual(3);
    expect(ratio).toBeLessThan(3.1);
    // On the straight line from the colour to the text colour: one share of the way for every channel.
    const from = parseRgb(color)!;
    const to = parseRgb(text)!;
    const at = parseRgb(got)!;
    const widest = [0, 1, 2].reduce((a, b) => (Math.abs(to[b]! - from[b]!) > Math.abs(to[a]! - from[a]!) ? b : a));
    const share = (at[widest]! - from[widest]!) / (to[widest]! - from[widest]!);
    expect(share).toBeGreaterThan(0);
    expect(share).toBeLessThan(1);
    for (let i = 0; i < 3; i++) expect(Math.abs(at[i]! - (from[i]! + (to[i]! - from[i]!) * share))).toBeLessThanOrEqual(1.5);
  });

  it.each([
    { name: 'readable already', color: '#f5c344', text: TEXT, card: CARD, want: '#f5c344' },
    { name: 'readable, written in capitals with alpha', color: '#F5C344CC', text: TEXT, card: CARD, want: '#f5c344' },
    { name: 'short form', color: '#fc0', text: TEXT, card: CARD, want: '#ffcc00' },
    { name: 'a text colour too weak itself: all the way to it', color: '#000000', text: '#333333', card: CARD, want: '#333333' },
    { name: 'not a colour', color: 'navy', text: TEXT, card: CARD, want: null },
    { name: 'a ground that is not a colour', color: '#150280', text: TEXT, card: 'none', want: '#150280' },
    { name: 'a text colour that is not one', color: '#150280', text: 'none', card: CARD, want: '#150280' },
  ])('$name', ({ color, text, card, want }) => {
    expect(readableToward(color, text, card)).toBe(want);
  });
});
