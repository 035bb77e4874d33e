// The main area's header: sidebar toggle (when hidden), the page's icon and title, the notice, the pill.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { drawnText } from '../lib/drawn_text';
import { pageInfo } from '../lib/pages';
import { giveFocusTo, NoticeHold, type Point } from './header_notice';
import { AlertIcon, CloseIcon, PAGE_ICONS, PanelIcon } from './icons';
import { useShell, useShellController } from './shell_context';
import type { Notice, ShellState } from './shell_state';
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
  // Where the pointer was last seen: a notice that comes up under it is not held by it until it moves.
  const pointer = useRef<Point | null>(null);
  useEffect(() => {
    const seen = (e: PointerEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
    };
    const options = { capture: true, passive: true };
    window.addEventListener('pointermove', seen, options);
    window.addEventListener('pointerdown', seen, options);
    return () => {
      window.removeEventListener('pointermove', seen, options);
      window.removeEventListener('pointerdown', seen, options);
    };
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
        {notice && <NoticeBox notice={notice} pointer={pointer} />}
      </div>
      <StatusPill state={conn} />
    </header>
  );
});

/**
 * Rests focus on the main area, which takes it only for this while: a main area that always took
 * focus would take it from every click on its blank parts, and the keyboard would then scroll
 * nothing below it.
 */
function focusMainArea(main: HTMLElement | null, focused: () => unknown): void {
  if (!main || main.hasAttribute('tabindex')) {
    giveFocusTo([main], focused);
    return;
  }
  main.setAttribute('tabindex', '-1');
  if (giveFocusTo([main], focused)) main.addEventListener('blur', () => main.removeAttribute('tabindex'), { once: true });
  else main.removeAttribute('tabindex');
}

/**
 * The notice: it stays while a pointer that moved onto it is over it or focus is in it, and its
 * button closes it. Its text keeps to a few lines; the whole text is in its tooltip and the console.
 */
function NoticeBox({ notice, pointer }: { notice: Notice; pointer: RefObject<Point | null> }) {
  const shell = useShellController();
  const boxRef = useRef<HTMLDivElement>(null);
  const textRef = useRef<HTMLSpanElement>(null);
  const [held, setHeld] = useState(false);
  const [hold] = useState(() => new NoticeHold<HTMLElement>(pointer.current, setHeld));
  const [cut, setCut] = useState(false);
  // A text whose scripts would hold the page up is drawn to where that starts (lib/drawn_text).
  const drawn = useMemo(() => drawnText(notice.text), [notice.text]);
  useEffect(() => shell.holdNotice(held), [shell, held]);
  // A notice that replaces the one shown comes up under the pointer as much as a first one does.
  const shown = useRef(notice);
  useLayoutEffect(() => {
    if (notice === shown.current) return;
    shown.current = notice;
    hold.replaced(pointer.current);
  }, [hold, notice, pointer]);
  // The page's own listeners, not React's: React drops events that come while it commits, and a
  // dialog that closes gives focus back just then.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return undefined;
    const at = (e: PointerEvent) => hold.pointerAt({ x: e.clientX, y: e.clientY });
    const left = () => hold.pointerLeft();
    const focusIn = (e: FocusEvent) => {
      const from = e.relatedTarget;
      hold.focusIn(from instanceof HTMLElement && !box.contains(from) ? from : null);
    };
    const focusOut = (e: FocusEvent) => {
      if (!box.contains(e.relatedTarget as Node | null)) hold.focusOut();
    };
    box.addEventListener('pointerenter', at);
    box.addEventListener('pointermove', at);
    box.addEventListener('pointerleave', left);
    box.addEventListener('focusin', focusIn);
    box.addEventListener('focusout', focusOut);
    return () => {
      box.removeEventListener('pointerenter', at);
      box.removeEventListener('pointermove', at);
      box.removeEventListener('pointerleave', left);
      box.removeEventListener('focusin', focusIn);
      box.removeEventListener('focusout', focusOut);
    };
  }, [hold]);
  // Whether the text is cut to its lines, so that the tooltip offers it whole.
  useLayoutEffect(() => {
    const text = textRef.current;
    if (!text) return undefined;
    const measure = () => setCut(text.scrollHeight > text.clientHeight + 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(text);
    return () => observer.disconnect();
  }, [notice]);
  const dismiss = () => {
    const box = boxRef.current;
    // Focus goes with the button: to where it came from, else to the main area.
    if (box?.contains(document.activeElement)) {
      const focused = () => document.activeElement;
      if (!giveFocusTo([hold.focusFrom], focused)) focusMainArea(box.closest('main'), focused);
    }
    shell.dismissNotice();
  };
  return (
    <div className="notice-place">
      <div
        ref={boxRef}
        className={`notice ${notice.error ? 'notice-error' : 'notice-success'}`}
        role={notice.error ? 'alert' : 'status'}
        data-testid="header-notice"
        data-held={held}
      >
        {notice.error && (
          <span className="notice-icon">
            <AlertIcon size={16} />
          </span>
        )}
        <span className="notice-text" ref={textRef} title={cut || drawn !== notice.text ? notice.text : undefined}>
          {drawn}
        </span>
        <button type="button" className="notice-close" aria-label="Dismiss" title="Dismiss" data-testid="header-notice-close" onClick={dismiss}>
          <CloseIcon size={14} />
        </button>
      </div>
    </div>
  );
}
