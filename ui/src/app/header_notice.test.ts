// The header's notice: its time by kind and length, kept while pointed at or focused, dismissed.
import { describe, expect, it } from 'vitest';
import { manualTimers } from '../test/manual_timers';
import { HeaderNotice, noticeMs } from './header_notice';
import type { Notice } from './shell_state';

const WRONG_PASSWORD =
  'Could not connect to EU Main: The server refused the RCON password, so Brimvale stopped trying (Rust bans an address ' +
  'for 5 minutes after 5 wrong tries). Edit the server and enter the right password.';

function setup() {
  const timers = manualTimers();
  let shown: Notice | null = null;
  const notice = new HeaderNotice({ timers, get: () => shown, set: (n) => void (shown = n) });
  return { timers, notice, shown: () => shown };
}

describe('how long a notice stays', () => {
  it.each([
    { name: 'a result that worked', notice: { text: 'Kicked Bob.', error: false }, ms: 5000 },
    { name: 'a long result that worked', notice: { text: 'Gave 1,000 × Wood to ' + 'x'.repeat(5000), error: false }, ms: 5000 },
    { name: 'a short error', notice: { text: 'Could not kick Ann.', error: true }, ms: 10_000 },
    { name: 'a failed connect', notice: { text: 'Could not connect to A: connection refused.', error: true }, ms: 10_000 },
    { name: 'a wrong password, about as long as reading it takes', notice: { text: WRONG_PASSWORD, error: true }, ms: WRONG_PASSWORD.length * 60 },
    { name: 'an error of 64 KiB', notice: { text: 'x'.repeat(65_536), error: true }, ms: 30_000 },
  ])('$name: $ms ms', ({ notice, ms }) => {
    expect(noticeMs(notice)).toBe(ms);
  });
});

describe('the notice', () => {
  it('goes its time after it was last set', () => {
    const s = setup();
    s.notice.show({ text: 'Kicked Bob.', error: false });
    s.timers.advance(4000);
    s.notice.show({ text: 'Could not kick Ann.', error: true });
    s.timers.advance(9999);
    expect(s.shown()).toEqual({ text: 'Could not kick Ann.', error: true });
    s.timers.advance(1);
    expect(s.shown()).toBeNull();
    expect(s.timers.pending()).toBe(0);
  });

  it('stays while held, and goes its whole time after the hold ends', () => {
    const s = setup();
    s.notice.show({ text: WRONG_PASSWORD, error: true });
    s.timers.advance(5000);
    s.notice.hold(true);
    s.timers.advance(10 * 60_000);
    expect(s.shown()?.text).toBe(WRONG_PASSWORD);
    // A notice that replaces it while the pointer is still there stays too.
    s.notice.show({ text: 'Kicked Bob.', error: false });
    s.timers.advance(60_000);
    expect(s.shown()?.text).toBe('Kicked Bob.');
    s.notice.hold(false);
    s.timers.advance(4999);
    expect(s.shown()?.text).toBe('Kicked Bob.');
    s.timers.advance(1);
    expect(s.shown()).toBeNull();
  });

  it('goes at once when dismissed, and the next one goes in its time though no hold ended', () => {
    const s = setup();
    s.notice.show({ text: 'Could not kick Ann.', error: true });
    s.notice.hold(true);
    s.notice.dismiss();
    expect(s.shown()).toBeNull();
    expect(s.timers.pending()).toBe(0);
    // The element went with the pointer over it: no leave ever comes.
    s.notice.show({ text: 'Kicked Bob.', error: false });
    s.timers.advance(5000);
    expect(s.shown()).toBeNull();
  });

  it("takes a failed connect's notice away when a connect works, and leaves a later notice", () => {
    const s = setup();
    s.notice.connectResult('Could not connect to A: connection refused.');
    s.notice.hold(true);
    s.notice.connectResult(null);
    expect(s.shown()).toBeNull();
    s.notice.show({ text: 'Kicked Bob.', error: false });
    s.timers.advance(5000);
    expect(s.shown()).toBeNull();

    s.notice.connectResult('Could not connect to A: connection refused.');
    s.notice.show({ text: 'Kicked Bob.', error: false });
    s.notice.connectResult(null);
    expect(s.shown()?.text).toBe('Kicked Bob.');
  });
});
