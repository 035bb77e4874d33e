// The views' repeating reads: when they run, and which answers reach the view.
import { describe, expect, it } from 'vitest';
import { manualTimers } from '../test/manual_timers';
import { Poll, type PollResult } from './poll';

/** A poll whose reads wait until the test settles them, and the answers it delivered. */
function setup() {
  const timers = manualTimers();
  const reads: { arg: string; resolve(v: string): void; reject(e: unknown): void }[] = [];
  const delivered: string[] = [];
  const poll = new Poll<string, string>(
    timers,
    60_000,
    (arg) =>
      new Promise<string>((resolve, reject) => {
        reads.push({ arg, resolve, reject });
      }),
    (result: PollResult<string>, arg) => delivered.push(result.ok ? `${arg}:${result.value}` : `${arg}:error ${String(result.error)}`),
  );
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { timers, reads, delivered, poll, flush };
}

describe('poll', () => {
  it('reads at once and then every minute while running, and not after stopping', async () => {
    const { timers, reads, poll, flush } = setup();
    poll.set('7d', '7d');
    expect(reads.map((r) => r.arg)).toEqual(['7d']);
    reads[0]!.resolve('answered');
    await flush();
    timers.advance(59_999);
    expect(reads).toHaveLength(1);
    timers.advance(1);
    expect(reads).toHaveLength(2);
    poll.set('7d', '7d'); // the same key again changes nothing
    expect(reads).toHaveLength(2);
    poll.set(null, '');
    timers.advance(180_000);
    expect(reads).toHaveLength(2);
    expect(timers.pending()).toBe(0);
  });

  it('starts over with a new key and drops what the old one still had in flight', async () => {
    const { reads, delivered, poll, flush } = setup();
    poll.set('24h', '24h');
    poll.set('30d', '30d');
    reads[1]!.resolve('new');
    reads[0]!.resolve('old');
    await flush();
    expect(delivered).toEqual(['30d:new']);
  });

  it('drops an answer that arrives after it stopped (page or window hidden)', async () => {
    const { reads, delivered, poll, flush } = setup();
    poll.set('7d', '7d');
    poll.stop();
    reads[0]!.resolve('late');
    await flush();
    expect(delivered).toEqual([]);
  });

  it('reads again on refresh, right after the answer while a read is unanswered; the rate stays', async () => {
    const { timers, reads, delivered, poll, flush } = setup();
    poll.refresh(); // not running: nothing
    expect(reads).toHaveLength(0);
    poll.set('7d', '7d');
    reads[0]!.resolve('first');
    await flush();
    timers.advance(30_000);
    poll.refresh(); // nothing unanswered: at once
    expect(reads).toHaveLength(2);
    poll.refresh(); // the read is unanswered: after its answer, and once however often asked
    poll.refresh();
    expect(reads).toHaveLength(2);
    reads[1]!.resolve('before the change');
    await flush();
    expect(reads).toHaveLength(3);
    reads[2]!.resolve('after the change');
    await flush();
    expect(delivered).toEqual(['7d:first', '7d:before the change', '7d:after the change']);
    timers.advance(30_000);
    expect(reads).toHaveLength(4); // the rate did not change
  });

  it('starts no read while the last one is unanswered; the first turn after the answer reads', async () => {
    const { timers, reads, delivered, poll, flush } = setup();
    poll.set('7d', '7d');
    timers.advance(180_000); // three turns, all while the first read is unanswered
    expect(reads).toHaveLength(1);
    reads[0]!.resolve('slow');
    await flush();
    expect(reads).toHaveLength(1); // not at the answer itself: at the rate
    timers.advance(59_999);
    expect(reads).toHaveLength(1);
    timers.advance(1);
    expect(reads).toHaveLength(2);
    reads[1]!.reject('failed');
    await flush();
    timers.advance(60_000); // a failure is an answer too
    expect(reads).toHaveLength(3);
    expect(delivered).toEqual(['7d:slow', '7d:error failed']);
  });

  it('takes an unanswered read of the same key as the first read when it starts again', async () => {
    const { reads, delivered, poll, flush } = setup();
    // Stopped and started again (the page hidden and shown) before the answer came.
    poll.set('7d', '7d');
    poll.stop();
    poll.set('7d', '7d');
    expect(reads).toHaveLength(1);
    reads[0]!.resolve('asked before the stop');
    await flush();
    // Away to another key and back while the first key's read is unanswered.
    poll.set('24h', '24h');
    poll.set('30d', '30d');
    poll.set('24h', '24h');
    expect(reads.map((r) => r.arg)).toEqual(['7d', '24h', '30d']);
    reads[2]!.resolve('left');
    reads[1]!.resolve('taken');
    await flush();
    expect(delivered).toEqual(['7d:asked before the stop', '24h:taken']);
  });

  it('delivers failures, also of a loader that throws at once', async () => {
    const { reads, delivered, poll, flush } = setup();
    poll.set('a', 'a');
    reads[0]!.reject('Unknown history range: a');
    await flush();
    const throwing = new Poll<string, string>(
      manualTimers(),
      1000,
      () => {
        throw new Error('broken');
      },
      (r) => delivered.push(r.ok ? 'ok' : `thrown ${(r.error as Error).message}`),
    );
    throwing.set('x', 'x');
    await flush();
    expect(delivered).toEqual(['a:error Unknown history range: a', 'thrown broken']);
  });
});
