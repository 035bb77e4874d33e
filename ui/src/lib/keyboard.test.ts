// Keyboard shortcuts in desktop (Ctrl) and browser (Alt) mode.
import { describe, expect, it } from 'vitest';
import { shortcutFor, type KeyPress, type PageModifier } from './keyboard';

function press(key: string, mods: string, code = ''): KeyPress {
  return {
    key,
    code,
    ctrlKey: mods.includes('ctrl'),
    altKey: mods.includes('alt'),
    shiftKey: mods.includes('shift'),
    metaKey: mods.includes('meta'),
  };
}

describe('shortcuts', () => {
  const cases: { name: string; mode: PageModifier; p: KeyPress; want: ReturnType<typeof shortcutFor> }[] = [
    { name: 'Ctrl+3 opens Players', mode: 'Ctrl', p: press('3', 'ctrl'), want: { kind: 'page', page: 'players' } },
    { name: 'Ctrl+8 opens Settings', mode: 'Ctrl', p: press('8', 'ctrl'), want: { kind: 'page', page: 'settings' } },
    { name: 'Ctrl+Alt+3 does nothing', mode: 'Ctrl', p: press('3', 'ctrl alt'), want: null },
    { name: 'Shift+Ctrl+3 does nothing', mode: 'Ctrl', p: press('#', 'ctrl shift', 'Digit3'), want: null },
    { name: 'Alt+3 does nothing in desktop mode', mode: 'Ctrl', p: press('3', 'alt'), want: null },
    { name: 'Meta+Ctrl+3 does nothing', mode: 'Ctrl', p: press('3', 'ctrl meta'), want: null },
    { name: 'plain 3 does nothing', mode: 'Ctrl', p: press('3', ''), want: null },
    { name: 'Ctrl+9 does nothing', mode: 'Ctrl', p: press('9', 'ctrl'), want: null },
    { name: 'Alt+5 opens history in browser mode', mode: 'Alt', p: press('5', 'alt'), want: { kind: 'page', page: 'history' } },
    { name: 'Ctrl+5 does nothing in browser mode', mode: 'Alt', p: press('5', 'ctrl'), want: null },
    { name: 'digit read from the key position', mode: 'Alt', p: press('¡', 'alt', 'Digit1'), want: { kind: 'page', page: 'stats' } },
    { name: 'Ctrl+K toggles the palette', mode: 'Ctrl', p: press('k', 'ctrl'), want: { kind: 'palette' } },
    { name: 'Ctrl+K with caps lock', mode: 'Alt', p: press('K', 'ctrl'), want: { kind: 'palette' } },
    { name: 'Alt+K does nothing', mode: 'Alt', p: press('k', 'alt'), want: null },
  ];
  it.each(cases)('$name', ({ mode, p, want }) => {
    expect(shortcutFor(p, mode)).toEqual(want);
  });
});
