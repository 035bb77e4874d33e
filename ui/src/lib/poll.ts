// A repeating read for a view: at once and then at a fixed rate while it has a key; answers that come
// back after the key changed or the poll stopped are dropped. A key is one question: its reads never
// run beside each other.

export interface PollTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export type PollResult<T> = { ok: true; value: T } | { ok: false; error: unknown };

export class Poll<A, T> {
  private id: string | null = null;
  private arg: A | null = null;
  private timer: unknown = null;
  /**
   * The keys whose read is unanswered, each with whether another read must follow its answer. A
   * turn of the rate while its read is unanswered is skipped: on a busy machine, reads of a long
   * answer would otherwise pile up.
   */
  private readonly unanswered = new Map<string, { again: boolean }>();

  constructor(
    private readonly timers: PollTimers,
    private readonly everyMs: number,
    private readonly load: (arg: A) => Promise<T>,
    private readonly deliver: (result: PollResult<T>, arg: A) => void,
  ) {}

  /**
   * Reads `arg` at once and then every `everyMs` (the poll's own rate unless given), when `id`
   * differs from the running key; null stops. The same id again changes nothing. A read of `id`
   * still unanswered from before (the poll stopped or left the key meanwhile) is taken as the
   * first: its answer is delivered, and no second read of the same key starts beside it.
   */
  set(id: string | null, arg: A, everyMs = this.everyMs): void {
    if (id === this.id) return;
    this.stop();
    if (id === null) return;
    this.id = id;
    this.arg = arg;
    if (!this.unanswered.has(id)) this.read();
    this.timer = this.timers.setInterval(() => this.tick(), everyMs);
  }

  /**
   * An extra read now (after the user changed something), when running; while the key's read is
   * unanswered, right after its answer instead. The rate stays.
   */
  refresh(): void {
    if (this.id === null) return;
    const waiting = this.unanswered.get(this.id);
    if (waiting) waiting.again = true;
    else this.read();
  }

  stop(): void {
    this.id = null;
    this.arg = null;
    if (this.timer !== null) this.timers.clearInterval(this.timer);
    this.timer = null;
  }

  private tick(): void {
    if (this.id !== null && !this.unanswered.has(this.id)) this.read();
  }

  private read(): void {
    const id = this.id as string;
    const arg = this.arg as A;
    const waiting = { again: false };
    this.unanswered.set(id, waiting);
    const answered = (result: PollResult<T>) => {
      this.unanswered.delete(id);
      if (id !== this.id) return;
      this.deliver(result, arg);
      if (waiting.again && id === this.id && !this.unanswered.has(id)) this.read();
    };
    let pending: Promise<T>;
    try {
      pending = this.load(arg);
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(
      (value) => answered({ ok: true, value }),
      (error: unknown) => answered({ ok: false, error }),
    );
  }
}
