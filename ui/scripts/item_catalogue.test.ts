// The catalogue build: which rows are kept, left out or repaired, what stops the build, and the
// catalogue the real item definitions give.
import { describe, expect, it } from 'vitest';
import catalogue from 'virtual:item-catalogue';
import { CATEGORIES } from '../src/lib/catalogue';
import { buildCatalogue, repairDoubleEncoded } from './item_catalogue';

/** One valid row of every category, so that a table row is judged on its own. */
const filler = CATEGORIES.map((category, i) => ({ name: `Filler ${i}`, shortname: `filler.${i}`, category, stack: 1 }));
const build = (...rows: unknown[]) => buildCatalogue(JSON.stringify([...filler, ...rows]));
const row = (over: Record<string, unknown>) => ({ name: 'Wood', shortname: 'wood', category: 'Resources', stack: 1000, ...over });

describe('rows', () => {
  it.each([
    { name: 'plain row', input: row({}), want: { name: 'Wood', shortname: 'wood' } },
    { name: 'dots, dashes, underscores, digits', input: row({ shortname: 'ammo.rifle.hv-2_b' }), want: { shortname: 'ammo.rifle.hv-2_b' } },
    { name: '35 characters', input: row({ shortname: 'a'.repeat(35) }), want: { shortname: 'a'.repeat(35) } },
    { name: 'double-encoded name repaired', input: row({ name: 'RustigГ© Egg - Red', shortname: 'rustige_egg_a' }), want: { name: 'Rustigé Egg - Red' } },
    { name: 'largest stack', input: row({ shortname: 'water', stack: 2147483647 }), want: { stack: 2147483647 } },
    { name: 'space in short name', input: row({ shortname: '2module car' }), want: 'dropped' },
    { name: 'capital in short name', input: row({ shortname: 'Wood' }), want: 'dropped' },
    { name: 'empty short name', input: row({ shortname: '' }), want: 'dropped' },
    { name: '36 characters', input: row({ shortname: 'a'.repeat(36) }), want: 'dropped' },
    { name: 'semicolon in short name', input: row({ shortname: 'wood;quit' }), want: 'dropped' },
    { name: 'placeholder name', input: row({ name: '#50cal', shortname: '50cal.mounted' }), want: 'dropped' },
    { name: 'blank name', input: row({ name: '  ' }), want: 'dropped' },
  ])('$name', ({ input, want }) => {
    const { items, dropped } = build(input);
    const mine = items.slice(filler.length);
    if (want === 'dropped') {
      expect(mine).toEqual([]);
      expect(dropped.map((d) => d.row)).toEqual([JSON.stringify(input)]);
    } else {
      expect(mine).toEqual([{ ...input, ...(want as object) }]);
      expect(dropped).toEqual([]);
    }
  });

  it.each([
    { name: 'unknown category', rows: [row({ category: 'Vehicles' })], problem: 'unknown category "Vehicles"' },
    { name: 'repeated short name', rows: [row({}), row({ name: 'Wood 2' })], problem: 'short name "wood" appears more than once' },
    { name: 'zero stack', rows: [row({ stack: 0 })], problem: 'stack must be a whole number' },
    { name: 'fractional stack', rows: [row({ stack: 1.5 })], problem: 'stack must be a whole number' },
    { name: 'stack as text', rows: [row({ stack: '10' })], problem: 'stack must be a whole number' },
    { name: 'name missing', rows: [{ shortname: 'wood', category: 'Resources', stack: 1 }], problem: 'must be texts' },
    { name: 'extra key', rows: [row({ icon: 'x.png' })], problem: 'unexpected keys icon' },
    { name: 'not an object', rows: [['Wood', 'wood']], problem: 'not an object' },
  ])('fails the build: $name', ({ rows, problem }) => {
    expect(() => build(...rows)).toThrow(problem);
  });

  it('fails the build when a category has no item, or the file is not an array', () => {
    expect(() => buildCatalogue(JSON.stringify(filler.slice(1)))).toThrow(`no items in the categories ${CATEGORIES[0]}`);
    expect(() => buildCatalogue('{"items": []}')).toThrow('not a JSON array');
    expect(() => buildCatalogue('[{')).toThrow('not JSON');
  });

  it('names every problem at once', () => {
    const error = (() => {
      try {
        build(row({ category: 'Vehicles' }), row({ shortname: 'x', stack: -1 }));
      } catch (e) {
        return (e as Error).message;
      }
      return '';
    })();
    expect(error).toContain('unknown category');
    expect(error).toContain('stack must be');
  });
});

describe('double-encoded names', () => {
  it.each([
    { input: 'RustigГ© Egg', want: 'Rustigé Egg' },
    { input: 'Jalapeño', want: 'Jalapeño' },
    { input: 'Привет', want: 'Привет' },
    { input: 'Plain Wood', want: 'Plain Wood' },
    { input: 'вЂњQuotedвЂќ', want: '“Quoted”' },
  ])('$input', ({ input, want }) => {
    expect(repairDoubleEncoded(input)).toBe(want);
  });
});

describe('the built catalogue', () => {
  it('holds the telling rows, every category and no unusable row', () => {
    for (const want of [
      { name: 'Wood', shortname: 'wood', category: 'Resources', stack: 1000 },
      { name: 'Assault Rifle', shortname: 'rifle.ak', category: 'Weapon', stack: 1 },
      { name: '5.56 Rifle Ammo', shortname: 'ammo.rifle', category: 'Ammunition', stack: 128 },
      { name: 'Medical Syringe', shortname: 'syringe.medical', category: 'Medical', stack: 2 },
      { name: 'Water', shortname: 'water', category: 'Resources', stack: 2147483647 },
    ]) {
      expect(catalogue).toContainEqual(want);
    }
    expect(new Set(catalogue.map((i) => i.category))).toEqual(new Set(CATEGORIES));
    expect(catalogue.some((i) => i.shortname.includes(' ') || i.name.startsWith('#') || i.name.includes('Г'))).toBe(false);
    expect(catalogue.filter((i) => i.name.startsWith('Rustigé Egg')).length).toBe(7);
  });
});
