// The header's notice: how long each one stays, kept while the user points at it or has focus in
// it, dismissed on request, and the failed connect's notice that a connect which works takes away.
// Also what holds one notice's element, and where focus goes when its close button takes it away.
import type { Timers } from './shell';
import type { Notice } from './shell_state';

/** A result that worked stays 5 s. */
export const NOTICE_MS = 5000;
/** An error stays at least 10 s: it often says what to do next, and the user has to find it first. */
export const ERROR_NOTICE_MS = 10_000;
/** A longer error stays about as long as reading it takes (some 1,000 characters a minute)... */
const ERROR_MS_PER_CHARACTER = 60;
/** ...but no longer than this: the console keeps every notice. */
export const ERROR_NOTICE_MAX_MS = 30_000;

/** How long `notice` stays after it was set, or after the pointer and focus left it. */
export function noticeMs(notice: Notice): number {
  if (!notice.error) return NOTICE_MS;
  const reading = notice.text.length * ERROR_MS_PER_CHARACTER;
  return Math.min(ERROR_NOTICE_MAX_MS, Math.max(ERROR_NOTICE_MS, reading));
}

export interface HeaderNoticeDeps {
  timers: Timers;
  /** The notice shown now. */
  get(): Notice | null;
  /** Shows `notice`, or none. */
  set(notice: Notice | null): void;
}

/** Runs on the page's thread; holds no state but its one timer and two flags. */
export class HeaderNotice {
  private timer: unknown = null;
  /** The pointer is over the notice or focus is in it. */
  private held = false;
  /** The failed connect's notice, while it is the one shown. */
  private connectFailure: Notice | null = null;

  constructor(private readonly deps: HeaderNoticeDeps) {}

  /** Shows `notice` in place of any other, for its time from now (from the end of a hold). */
  show(notice: Notice): void {
    this.deps.set(notice);
    this.schedule();
  }

  /**
   * A failed connect (its text) as an error notice, or (null) a connect that worked: the failure's
   * notice goes at once, when it is still the one shown; any later notice stays.
   */
  connectResult(text: string | null): void {
    if (text !== null) {
      this.connectFailure = { text, error: true };
      this.show(this.connectFailure);
      return;
    }
    const shown = this.connectFailure;
    this.connectFailure = null;
    if (shown !== null && this.deps.get() === shown) this.clear();
  }

  /**
   * Whether the pointer is over the notice or focus is in it. While so, it stays (a notice that
   * replaces it too); once neither is, it goes its whole time later.
   */
  hold(held: boolean): void {
    if (held === this.held) return;
    this.held = held;
    this.schedule();
  }

  /** The user closed the notice. */
  dismiss(): void {
    this.clear();
  }

  /** Stops the timer (the shell stops). */
  stop(): void {
    this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    this.stop();
    const notice = this.deps.get();
    if (notice === null || this.held) return;
    this.timer = this.deps.timers.setTimeout(() => this.clear(), noticeMs(notice));
  }

  // The notice's element goes with it, and with it the pointer and focus that held it.
  private clear(): void {
    this.stop();
    this.held = false;
    this.connectFailure = null;
    this.deps.set(null);
  }
}

/** A place in the window, in CSS pixels. */
export interface Point {
  x: number;
  y: number;
}

/** What the notice asks of an element that focus may go to (an element of the page). */
export interface FocusTarget {
  readonly isConnected: boolean;
  getClientRects(): { readonly length: number };
  closest(selectors: string): unknown;
  focus(options?: FocusOptions): void;
}

/**
 * What holds one notice's element: a pointer that moved onto it, or focus in it, however the focus
 * got there. A notice that comes up under a pointer at rest (the one that just pressed the button
 * whose result it tells) is not being read: that pointer holds it only once it moves. Also keeps
 * the element focus came from, for the close button to give it back.
 */
export class NoticeHold<T extends FocusTarget> {
  private pointer = false;
  private focus = false;
  /** Where the pointer rested when the element came up, until it moves. */
  private resting: Point | null;
  private from: T | null = null;

  /**
   * `restingAt`: where the pointer was last seen when the element came up (null when never);
   * `changed` hears each change of `held`.
   */
  constructor(
    restingAt: Point | null,
    private readonly changed: (held: boolean) => void,
  ) {
    this.resting = restingAt;
  }

  get held(): boolean {
    return this.pointer || this.focus;
  }

  /** The element focus had before it went into the notice, while focus may still go back to it. */
  get focusFrom(): T | null {
    return this.from;
  }

  /**
   * Another notice took this one's place (and may have grown under the pointer) while the pointer
   * was last seen at `restingAt`. A pointer that holds the element goes on holding it.
   */
  replaced(restingAt: Point | null): void {
    this.resting = restingAt;
  }

  /** The pointer entered the element or moved over it, and is now at `at`. */
  pointerAt(at: Point): void {
    const rest = this.resting;
    if (rest !== null && Math.abs(at.x - rest.x) < 1 && Math.abs(at.y - rest.y) < 1) return;
    this.resting = null;
    this.update(() => (this.pointer = true));
  }

  /** The pointer left the element. */
  pointerLeft(): void {
    this.resting = null;
    this.update(() => (this.pointer = false));
  }

  /**
   * Focus went into the element from `from` (null when from nothing or from inside it). An element
   * of a dialog is not kept: the dialog goes when it gives focus back, and its elements with it.
   */
  focusIn(from: T | null): void {
    if (from !== null && !from.closest('dialog')) this.from = from;
    this.update(() => (this.focus = true));
  }

  /** Focus left the element for one outside it. */
  focusOut(): void {
    this.update(() => (this.focus = false));
  }

  private update(change: () => void): void {
    const before = this.held;
    change();
    if (this.held !== before) this.changed(this.held);
  }
}

/**
 * Gives focus to the first of `targets` that is in the page, shown, outside dialogs and inert
 * parts, and takes it (`focused` says which element has focus). The close button of the notice
 * goes with the notice: without this the focus would fall to the document's body, where the
 * keyboard starts over from the top. Returns the one that took it, or null.
 */
export function giveFocusTo<T extends FocusTarget>(targets: readonly (T | null)[], focused: () => unknown): T | null {
  for (const target of targets) {
    if (target === null || !target.isConnected || target.getClientRects().length === 0) continue;
    if (target.closest('dialog, [inert]')) continue;
    target.focus({ preventScroll: true });
    if (focused() === target) return target;
  }
  return null;
}
