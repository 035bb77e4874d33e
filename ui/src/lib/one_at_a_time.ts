// A repeated read that never runs beside itself: while one is unanswered, a timer's turn is
// skipped and a read that must happen waits for the answer. When answers take longer than the
// interval (a long list on a busy machine), reads would otherwise pile up, each bringing the
// program and the page another copy of the list to take in.

export class OneAtATime {
  /** The unanswered read, if any. */
  private running: Promise<void> | null = null;
  /** The read that follows the unanswered one, if one was asked for. */
  private queued: Promise<void> | null = null;

  /** `read` settles when its answer has been taken in; a failure counts as an answer. */
  constructor(private readonly read: () => Promise<void>) {}

  /** Whether a read is unanswered. */
  get busy(): boolean {
    return this.running !== null;
  }

  /** A timer's turn: a read now, or nothing while one is unanswered. */
  tick(): void {
    if (this.running === null) void this.start();
  }

  /**
   * A read that must see what changed (after an action, a save): now, or once the unanswered one
   * is answered; several asks meanwhile make one read. Resolves when that read has been taken in.
   */
  now(): Promise<void> {
    if (this.running === null) return this.start();
    // A read another caller started right after the answer serves this ask as well.
    this.queued ??= this.running.then(() => this.running ?? this.start());
    return this.queued;
  }

  private start(): Promise<void> {
    this.queued = null;
    let read: Promise<void>;
    try {
      read = this.read();
    } catch {
      read = Promise.resolve();
    }
    const run: Promise<void> = read
      .catch(() => undefined)
      .finally(() => {
        if (this.running === run) this.running = null;
      });
    this.running = run;
    return run;
  }
}
