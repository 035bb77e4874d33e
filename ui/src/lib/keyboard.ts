// The window's keyboard shortcuts: the page modifier with a digit switches pages, Ctrl+K the palette.
import { PAGES, type PageId } from './pages';

export type PageModifier = 'Ctrl' | 'Alt';

/** The fields of a key press that decide a shortcut. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type Shortcut = { kind: 'page'; page: PageId } | { kind: 'palette' };

function digitOf(press: KeyPress): number | null {
  const fromKey = /^[1-8]$/.exec(press.key);
  if (fromKey) return Number(fromKey[0]);
  const fromCode = /^(?:Digit|Numpad)([1-8])$/.exec(press.code);
  return fromCode ? Number(fromCode[1]) : null;
}

/** The shortcut of a key press, or null. Shift or Meta, or Ctrl and Alt together (or neither), never count. */
export function shortcutFor(press: KeyPress, modifier: PageModifier): Shortcut | null {
  if (press.shiftKey || press.metaKey || press.ctrlKey === press.altKey) return null;
  const held: PageModifier = press.ctrlKey ? 'Ctrl' : 'Alt';
  if (held === 'Ctrl' && press.key.toLowerCase() === 'k') return { kind: 'palette' };
  if (held !== modifier) return null;
  const digit = digitOf(press);
  const page = PAGES.find((p) => p.digit === digit);
  return page ? { kind: 'page', page: page.id } : null;
}
