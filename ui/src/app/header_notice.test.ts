// The header's notice: its time by kind and length, kept while pointed at or focused, dismissed;
// what holds its element, and where focus goes when its close button takes it away.
import { describe, expect, it } from 'vitest';
import { manualTimers } from '../test/manual_timers';
import { giveFocusTo, HeaderNotice, NoticeHold, noticeMs, type FocusTarget, type Point } from './header_notice';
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

/** An element as the notice sees it; `inside` lists the selectors of what holds it ("dialog"). */
class FakeElement implements FocusTarget {
  static focused: FakeElement | null = null;
  isConnected = true;
  shown = true;
  takesFocus = true;
  inside: string[] = [];
  constructor(readonly name: string, props: Partial<Pick<FakeElement, 'isConnected' | 'shown' | 'takesFocus' | 'inside'>> = {}) {
    Object.assign(this, props);
  }
  getClientRects() {
    return { length: this.shown ? 1 : 0 };
  }
  closest(selectors: string) {
    return selectors.split(',').some((s) => this.inside.includes(s.trim())) ? {} : null;
  }
  focus() {
    if (this.takesFocus) FakeElement.focused = this;
  }
}
const focusedName = (): string | null => FakeElement.focused?.name ?? null;

type Step = ['pointer', Point] | ['leave'] | ['focus', FakeElement | null] | ['blur'] | ['replaced', Point | null];

describe('what holds a notice', () => {
  const RESTING = { x: 900, y: 26 };
  const search = new FakeElement('search');
  const paletteInput = new FakeElement('palette input', { inside: ['dialog'] });

  it.each<{ name: string; resting: Point | null; steps: Step[]; held: boolean[] }>([
    { name: 'not the pointer it came up under, at rest', resting: RESTING, steps: [['pointer', RESTING]], held: [false] },
    { name: 'that pointer once it moves', resting: RESTING, steps: [['pointer', RESTING], ['pointer', { x: 903, y: 26 }]], held: [false, true] },
    { name: 'a pointer that comes onto it', resting: { x: 5, y: 5 }, steps: [['pointer', RESTING], ['leave']], held: [true, false] },
    { name: 'a pointer never seen before', resting: null, steps: [['pointer', RESTING]], held: [true] },
    {
      name: 'a pointer that left and came back to where it rested',
      resting: RESTING,
      steps: [['pointer', RESTING], ['leave'], ['pointer', RESTING]],
      held: [false, false, true],
    },
    {
      name: 'not the pointer a notice that replaced it came up under',
      resting: { x: 5, y: 5 },
      steps: [['replaced', RESTING], ['pointer', RESTING], ['pointer', { x: 903, y: 26 }]],
      held: [false, false, true],
    },
    {
      name: 'the pointer that held the notice it replaced',
      resting: null,
      steps: [['pointer', RESTING], ['replaced', RESTING], ['pointer', RESTING]],
      held: [true, true, true],
    },
    { name: 'focus, from anywhere or nowhere', resting: null, steps: [['focus', null], ['blur'], ['focus', search]], held: [true, false, true] },
    {
      name: 'either while the other has gone',
      resting: null,
      steps: [['pointer', RESTING], ['focus', search], ['leave'], ['pointer', RESTING], ['blur'], ['leave']],
      held: [true, true, true, true, true, false],
    },
  ])('$name', ({ resting, steps, held }) => {
    const changes: boolean[] = [];
    const hold = new NoticeHold<FakeElement>(resting, (h) => changes.push(h));
    const seen = steps.map(([kind, arg]) => {
      if (kind === 'pointer') hold.pointerAt(arg);
      else if (kind === 'leave') hold.pointerLeft();
      else if (kind === 'focus') hold.focusIn(arg);
      else if (kind === 'replaced') hold.replaced(arg);
      else hold.focusOut();
      return hold.held;
    });
    expect(seen).toEqual(held);
    // Only changes are told.
    expect(changes).toEqual(held.filter((h, i) => h !== (held[i - 1] ?? false)));
  });

  it('lets a notice that came up under the pointer go in its time, and keeps it once the pointer moves', () => {
    const s = setup();
    s.notice.show({ text: 'Kicked Bob: AFK', error: false });
    const hold = new NoticeHold<FakeElement>(RESTING, (h) => s.notice.hold(h));
    // The engine tells the element that the pointer is over it, without a move.
    hold.pointerAt(RESTING);
    s.timers.advance(5000);
    expect(s.shown()).toBeNull();

    s.notice.show({ text: 'Kicked Ann: AFK', error: false });
    hold.pointerAt({ x: 880, y: 30 });
    s.timers.advance(60_000);
    expect(s.shown()?.text).toBe('Kicked Ann: AFK');
  });

  it('keeps where focus came from, past a dialog that gave it back', () => {
    const hold = new NoticeHold<FakeElement>(null, () => {});
    expect(hold.focusFrom).toBeNull();
    hold.focusIn(search);
    hold.focusOut();
    hold.focusIn(paletteInput);
    expect(hold.focusFrom).toBe(search);
    // A later focus from nowhere (the page's body) leaves it too.
    hold.focusIn(null);
    expect(hold.focusFrom).toBe(search);
  });
});

describe('focus after the notice was closed', () => {
  const main = new FakeElement('main');
  it.each<{ name: string; from: FakeElement | null; want: string | null }>([
    { name: 'goes back where it came from', from: new FakeElement('search'), want: 'search' },
    { name: 'goes to the main area when it came from nowhere', from: null, want: 'main' },
    { name: 'goes to the main area when that element is gone', from: new FakeElement('row button', { isConnected: false }), want: 'main' },
    { name: 'goes to the main area when that element is hidden (another page)', from: new FakeElement('tab', { shown: false }), want: 'main' },
    { name: 'skips an element of a dialog', from: new FakeElement('palette input', { inside: ['dialog'] }), want: 'main' },
    { name: 'skips an element of an inert part', from: new FakeElement('server card', { inside: ['[inert]'] }), want: 'main' },
    { name: 'goes to the main area when that element refuses focus', from: new FakeElement('disabled button', { takesFocus: false }), want: 'main' },
  ])('$name', ({ from, want }) => {
    FakeElement.focused = null;
    const took = giveFocusTo([from, main], () => FakeElement.focused);
    expect(took?.name ?? null).toBe(want);
    expect(focusedName()).toBe(want);
  });

  it('reports none when nothing takes it', () => {
    FakeElement.focused = null;
    expect(giveFocusTo([null, new FakeElement('gone', { isConnected: false })], () => FakeElement.focused)).toBeNull();
  });
});
