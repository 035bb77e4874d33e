// Colour checks for outside values, the luminance rule for avatar letters, and the avatar initials.
import { describe, expect, it } from 'vitest';
import { initials, relativeLuminance, safeColor, textColorOn } from './color';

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
