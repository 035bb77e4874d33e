// The main area's header: sidebar toggle (when hidden), the page's icon and title, the notice, the pill.
import { memo } from 'react';
import { pageInfo } from '../lib/pages';
import { PAGE_ICONS, PanelIcon } from './icons';
import { useShell, useShellController } from './shell_context';
import type { ShellState } from './shell_state';
import { StatusPill } from './status_pill';

const selectPage = (s: ShellState) => s.page;
const selectConn = (s: ShellState) => s.conn;
const selectNotice = (s: ShellState) => s.notice;
const selectCollapsed = (s: ShellState) => s.sidebarCollapsed;

export const Header = memo(function Header() {
  const shell = useShellController();
  const page = pageInfo(useShell(selectPage));
  const conn = useShell(selectConn);
  const notice = useShell(selectNotice);
  const collapsed = useShell(selectCollapsed);
  const Icon = PAGE_ICONS[page.id];
  return (
    <header className="main-header">
      {collapsed && (
        <button
          type="button"
          className="icon-button"
          aria-label="Show server list"
          title="Show server list"
          data-testid="sidebar-show"
          onClick={() => shell.setSidebarCollapsed(false)}
        >
          <PanelIcon />
        </button>
      )}
      <span className="main-header-icon">
        <Icon />
      </span>
      <h1 className="main-title">{page.label}</h1>
      <div className="main-notice-slot">
        {notice && (
          <div className={`notice${notice.error ? ' notice-error' : ''}`} role={notice.error ? 'alert' : 'status'} data-testid="header-notice">
            {notice.text}
          </div>
        )}
      </div>
      <StatusPill state={conn} />
    </header>
  );
});
