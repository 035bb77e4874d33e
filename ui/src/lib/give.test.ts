// The give form's amount, quick amounts, recent items, chosen player and texts.
import { describe, expect, it } from 'vitest';
import type { CatalogueItem } from './catalogue';
import { amountDigits, choosePlayer, giveButtonText, giveResultText, parseAmount, pushRecent, quickAmounts, readRecent, recentItems } from './give';

const wood: CatalogueItem = { name: 'Wood', shortname: 'wood', category: 'Resources', stack: 1000 };
const ann = { steamId: '76561199000000001', name: 'Ann' };
const bo = { steamId: '76561199000000002', name: 'Bo' };

describe('amount', () => {
  it.each([
    { text: '1', want: 1 },
    { text: '100000', want: 100_000 },
    { text: '0100', want: 100 },
    { text: '0', want: null },
    { text: '100001', want: null },
    { text: '', want: null },
    { text: '99999999999', want: null },
  ])('"$text" → $want', ({ text, want }) => {
    expect(parseAmount(text)).toBe(want);
  });

  it('keeps only digits as the user types', () => {
    expect(amountDigits('1a2')).toBe('12');
    expect(amountDigits('1,000 ')).toBe('1000');
    expect(amountDigits('-5')).toBe('5');
  });

  it.each([
    { stack: 1, want: [1, 100, 1000, 10_000] },
    { stack: 2147483647, want: [1, 100, 1000, 10_000] },
    { stack: 128, want: [1, 100, 128, 1000, 10_000] },
    { stack: 100_000, want: [1, 100, 1000, 10_000, 100_000] },
    { stack: 1000, want: [1, 100, 1000, 10_000] },
    { stack: null, want: [1, 100, 1000, 10_000] },
  ])('quick amounts for stack $stack', ({ stack, want }) => {
    expect(quickAmounts(stack)).toEqual(want);
  });
});

describe('recent items', () => {
  it('puts the given item first once and keeps eight', () => {
    const eight = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];
    expect(pushRecent(eight, 'c')).toEqual(['c', 'a', 'b', 'd', 'e', 'f', 'g', 'h']);
    expect(pushRecent(pushRecent([], 'wood'), 'wood')).toEqual(['wood']);
    expect(pushRecent(eight, 'z')).toEqual(['z', 'a', 'b', 'c', 'd', 'e', 'f', 'g']);
  });

  it('reads only texts from storage and skips names no longer in the catalogue', () => {
    expect(readRecent(['wood', 3, null, 'gone'])).toEqual(['wood', 'gone']);
    expect(readRecent('wood')).toEqual([]);
    expect(recentItems(['gone', 'wood'], new Map([['wood', wood]]))).toEqual([wood]);
  });
});

describe('chosen player', () => {
  it.each([
    { name: 'still online', current: bo.steamId, online: [ann, bo], want: bo.steamId },
    { name: 'left: first online', current: 'gone', online: [ann, bo], want: ann.steamId },
    { name: 'none yet: first online', current: null, online: [bo], want: bo.steamId },
    { name: 'nobody online: unchanged', current: ann.steamId, online: [], want: ann.steamId },
  ])('$name', ({ current, online, want }) => {
    expect(choosePlayer(current, online)).toBe(want);
  });
});

describe('texts', () => {
  it.each([
    { name: 'busy', opts: { busy: true, amount: 5, player: ann, item: wood }, want: 'Giving…' },
    { name: 'player and item', opts: { busy: false, amount: 10_000, player: ann, item: wood }, want: 'Give 10,000 to Ann' },
    { name: 'invalid amount', opts: { busy: false, amount: null, player: ann, item: wood }, want: 'Give  to Ann' },
    { name: 'no player', opts: { busy: false, amount: 5, player: null, item: wood }, want: 'Give item' },
    { name: 'no item', opts: { busy: false, amount: 5, player: ann, item: null }, want: 'Give item' },
  ])('button: $name', ({ opts, want }) => {
    expect(giveButtonText(opts)).toBe(want);
  });

  it('result', () => {
    expect(giveResultText(1000, wood, bo)).toBe('Gave 1,000 × Wood to Bo');
  });

  it('names a player whose name is only white space by the Steam ID', () => {
    const blank = { steamId: '76561199000000003', name: ' \u00a0\u3000 ' };
    expect(giveButtonText({ busy: false, amount: 1000, player: blank, item: wood })).toBe('Give 1,000 to 76561199000000003');
    expect(giveResultText(1000, wood, blank)).toBe('Gave 1,000 × Wood to 76561199000000003');
  });
});
