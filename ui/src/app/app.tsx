// The application shell: rail, server sidebar and main area with the eight pages, all kept mounted.
import { useEffect, useState, type CSSProperties } from 'react';
import { ConsoleBuffer } from '../lib/console_buffer';
import { shortcutFor } from '../lib/keyboard';
import { NARROW_QUERY } from '../lib/layout';
import { storage } from '../lib/storage';
import { Sidebar } from '../sidebar/sidebar';
import { Pages } from '../views/pages';
import { PlayerActionDialog } from '../views/players/action_dialog';
import { CommandPalette } from './command_palette';
import { installErrorReporting, logErrorVia } from './error_reporting';
import { Header } from './header';
import { Rail } from './rail';
import { ResizeHandle } from './resize_handle';
import { Shell, type Timers } from './shell';
import { ShellContext, useShell, useShellController } from './shell_context';
import { isWindowHidden, type ShellState } from './shell_state';
import { applyThemeToDocument } from './theme_dom';
import type { Transport } from './transport';
import { TrayNotice } from './tray_notice';

const windowTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (h) => window.clearInterval(h as number),
};

const isNarrow = () => window.matchMedia(NARROW_QUERY).matches;

/** Browser mode reports script errors once the main view is first shown (desktop mode at load). */
let browserReportingInstalled = false;

export function App({ transport }: { transport: Transport }) {
  const [shell] = useState(
    () =>
      new Shell({
        transport,
        storage,
        console: new ConsoleBuffer(),
        timers: windowTimers,
        isNarrow,
        documentHidden: document.visibilityState === 'hidden',
        applyTheme: (theme) => applyThemeToDocument(document, theme),
      }),
  );
  useEffect(() => shell.start(), [shell]);

  useEffect(() => {
    if (transport.mode !== 'browser' || browserReportingInstalled) return;
    browserReportingInstalled = true;
    installErrorReporting(window, logErrorVia((c, a) => transport.call(c, a)));
  }, [transport]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const shortcut = shortcutFor(e, transport.pageModifier);
      if (!shortcut) return;
      // The web engine has its own uses for some of these (Ctrl+K, Alt+digit menus).
      e.preventDefault();
      if (shortcut.kind === 'page') shell.setPage(shortcut.page);
      else shell.setPaletteOpen(!shell.getState().paletteOpen);
    };
    const onVisibility = () => shell.setDocumentHidden(document.visibilityState === 'hidden');
    window.addEventListener('keydown', onKey);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [shell, transport]);

  return (
    <ShellContext.Provider value={shell}>
      <Layout modifier={transport.pageModifier} />
    </ShellContext.Provider>
  );
}

const selectCollapsed = (s: ShellState) => s.sidebarCollapsed;
const selectWidth = (s: ShellState) => s.sidebarWidth;
const selectHidden = (s: ShellState) => isWindowHidden(s);
const selectTrayNotice = (s: ShellState) => s.trayNoticeOpen;
const selectPalette = (s: ShellState) => s.paletteOpen;

function Layout({ modifier }: { modifier: 'Ctrl' | 'Alt' }) {
  const collapsed = useShell(selectCollapsed);
  const width = useShell(selectWidth);
  const hidden = useShell(selectHidden);
  const trayNotice = useShell(selectTrayNotice);
  const palette = useShell(selectPalette);
  const [resizing, setResizing] = useState(false);
  const shell = useShellController();
  const classes = ['app', collapsed ? 'sidebar-collapsed' : 'sidebar-open', hidden ? 'app-hidden' : '', resizing ? 'resizing' : '']
    .filter(Boolean)
    .join(' ');
  return (
    <div className={classes} style={{ '--sidebar-w': `${width}px` } as CSSProperties}>
      <Rail modifier={modifier} />
      {!collapsed && (
        <aside className="sidebar-column">
          <Sidebar />
          <ResizeHandle width={width} onWidth={(w) => shell.setSidebarWidth(w)} onDragging={setResizing} />
        </aside>
      )}
      {/* Focusable from script only: focus lands here when what had it goes (the notice's close button). */}
      <main className="main">
        <Header />
        <Pages />
      </main>
      {palette && <CommandPalette />}
      {trayNotice && <TrayNotice />}
      <PlayerActionDialog />
    </div>
  );
}
