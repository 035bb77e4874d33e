// The desktop state as the program sends it, and the Settings texts it decides.
import { describe, expect, it } from 'vitest';
import { keepAwakeLine, parseDesktopState, trayDetails, type DesktopState } from './desktop_state';

const state = (patch: Partial<DesktopState> = {}): DesktopState => ({ tray: true, keepAwake: 'off', keepAwakeError: null, ...patch });
const NO_BUS = 'no system bus (No such file or directory)';

describe('parseDesktopState', () => {
  it.each([
    ['a whole state', { tray: false, keepAwake: 'failed', keepAwakeError: NO_BUS }, state({ tray: false, keepAwake: 'failed', keepAwakeError: NO_BUS })],
    ['a held request, no error', { tray: true, keepAwake: 'held', keepAwakeError: null }, state({ keepAwake: 'held' })],
    ['an error that is not text', { tray: true, keepAwake: 'failed', keepAwakeError: 5 }, state({ keepAwake: 'failed' })],
    ['null', null, null],
    ['no tray member', { keepAwake: 'off' }, null],
    ['an unknown keep-awake state', { tray: true, keepAwake: 'maybe' }, null],
  ])('%s', (_, value, want) => {
    expect(parseDesktopState(value)).toEqual(want);
  });
});

describe('keepAwakeLine', () => {
  it.each([
    ['option off', false, true, state({ keepAwake: 'held' }), null],
    ['not connected', true, false, state(), { text: 'Will keep this PC awake once you connect.', failed: false }],
    ['connected and held', true, true, state({ keepAwake: 'held' }), { text: 'Keeping this PC awake now.', failed: false }],
    [
      'connected and refused: says why',
      true,
      true,
      state({ keepAwake: 'failed', keepAwakeError: NO_BUS }),
      { text: `Could not keep this PC awake: ${NO_BUS}.`, failed: true },
    ],
    [
      'a cause that ends its own sentence',
      true,
      true,
      state({ keepAwake: 'failed', keepAwakeError: 'Access denied.' }),
      { text: 'Could not keep this PC awake: Access denied.', failed: true },
    ],
    [
      'refused without a cause',
      true,
      true,
      state({ keepAwake: 'failed', keepAwakeError: ' ' }),
      { text: 'Could not keep this PC awake: the system gave no reason.', failed: true },
    ],
    ['connected, not answered yet', true, true, state({ keepAwake: 'waiting' }), { text: 'Asking the system to keep this PC awake…', failed: false }],
    ['connected, the program not told yet', true, true, state(), { text: 'Asking the system to keep this PC awake…', failed: false }],
    ['connected, nothing said of the desktop', true, true, null, null],
  ])('%s', (_, keepAwake, connected, desktop, want) => {
    expect(keepAwakeLine({ keepAwake }, connected, desktop)).toEqual(want);
  });
});

describe('trayDetails', () => {
  it('points at the tray icon only when there is a tray', () => {
    const withTray = trayDetails(state());
    expect(withTray.closeToTray).toContain("Quit from the tray icon's menu.");
    expect(withTray.minimizeToTray).toContain('Click the tray icon');
    expect(trayDetails(null)).toEqual(withTray);
    const without = trayDetails(state({ tray: false }));
    expect(without.closeToTray).not.toContain('tray');
    expect(without.minimizeToTray).not.toContain('tray');
  });
});
