// What the program says of the desktop it runs on, and the Settings texts that follow from it.
import type { Settings } from './types';

/** Whether the PC is kept awake: not asked for, asked and not yet answered, held, or refused. */
export type KeepAwake = 'off' | 'waiting' | 'held' | 'failed';

/** The payload of "desktop://state": sent after each `desktop_settings` and on every change. */
export interface DesktopState {
  /** A system tray can hold the window now. */
  tray: boolean;
  keepAwake: KeepAwake;
  /** Why the system refused to keep the PC awake, when it did. */
  keepAwakeError: string | null;
}

const KEEP_AWAKE: readonly KeepAwake[] = ['off', 'waiting', 'held', 'failed'];

/** The state from an event payload, or null when it is not one. */
export function parseDesktopState(value: unknown): DesktopState | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.tray !== 'boolean' || !KEEP_AWAKE.includes(v.keepAwake as KeepAwake)) return null;
  return {
    tray: v.tray,
    keepAwake: v.keepAwake as KeepAwake,
    keepAwakeError: typeof v.keepAwakeError === 'string' ? v.keepAwakeError : null,
  };
}

/** The power line under "Keep this PC awake while connected", or null while the option is off or nothing is known. */
export function keepAwakeLine(
  settings: Pick<Settings, 'keepAwake'>,
  connected: boolean,
  desktop: DesktopState | null,
): { text: string; failed: boolean } | null {
  if (!settings.keepAwake) return null;
  if (!connected) return { text: 'Will keep this PC awake once you connect.', failed: false };
  // Nothing said of the desktop yet (or ever, in a browser): no word rather than a guess.
  if (desktop === null) return null;
  if (desktop.keepAwake === 'held') return { text: 'Keeping this PC awake now.', failed: false };
  if (desktop.keepAwake === 'failed') {
    const why = (desktop.keepAwakeError ?? '').trim() || 'the system gave no reason';
    return { text: `Could not keep this PC awake: ${/[.!?]$/.test(why) ? why : `${why}.`}`, failed: true };
  }
  // Connected here, but the program has not answered for this connection yet.
  return { text: 'Asking the system to keep this PC awake…', failed: false };
}

/** Said under "System tray" when the desktop has none: the options then change nothing. */
export const NO_TRAY_TEXT =
  'No system tray was found on this desktop, so these options have no effect: closing the window quits Brimvale, and minimizing leaves it in the taskbar. They apply again once a tray appears.';

/** The detail lines of the two tray options; without a tray they point at no tray icon. */
export function trayDetails(desktop: DesktopState | null): { closeToTray: string; minimizeToTray: string } {
  const noTray = desktop !== null && !desktop.tray;
  return {
    closeToTray: noTray
      ? 'The connection, player tracking and stats recording keep running.'
      : "The connection, player tracking and stats recording keep running. Quit from the tray icon's menu.",
    minimizeToTray: noTray
      ? 'Minimizing hides the window from the taskbar.'
      : 'Minimizing hides the window from the taskbar. Click the tray icon to bring it back.',
  };
}
