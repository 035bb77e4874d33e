// The console's line buffer: appends are batched and drawn at most every 50 ms, both lists capped at 2,000.
import type { ConsoleLine, DatedLine, NewConsoleLine } from './console_lines';

export const CONSOLE_CAP = 2000;
export const FLUSH_DELAY_MS = 50;

export interface BufferClock {
  now(): number;
  /** Runs `fn` once after `ms`. */
  schedule(fn: () => void, ms: number): void;
}

const browserClock: BufferClock = {
  now: () => Date.now(),
  schedule: (fn, ms) => void setTimeout(fn, ms),
};

/**
 * Holds the shown lines and the pending ones. Readers subscribe and get an immutable array that
 * changes identity only when the shown lines change (fit for useSyncExternalStore). Line ids are
 * unique and ascend from the top of the log to the bottom.
 */
export class ConsoleBuffer {
  private shown: readonly ConsoleLine[] = [];
  private pending: ConsoleLine[] = [];
  private flushScheduled = false;
  private nextId = 1;
  /** Lines put in front of the others get ids below every id shown, so ids ascend down the log. */
  private frontId = 0;
  private backlogServer: number | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly clock: BufferClock = browserClock) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): readonly ConsoleLine[] => this.shown;

  /** Appends a line dated now; it is shown with the next flush. */
  add(line: NewConsoleLine): void {
    this.pending.push({ ...line, id: this.nextId++, time: this.clock.now() });
    // The oldest pending lines go in one cut once twice the cap has piled up, not one by one: a
    // flood that outruns the flushes would otherwise shift 2,000 lines for every line it adds.
    // The flush keeps only the last 2,000 anyway, so what is shown is the same.
    if (this.pending.length >= 2 * CONSOLE_CAP) this.pending.splice(0, this.pending.length - CONSOLE_CAP);
    if (!this.flushScheduled) {
      this.flushScheduled = true;
      this.clock.schedule(() => this.flush(), FLUSH_DELAY_MS);
    }
  }

  /** Empties both lists (the "Clear console" button). */
  clear(): void {
    this.pending = [];
    this.setShown([]);
  }

  /**
   * Loads the console history of a server after a connect. A second load for the same server keeps
   * what is on screen; a load for another server empties the lists before the answer arrives.
   */
  async loadBacklog(server: number, fetchBacklog: () => Promise<unknown>, toLines: (answer: unknown, before: number) => DatedLine[]): Promise<void> {
    if (server === this.backlogServer) return;
    this.backlogServer = server;
    this.clear();
    const before = this.clock.now();
    let answer: unknown;
    try {
      answer = await fetchBacklog();
    } catch {
      return;
    }
    if (this.backlogServer !== server) return;
    const dated = toLines(answer, before);
    const first = this.frontId - dated.length;
    this.frontId = first;
    const lines = dated.map((line, i) => ({ ...line, id: first + i }));
    if (lines.length > 0) this.setShown(capped([...lines, ...this.shown]));
  }

  private flush(): void {
    this.flushScheduled = false;
    if (this.pending.length === 0) return;
    const moved = this.pending;
    this.pending = [];
    this.setShown(capped(this.shown.concat(moved)));
  }

  private setShown(lines: readonly ConsoleLine[]): void {
    if (lines.length === 0 && this.shown.length === 0) return;
    this.shown = lines;
    for (const listener of this.listeners) listener();
  }
}

const capped = (lines: readonly ConsoleLine[]) => (lines.length > CONSOLE_CAP ? lines.slice(-CONSOLE_CAP) : lines);
