// The game's item catalogue as the Give items page uses it: categories and their colours, the tab
// order, the ranked search and the tile initials.

/** One item of the catalogue. */
export interface CatalogueItem {
  /** The display name in the game. */
  name: string;
  /** The game's short name: what the give command takes. */
  shortname: string;
  category: string;
  /** Stack size in the game; a positive integer. */
  stack: number;
}

/** The game's item categories with the colour of their tiles. */
export const CATEGORY_COLORS: Readonly<Record<string, string>> = {
  Items: '#2f6fb7',
  Attire: '#8e5cd9',
  Food: '#3f9c5a',
  Weapon: '#58606b',
  Electrical: '#c9a227',
  Misc: '#607d8b',
  Fun: '#e84393',
  Construction: '#6f7f93',
  Component: '#4f8fb8',
  Tool: '#7a6a55',
  Resources: '#a0683a',
  Ammunition: '#8b5a2b',
  Traps: '#8b3a3a',
  Medical: '#c0463f',
};

export const CATEGORIES: readonly string[] = Object.keys(CATEGORY_COLORS);

const FALLBACK_COLOR = '#607d8b';

export function categoryColor(category: string): string {
  return Object.hasOwn(CATEGORY_COLORS, category) ? CATEGORY_COLORS[category]! : FALLBACK_COLOR;
}

/** Categories an administrator reaches for first; the rest follow alphabetically. */
const FIRST_CATEGORIES = ['Resources', 'Weapon', 'Ammunition', 'Tool', 'Medical', 'Construction', 'Component', 'Attire'];

/** A category tab: all items, the recent ones, or one category. */
export type CategoryTab = { kind: 'all' } | { kind: 'recent' } | { kind: 'category'; category: string };

export function tabKey(tab: CategoryTab): string {
  return tab.kind === 'category' ? `category:${tab.category}` : tab.kind;
}

/** "All", "Recent" when there are recent items, the usual categories, then the others A to Z. */
export function categoryTabs(items: readonly CatalogueItem[], hasRecent: boolean): CategoryTab[] {
  const present = new Set(items.map((i) => i.category));
  const first = FIRST_CATEGORIES.filter((c) => present.has(c));
  const rest = [...present].filter((c) => !FIRST_CATEGORIES.includes(c)).sort();
  return [
    { kind: 'all' },
    ...(hasRecent ? [{ kind: 'recent' } as const] : []),
    ...[...first, ...rest].map((category) => ({ kind: 'category', category }) as const),
  ];
}

export const SEARCH_LIMIT = 120;

/** Compares display names in the user's locale. */
export const nameCollator = new Intl.Collator();

/** Lower-cased texts of one item, worked out once per catalogue. */
interface Indexed {
  item: CatalogueItem;
  name: string;
  shortname: string;
  /** The short name's parts split at "." and white space. */
  parts: string[];
  /** The words of the name. */
  words: string[];
}

const indexes = new WeakMap<readonly CatalogueItem[], Indexed[]>();

function indexOf(items: readonly CatalogueItem[]): Indexed[] {
  let index = indexes.get(items);
  if (!index) {
    index = items.map((item) => {
      const name = item.name.toLowerCase();
      const shortname = item.shortname.toLowerCase();
      return { item, name, shortname, parts: shortname.split(/[.\s]+/u), words: name.split(/\s+/u) };
    });
    indexes.set(items, index);
  }
  return index;
}

/** The first rank that applies, or null when the item does not match at all. */
function score(e: Indexed, q: string): number | null {
  if (e.shortname === q || e.name === q) return 0;
  if (e.name.startsWith(q) || e.shortname.startsWith(q) || e.parts.includes(q)) return 1;
  if (e.words.some((w) => w.startsWith(q))) return 2;
  if (e.name.includes(q) || e.shortname.includes(q)) return 3;
  return null;
}

/**
 * Items of the pool (all, or one category) for a search text, best first, at most 120. Without a
 * search the pool is listed by name.
 */
export function searchCatalogue(items: readonly CatalogueItem[], search: string, category: string | null): CatalogueItem[] {
  const q = search.trim().toLowerCase();
  const pool = indexOf(items).filter((e) => category === null || e.item.category === category);
  if (q === '') {
    return pool
      .map((e) => e.item)
      .sort((a, b) => nameCollator.compare(a.name, b.name))
      .slice(0, SEARCH_LIMIT);
  }
  const hits: { e: Indexed; rank: number }[] = [];
  for (const e of pool) {
    const rank = score(e, q);
    if (rank !== null) hits.push({ e, rank });
  }
  hits.sort(
    (a, b) =>
      a.rank - b.rank ||
      a.e.item.shortname.length - b.e.item.shortname.length ||
      nameCollator.compare(a.e.item.name, b.e.item.name),
  );
  return hits.slice(0, SEARCH_LIMIT).map((h) => h.e.item);
}

/** The recent items in their order, narrowed by the search; no limit. */
export function searchRecent(recent: readonly CatalogueItem[], search: string): CatalogueItem[] {
  const q = search.trim().toLowerCase();
  return recent.filter((i) => i.name.toLowerCase().includes(q) || i.shortname.toLowerCase().includes(q));
}

/**
 * Two letters for a tile: the first letters of the first two words of the name (every character
 * that is not a letter or digit counting as a blank), or the name's first two characters.
 */
export function initials(name: string): string {
  const words = name.replace(/[^\p{L}\p{N}]/gu, ' ').trim().split(/\s+/u).filter((w) => w !== '');
  const letters = words.length >= 2 ? [first(words[0]!), first(words[1]!)] : Array.from(name).slice(0, 2);
  return letters.join('').toUpperCase();
}

const first = (word: string) => Array.from(word)[0] ?? '';

/** Items by short name, for the recent list and the chosen item. */
export function byShortname(items: readonly CatalogueItem[]): Map<string, CatalogueItem> {
  return new Map(items.map((i) => [i.shortname, i]));
}
