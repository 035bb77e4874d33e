// The main area's header: sidebar toggle (when hidden), the page's icon and title, the notice, the pill.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { pageInfo } from '../lib/pages';
import { AlertIcon, CloseIcon, PAGE_ICONS, PanelIcon } from './icons';
import { useShell, useShellController } from './shell_context';
import type { Notice, ShellState } from './shell_state';
import { StatusPill } from './status_pill';
import { Drawn } from './drawn';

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
  const titleRef = useRef<HTMLHeadingElement>(null);
  const slotRef = useRef<HTMLDivElement>(null);
  // A long notice may widen over the title, never past it: the slot carries the room from the
  // title's start to its own end, for the style sheet.
  useLayoutEffect(() => {
    const title = titleRef.current;
    const slot = slotRef.current;
    if (!title || !slot) return;
    const measure = () => {
      const room = slot.getBoundingClientRect().right - title.getBoundingClientRect().left;
      slot.style.setProperty('--notice-room', `${Math.max(0, Math.floor(room))}px`);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(slot);
    observer.observe(title);
    return () => observer.disconnect();
  }, []);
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
      <h1 className="main-title" ref={titleRef}>
        {page.label}
      </h1>
      <div className="main-notice-slot" ref={slotRef}>
        {notice && <NoticeBox notice={notice} />}
      </div>
      <StatusPill state={conn} />
    </header>
  );
});

/** The notice: it stays while the pointer is over it or focus is in it, and its button closes it. */
function NoticeBox({ notice }: { notice: Notice }) {
  const shell = useShellController();
  const [pointer, setPointer] = useState(false);
  const [focus, setFocus] = useState(false);
  const held = pointer || focus;
  useEffect(() => shell.holdNotice(held), [shell, held]);
  return (
    <div className="notice-place">
      <div
        className={`notice${notice.error ? ' notice-error' : ''}`}
        role={notice.error ? 'alert' : 'status'}
        data-testid="header-notice"
        data-held={held}
        onPointerEnter={() => setPointer(true)}
        onPointerLeave={() => setPointer(false)}
        onFocus={() => setFocus(true)}
        onBlur={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocus(false);
        }}
      >
        {notice.error && (
          <span className="notice-icon">
            <AlertIcon size={16} />
          </span>
        )}
        <span className="notice-text">
          <Drawn text={notice.text} />
        </span>
        <button type="button" className="notice-close" aria-label="Dismiss" title="Dismiss" data-testid="header-notice-close" onClick={() => shell.dismissNotice()}>
          <CloseIcon size={14} />
        </button>
      </div>
    </div>
  );
}
