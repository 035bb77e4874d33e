// A repeating read for a view: at once and then at a fixed rate while it has a key; answers that come
// back after the key changed or the poll stopped are dropped, and so is one overtaken by a later read.

export interface PollTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export type PollResult<T> = { ok: true; value: T } | { ok: false; error: unknown };

export class Poll<A, T> {
  private id: string | null = null;
  private arg: A | null = null;
  /** Numbers each key's run; an answer is delivered only while its run is the current one. */
  private run = 0;
  /** Numbers each read, and the newest read whose answer was delivered. */
  private reads = 0;
  private delivered = 0;
  private timer: unknown = null;

  constructor(
    private readonly timers: PollTimers,
    private readonly everyMs: number,
    private readonly load: (arg: A) => Promise<T>,
    private readonly deliver: (result: PollResult<T>, arg: A) => void,
  ) {}

  /**
   * Reads `arg` at once and then every `everyMs` (the poll's own rate unless given), when `id`
   * differs from the running key; null stops. The same id again changes nothing.
   */
  set(id: string | null, arg: A, everyMs = this.everyMs): void {
    if (id === this.id) return;
    this.stop();
    if (id === null) return;
    this.id = id;
    this.arg = arg;
    this.read();
    this.timer = this.timers.setInterval(() => this.read(), everyMs);
  }

  /** An extra read now (after the user changed something), when running; the rate stays. */
  refresh(): void {
    if (this.id !== null) this.read();
  }

  stop(): void {
    this.run++;
    this.id = null;
    this.arg = null;
    if (this.timer !== null) this.timers.clearInterval(this.timer);
    this.timer = null;
  }

  private read(): void {
    const run = this.run;
    const seq = ++this.reads;
    const arg = this.arg as A;
    const current = () => {
      if (run !== this.run || seq < this.delivered) return false;
      this.delivered = seq;
      return true;
    };
    let pending: Promise<T>;
    try {
      pending = this.load(arg);
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(
      (value) => {
        if (current()) this.deliver({ ok: true, value }, arg);
      },
      (error: unknown) => {
        if (current()) this.deliver({ ok: false, error }, arg);
      },
    );
  }
}
