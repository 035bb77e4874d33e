// Builds the Give items page's catalogue from the game's exported item definitions. Rows that a
// give command cannot use are left out, display names stored double-encoded are repaired, and
// anything else unexpected stops the build with a list of what is wrong.
import { CATEGORIES, type CatalogueItem } from '../src/lib/catalogue.ts';

/** 1 to 35 characters: lower-case letters, digits, ".", "-" and "_". */
const SHORT_NAME = /^[a-z0-9._-]{1,35}$/;
const MAX_STACK = 2_147_483_647;

export function isCatalogueShortName(text: string): boolean {
  return SHORT_NAME.test(text);
}

/** Windows-1251 byte of each character above U+007F that the code page can encode. */
const CP1251_BYTES: ReadonlyMap<string, number> = (() => {
  const decoder = new TextDecoder('windows-1251');
  const map = new Map<string, number>();
  for (let byte = 0x80; byte <= 0xff; byte++) map.set(decoder.decode(Uint8Array.of(byte)), byte);
  return map;
})();

/**
 * A name whose UTF-8 bytes were once read as Windows-1251 and written out again ("RustigГ©"
 * for "Rustigé") back in its own form. A name that does not read as such (genuine accented or
 * Cyrillic text among them) comes back unchanged.
 */
export function repairDoubleEncoded(name: string): string {
  if (!/[^\x00-\x7f]/u.test(name)) return name;
  const bytes: number[] = [];
  for (const ch of name) {
    const code = ch.codePointAt(0)!;
    if (code < 0x80) {
      bytes.push(code);
      continue;
    }
    const byte = CP1251_BYTES.get(ch);
    if (byte === undefined) return name;
    bytes.push(byte);
  }
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(bytes));
  } catch {
    return name;
  }
}

export interface CatalogueBuild {
  items: CatalogueItem[];
  /** Rows left out on purpose, each with the reason. */
  dropped: { row: string; reason: string }[];
}

const describe = (row: unknown) => JSON.stringify(row);

/**
 * The catalogue from the text of the item definitions (a JSON array of {name, shortname,
 * category, stack}). Throws an error naming every problem when a row is malformed, a short name
 * repeats, a category is unknown, or one of the game's categories has no item at all.
 */
export function buildCatalogue(text: string): CatalogueBuild {
  let rows: unknown;
  try {
    rows = JSON.parse(text);
  } catch (error) {
    throw new Error(`Item catalogue: the item definitions are not JSON (${(error as Error).message}).`);
  }
  if (!Array.isArray(rows)) throw new Error('Item catalogue: the item definitions are not a JSON array.');

  const problems: string[] = [];
  const items: CatalogueItem[] = [];
  const dropped: CatalogueBuild['dropped'] = [];
  const seen = new Set<string>();
  const known = new Set(CATEGORIES);

  rows.forEach((row: unknown, index) => {
    const where = `row ${index + 1} ${describe(row)}`;
    if (typeof row !== 'object' || row === null || Array.isArray(row)) {
      problems.push(`${where}: not an object`);
      return;
    }
    const { name, shortname, category, stack } = row as Record<string, unknown>;
    const extra = Object.keys(row).filter((k) => !['name', 'shortname', 'category', 'stack'].includes(k));
    if (typeof name !== 'string' || typeof shortname !== 'string' || typeof category !== 'string') {
      problems.push(`${where}: name, shortname and category must be texts`);
      return;
    }
    if (extra.length > 0) problems.push(`${where}: unexpected keys ${extra.join(', ')}`);
    if (typeof stack !== 'number' || !Number.isInteger(stack) || stack < 1 || stack > MAX_STACK) {
      problems.push(`${where}: stack must be a whole number from 1 to ${MAX_STACK}`);
      return;
    }
    if (!known.has(category)) {
      problems.push(`${where}: unknown category "${category}"`);
      return;
    }
    if (!isCatalogueShortName(shortname)) {
      dropped.push({ row: describe(row), reason: 'short name a give command cannot take' });
      return;
    }
    const display = repairDoubleEncoded(name).trim();
    if (display === '' || display.startsWith('#')) {
      dropped.push({ row: describe(row), reason: 'placeholder display name' });
      return;
    }
    if (seen.has(shortname)) {
      problems.push(`${where}: short name "${shortname}" appears more than once`);
      return;
    }
    seen.add(shortname);
    items.push({ name: display, shortname, category, stack });
  });

  const used = new Set(items.map((i) => i.category));
  const empty = CATEGORIES.filter((c) => !used.has(c));
  if (empty.length > 0) problems.push(`no items in the categories ${empty.join(', ')}`);
  if (problems.length > 0) throw new Error(`Item catalogue:\n  ${problems.join('\n  ')}`);
  return { items, dropped };
}
