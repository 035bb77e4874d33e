// The header's notice: how long each one stays, kept while the user points at it or has focus in
// it, dismissed on request, and the failed connect's notice that a connect which works takes away.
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
