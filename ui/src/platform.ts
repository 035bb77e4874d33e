// Which host the page runs in: the desktop shell (bridge present) or an ordinary browser.

export type HostMode = 'desktop' | 'browser';

/** Desktop mode when the shell's bridge object is on the window, browser mode otherwise. */
export function detectHostMode(win: Pick<Window, 'brimvaleDesktop'>): HostMode {
  return win.brimvaleDesktop ? 'desktop' : 'browser';
}
