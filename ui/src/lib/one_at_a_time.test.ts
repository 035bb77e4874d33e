// A repeated read that never runs beside itself.
import { describe, expect, it } from 'vitest';
import { OneAtATime } from './one_at_a_time';

/** Reads that wait until the test answers them (true) or fails them (false). */
function setup() {
  const reads: ((ok: boolean) => void)[] = [];
  const reader = new OneAtATime(
    () =>
      new Promise<void>((resolve, reject) => {
        reads.push((ok) => (ok ? resolve() : reject(new Error('failed'))));
      }),
  );
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { reads, reader, flush };
}

describe('one read at a time', () => {
  it("skips a timer's turn while a read is unanswered, also a failed one's, and reads at the next", async () => {
    const { reads, reader, flush } = setup();
    reader.tick();
    reader.tick();
    expect(reads).toHaveLength(1);
    expect(reader.busy).toBe(true);
    reads[0]!(false);
    await flush();
    expect(reads).toHaveLength(1); // nothing at the answer itself
    expect(reader.busy).toBe(false);
    reader.tick();
    expect(reads).toHaveLength(2);
  });

  it('makes the reads asked for meanwhile one read after the answer, and resolves them with it', async () => {
    const { reads, reader, flush } = setup();
    reader.tick();
    const done: string[] = [];
    void reader.now().then(() => done.push('first ask'));
    void reader.now().then(() => done.push('second ask'));
    reader.tick();
    expect(reads).toHaveLength(1);
    reads[0]!(true);
    await flush();
    expect(reads).toHaveLength(2);
    expect(done).toEqual([]);
    reader.tick(); // the asked-for read is unanswered
    expect(reads).toHaveLength(2);
    reads[1]!(true);
    await flush();
    expect(done).toEqual(['first ask', 'second ask']);
    void reader.now(); // nothing unanswered: at once
    expect(reads).toHaveLength(3);
  });
});
