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
    const { timers, reads, poll } = setup();
    poll.set('7d', '7d');
    expect(reads.map((r) => r.arg)).toEqual(['7d']);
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

  it('reads again on refresh, and an overtaken answer does not replace a newer one', async () => {
    const { timers, reads, delivered, poll, flush } = setup();
    poll.refresh(); // not running: nothing
    expect(reads).toHaveLength(0);
    poll.set('7d', '7d');
    timers.advance(30_000);
    poll.refresh();
    expect(reads).toHaveLength(2);
    reads[1]!.resolve('after the switch');
    await flush();
    reads[0]!.resolve('before the switch');
    await flush();
    expect(delivered).toEqual(['7d:after the switch']);
    timers.advance(30_000);
    expect(reads).toHaveLength(3); // the rate did not change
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
