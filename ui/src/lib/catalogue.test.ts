// Catalogue search ranking, recent search, tabs, colours and tile initials.
import { describe, expect, it } from 'vitest';
import catalogue from 'virtual:item-catalogue';
import { categoryColor, categoryTabs, initials, searchCatalogue, searchRecent, tabKey, type CatalogueItem } from './catalogue';

const item = (name: string, shortname: string, category = 'Items'): CatalogueItem => ({ name, shortname, category, stack: 1 });

// One item per rank for the search "ak", plus one that does not match.
const fixture = [
  item('Snake Skin', 'snake.skin'), // 3: contains "ak"
  item('Oak Door', 'door.oak'), // 3: contains "ak", though no part or word starts with it
  item('Akimbo Pistols', 'pistol.twin'), // 1: name starts with "ak"
  item('Bake Tray', 'tray.bake'), // 3
  item('Assault Rifle', 'rifle.ak', 'Weapon'), // 1: part of the short name
  item('Rifle Akm', 'akm'), // 1: short name starts with "ak"
  item('Big Ak', 'bigak'), // 2: a word of the name starts with "ak"
  item('AK', 'xyz'), // 0: name equals
  item('Wood', 'wood', 'Resources'), // no match
];

describe('search', () => {
  it('ranks exact, prefix or short-name part, word prefix, then contained; ties by short name length, then name', () => {
    expect(searchCatalogue(fixture, '  AK ', null).map((i) => i.name)).toEqual([
      'AK',
      'Rifle Akm',
      'Assault Rifle',
      'Akimbo Pistols',
      'Big Ak',
      'Oak Door',
      'Bake Tray',
      'Snake Skin',
    ]);
  });

  it('lists the pool by name without a search, and narrows to a category', () => {
    expect(searchCatalogue(fixture, '', 'Resources').map((i) => i.name)).toEqual(['Wood']);
    const all = searchCatalogue(fixture, ' ', null).map((i) => i.name);
    expect(all.slice(0, 3)).toEqual(['AK', 'Akimbo Pistols', 'Assault Rifle']);
    expect(searchCatalogue(fixture, 'ak', 'Weapon').map((i) => i.name)).toEqual(['Assault Rifle']);
  });

  it('cuts at 120', () => {
    const many = Array.from({ length: 300 }, (_, i) => item(`Crate ${String(i).padStart(3, '0')}`, `crate.${i}`));
    expect(searchCatalogue(many, '', null)).toHaveLength(120);
    expect(searchCatalogue(many, 'crate', null)).toHaveLength(120);
  });

  it('in the real catalogue: "ak" finds the Assault Rifle among the first, "wood" the item wood first', () => {
    const ak = searchCatalogue(catalogue, 'ak', null).map((i) => i.shortname);
    const rifle = ak.indexOf('rifle.ak');
    expect(rifle).toBeGreaterThanOrEqual(0);
    expect(rifle).toBeLessThan(5);
    const containsOnly = searchCatalogue(catalogue, 'ak', null).filter((i) => !i.name.toLowerCase().startsWith('ak') && i.name.toLowerCase().includes('ak'));
    expect(ak.indexOf(containsOnly[0]!.shortname)).toBeGreaterThan(rifle);
    expect(searchCatalogue(catalogue, 'wood', null)[0]!.shortname).toBe('wood');
  });

  it('filters recent items by name or short name, keeping their order, without a limit', () => {
    const recent = [item('Wood', 'wood'), item('Assault Rifle', 'rifle.ak'), item('Stones', 'stones')];
    expect(searchRecent(recent, 'O').map((i) => i.shortname)).toEqual(['wood', 'stones']);
    expect(searchRecent(recent, 'rifle.').map((i) => i.shortname)).toEqual(['rifle.ak']);
    expect(searchRecent(recent, '')).toEqual(recent);
  });
});

describe('tabs and colours', () => {
  it('puts All, Recent, the usual categories, then the rest A to Z', () => {
    const items = ['Traps', 'Weapon', 'Fun', 'Resources', 'Medical', 'Electrical'].map((c, i) => item(`I${i}`, `i${i}`, c));
    const names = (hasRecent: boolean) => categoryTabs(items, hasRecent).map(tabKey);
    expect(names(true)).toEqual([
      'all',
      'recent',
      'category:Resources',
      'category:Weapon',
      'category:Medical',
      'category:Electrical',
      'category:Fun',
      'category:Traps',
    ]);
    expect(names(false)[1]).toBe('category:Resources');
  });

  it('gives every category of the real catalogue its own colour, and others the fallback', () => {
    const colours = new Set(catalogue.map((i) => categoryColor(i.category)));
    expect(colours.size).toBe(14);
    expect(categoryColor('Weapon')).toBe('#58606b');
    expect(categoryColor('Vehicles')).toBe('#607d8b');
    expect(categoryColor('toString')).toBe('#607d8b');
  });
});

describe('initials', () => {
  it.each([
    { name: 'Assault Rifle', want: 'AR' },
    { name: 'Wood', want: 'WO' },
    { name: '5.56 Rifle Ammo', want: '55' },
    { name: 'Bota-Bag', want: 'BB' },
    { name: 'C4', want: 'C4' },
    { name: 'Rustigé Egg - Red', want: 'RE' },
    { name: 'élan', want: 'ÉL' },
    { name: '🦀', want: '🦀' },
  ])('$name → $want', ({ name, want }) => {
    expect(initials(name)).toBe(want);
  });
});
