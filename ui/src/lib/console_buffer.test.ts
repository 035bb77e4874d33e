// The console buffer: 50 ms batches, the 2,000-line caps and the history load after a connect.
import { describe, expect, it } from 'vitest';
import { ConsoleBuffer, type BufferClock } from './console_buffer';
import { linesFromBacklog, type DatedLine } from './console_lines';

/** A clock whose scheduled work runs only when the test says so. */
function manualClock(start = 1000) {
  const queue: { at: number; fn: () => void }[] = [];
  const clock = {
    t: start,
    now: () => clock.t,
    schedule: (fn: () => void, ms: number) => void queue.push({ at: clock.t + ms, fn }),
    advance(ms: number) {
      clock.t += ms;
      for (const job of queue.splice(0).sort((a, b) => a.at - b.at)) {
        if (job.at <= clock.t) job.fn();
        else queue.push(job);
      }
    },
  };
  return clock satisfies BufferClock;
}

const texts = (buffer: ConsoleBuffer) => buffer.getSnapshot().map((l) => l.text);

describe('console buffer', () => {
  it('shows a burst in one redraw after 50 ms', () => {
    const clock = manualClock();
    const buffer = new ConsoleBuffer(clock);
    let redraws = 0;
    buffer.subscribe(() => redraws++);
    for (let i = 0; i < 500; i++) buffer.add({ kind: 'log', text: `l${i}` });
    clock.advance(49);
    expect(buffer.getSnapshot()).toHaveLength(0);
    clock.advance(1);
    expect(buffer.getSnapshot()).toHaveLength(500);
    expect(redraws).toBe(1);
  });

  // Floods larger than the cap before one flush, also past the points where pending lines are cut.
  it.each([2500, 3999, 4000, 4001, 9001])('keeps the last 2,000 of %i lines', (count) => {
    const clock = manualClock();
    const buffer = new ConsoleBuffer(clock);
    for (let i = 0; i < count; i++) buffer.add({ kind: 'log', text: `l${i}` });
    clock.advance(50);
    const shown = buffer.getSnapshot();
    expect(shown).toHaveLength(2000);
    expect(shown[0]?.text).toBe(`l${count - 2000}`);
    expect(shown.at(-1)?.text).toBe(`l${count - 1}`);
    expect(shown.every((l, i) => i === 0 || l.id === shown[i - 1]!.id + 1)).toBe(true);
  });

  it('caps the shown lines across several flushes and keeps ids increasing', () => {
    const clock = manualClock();
    const buffer = new ConsoleBuffer(clock);
    for (let round = 0; round < 3; round++) {
      for (let i = 0; i < 900; i++) buffer.add({ kind: 'log', text: `r${round}-${i}` });
      clock.advance(50);
    }
    const shown = buffer.getSnapshot();
    expect(shown).toHaveLength(2000);
    expect(shown.at(-1)?.text).toBe('r2-899');
    expect(shown.every((l, i) => i === 0 || l.id > shown[i - 1]!.id)).toBe(true);
  });

  it('clears both lists', () => {
    const clock = manualClock();
    const buffer = new ConsoleBuffer(clock);
    buffer.add({ kind: 'log', text: 'shown' });
    clock.advance(50);
    buffer.add({ kind: 'log', text: 'pending' });
    buffer.clear();
    clock.advance(50);
    expect(buffer.getSnapshot()).toEqual([]);
  });
});

describe('history load', () => {
  const backlog = (...entries: { t: number; text: string }[]) =>
    entries.map((e) => ({ t: e.t, kind: 'reply', text: e.text }));

  it('puts the history in front, drops the connecting line and keeps the connected line below', async () => {
    const clock = manualClock(5000);
    const buffer = new ConsoleBuffer(clock);
    buffer.add({ kind: 'system', text: 'Connecting to A at h:1…' });
    clock.advance(50);
    let answer!: (value: unknown) => void;
    const load = buffer.loadBacklog(1, () => new Promise((r) => (answer = r)), linesFromBacklog);
    buffer.add({ kind: 'system', text: 'Connected to A (Vanilla)' });
    clock.advance(50);
    answer(backlog({ t: 10, text: 'old' }, { t: 5050, text: 'same moment: comes live' }));
    await load;
    expect(texts(buffer)).toEqual(['old', 'Connected to A (Vanilla)']);
    expect(buffer.getSnapshot()[0]?.time).toBe(10);
    const ids = buffer.getSnapshot().map((l) => l.id);
    expect(ids[0]).toBeLessThan(ids[1]!);
  });

  it('keeps the lines when the same server is loaded again', async () => {
    const clock = manualClock();
    const buffer = new ConsoleBuffer(clock);
    await buffer.loadBacklog(1, async () => backlog({ t: 1, text: 'a' }), linesFromBacklog);
    const fetches: number[] = [];
    await buffer.loadBacklog(1, async () => (fetches.push(1), []), linesFromBacklog);
    expect(fetches).toEqual([]);
    expect(texts(buffer)).toEqual(['a']);
  });

  it('drops an answer that arrives after another server was loaded', async () => {
    const clock = manualClock();
    const buffer = new ConsoleBuffer(clock);
    let first!: (value: unknown) => void;
    const slow = buffer.loadBacklog(1, () => new Promise((r) => (first = r)), linesFromBacklog);
    await buffer.loadBacklog(2, async () => backlog({ t: 1, text: 'server 2' }), linesFromBacklog);
    first(backlog({ t: 1, text: 'server 1' }));
    await slow;
    expect(texts(buffer)).toEqual(['server 2']);
  });

  it('ends silently when the history cannot be read', async () => {
    const buffer = new ConsoleBuffer(manualClock());
    const toLines = (): DatedLine[] => {
      throw new Error('must not be called');
    };
    await expect(buffer.loadBacklog(3, () => Promise.reject('No server selected yet.'), toLines)).resolves.toBeUndefined();
  });
});
