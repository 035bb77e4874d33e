// Timers for tests: time moves only when the test advances it.

export interface ManualTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): number;
  clearInterval(handle: unknown): void;
  /** Moves time forward, running every timer that falls due on the way, in order. */
  advance(ms: number): void;
  /** Timers still waiting. */
  pending(): number;
}

export function manualTimers(start = 1_700_000_000_000): ManualTimers {
  let t = start;
  let nextId = 1;
  const jobs = new Map<number, { at: number; fn: () => void; every: number | null }>();
  const add = (fn: () => void, ms: number, every: number | null) => {
    const id = nextId++;
    jobs.set(id, { at: t + Math.max(0, ms), fn, every });
    return id;
  };
  return {
    now: () => t,
    setTimeout: (fn, ms) => add(fn, ms, null),
    clearTimeout: (h) => void jobs.delete(h as number),
    setInterval: (fn, ms) => add(fn, ms, Math.max(1, ms)),
    clearInterval: (h) => void jobs.delete(h as number),
    advance(ms) {
      const end = t + ms;
      for (;;) {
        let due: [number, { at: number; fn: () => void; every: number | null }] | null = null;
        for (const entry of jobs) if (entry[1].at <= end && (!due || entry[1].at < due[1].at)) due = entry;
        if (!due) break;
        const [id, job] = due;
        t = Math.max(t, job.at);
        if (job.every === null) jobs.delete(id);
        else job.at += job.every;
        job.fn();
      }
      t = end;
    },
    pending: () => jobs.size,
  };
}
