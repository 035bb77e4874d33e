// The give form's rules: the amount field, quick amounts, the recent items, the chosen player and
// the texts of the button and the result.
import type { CatalogueItem } from './catalogue';
import { playerLabel } from './players';

export const MAX_AMOUNT = 100_000;
export const MAX_RECENT = 8;

/** The amount field keeps only digits. */
export function amountDigits(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

/** The amount, or null unless the text is a whole number from 1 to 100,000. */
export function parseAmount(text: string): number | null {
  if (!/^[0-9]{1,7}$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= MAX_AMOUNT ? n : null;
}

/** 1, 100, 1,000, 10,000 and the item's stack (1 without an item), once each, up to 100,000, ascending. */
export function quickAmounts(stack: number | null): number[] {
  const values = new Set([1, 100, 1000, 10_000, stack ?? 1]);
  return [...values].filter((v) => v <= MAX_AMOUNT).sort((a, b) => a - b);
}

/** Stored recent short names: texts only, at most eight. */
export function readRecent(stored: unknown): string[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter((s): s is string => typeof s === 'string').slice(0, MAX_RECENT);
}

/** The recent list after giving an item: it comes first, an earlier copy goes. */
export function pushRecent(recent: readonly string[], shortname: string): string[] {
  return [shortname, ...recent.filter((s) => s !== shortname)].slice(0, MAX_RECENT);
}

/** The recent short names that are still in the catalogue, as items. */
export function recentItems(recent: readonly string[], items: ReadonlyMap<string, CatalogueItem>): CatalogueItem[] {
  return recent.flatMap((s) => {
    const item = items.get(s);
    return item ? [item] : [];
  });
}

export interface GivePlayer {
  steamId: string;
  name: string;
}

/**
 * The player the form keeps: the current choice while that player is online, else the first
 * online player; with nobody online the choice stays (the list is disabled then).
 */
export function choosePlayer(current: string | null, online: readonly GivePlayer[]): string | null {
  if (online.length === 0) return current;
  if (current !== null && online.some((p) => p.steamId === current)) return current;
  return online[0]!.steamId;
}

const numberFormat = new Intl.NumberFormat();

/** A whole number with the user's thousands separators. */
export function formatCount(n: number): string {
  return numberFormat.format(n);
}

/** The submit button's text. */
export function giveButtonText(opts: { busy: boolean; amount: number | null; player: GivePlayer | null; item: CatalogueItem | null }): string {
  if (opts.busy) return 'Giving…';
  if (opts.player && opts.item) return `Give ${opts.amount === null ? '' : formatCount(opts.amount)} to ${playerLabel(opts.player)}`;
  return 'Give item';
}

export function giveResultText(amount: number, item: CatalogueItem, player: GivePlayer): string {
  return `Gave ${formatCount(amount)} × ${item.name} to ${playerLabel(player)}`;
}
