// Where an outside text is cut for drawing: never inside a character, a letter with its marks or
// an emoji sequence, and only when its font runs would hold the page up.
import { describe, expect, it } from 'vitest';
import { DRAWN_RUNS, drawnCut, drawnPart, drawnPieces, drawnText } from './drawn_text';

// Bytes of UTF-8, as the program counts the 64 KiB it lets through.
const ofBytes = (unit: string, bytes: number) => unit.repeat(Math.ceil(bytes / new TextEncoder().encode(unit).length));
const KiB64 = 64 * 1024;

describe('texts drawn whole', () => {
  it.each([
    { name: 'nothing', text: '' },
    { name: '64 KiB of letters', text: 'x'.repeat(KiB64) },
    { name: 'letters, digits and signs of the Latin blocks', text: ofBytes('Grüße, 1234 ÿ Ł! ', KiB64) },
    { name: 'one script with blanks and digits', text: ofBytes('Привет как дела 42 ', KiB64) },
    { name: 'Chinese', text: ofBytes('中文字', KiB64) },
    { name: 'Hangul', text: ofBytes('안녕하세요 ', KiB64) },
    { name: 'emoji only', text: ofBytes('😀', KiB64) },
    { name: 'flags', text: ofBytes('🇩🇪🇯🇵', KiB64) },
    { name: 'ZWJ sequences of one block', text: ofBytes('👩‍👩‍👧‍👦', KiB64) },
    { name: 'letters with combining marks', text: ofBytes('e\u0301\u0302\u0303', KiB64) },
    { name: 'keycaps', text: ofBytes('1\ufe0f\u20e3', KiB64) },
    // Signs of no script go with the letters around them, whatever font draws them.
    { name: 'letters among signs of no script', text: ofBytes('a𝔸…→─☃', KiB64) },
  ])('$name', ({ text }) => {
    expect(drawnCut(text).end).toBe(text.length);
    expect(drawnPart(text)).toBe(text);
    expect(drawnText(text)).toBe(text);
  });
});

describe('texts drawn shorter', () => {
  // What each would cost drawn whole: a change of script or an emoji among letters every few
  // characters, each a run of its own.
  it.each([
    { name: 'a mix of letters, signs and emoji', unit: 'é€😀', runsPerUnit: 2 },
    { name: 'emoji between blanks', unit: '😀 ', runsPerUnit: 1 },
    { name: 'emoji between digits', unit: '😀1', runsPerUnit: 1 },
    { name: 'ZWJ sequences among letters', unit: 'a👩‍👩‍👧‍👦', runsPerUnit: 2 },
    { name: 'right-to-left among left-to-right', unit: 'אa', runsPerUnit: 2 },
    { name: 'Arabic and Latin words', unit: 'مرحبا hello ', runsPerUnit: 2 },
    { name: 'kana and kanji', unit: 'あ世', runsPerUnit: 2 },
    { name: 'many scripts', unit: 'aあ한ب😀ᚠไक', runsPerUnit: 8 },
    // Signs that name scripts of their own split a run of letters of another.
    { name: 'letters and the prolonged sound mark', unit: 'aー', runsPerUnit: 2 },
    { name: 'emoji among signs of no script', unit: '😀☃', runsPerUnit: 1 },
  ])('$name', ({ unit, runsPerUnit }) => {
    const text = ofBytes(unit, KiB64);
    const cut = drawnCut(text);
    expect(cut.runs).toBe(DRAWN_RUNS);
    // Whole units but for the last, which ends where its next run would start.
    const units = Math.floor(DRAWN_RUNS / runsPerUnit);
    expect(cut.end).toBeGreaterThanOrEqual(units * unit.length);
    expect(cut.end).toBeLessThan((units + 1) * unit.length);
    expect(drawnPart(text)).toBe(text.slice(0, cut.end));
    expect(drawnText(text)).toBe(`${text.slice(0, cut.end)} …`);
  });

  it('counts runs against the budget given', () => {
    // a, é and € are one run; the emoji another; then the letters start a new one.
    expect(drawnCut('aé€😀aé€😀', 1)).toEqual({ end: 3, runs: 1 });
    expect(drawnCut('a😀a😀a😀', 3)).toEqual({ end: 4, runs: 3 });
    expect(drawnCut('a😀a😀a😀', 6)).toEqual({ end: 9, runs: 6 });
    expect(drawnCut('😀😀😀 a', 1)).toEqual({ end: 7, runs: 1 });
    expect(drawnCut('abc', 0)).toEqual({ end: 0, runs: 0 });
  });
});

describe('a cut never splits what is drawn as one', () => {
  const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  const boundaries = (text: string) => new Set([...segmenter.segment(text)].map((s) => s.index).concat(text.length));
  it.each([
    // The cut falls where the next run would start: on a pair, inside a ZWJ sequence that starts
    // as text and goes on as emoji, on a letter with marks.
    { name: 'surrogate pairs', unit: 'a😀', budget: 4, want: 'a😀a😀' },
    { name: 'a rainbow flag', unit: 'a🏳️‍🌈', budget: 1, want: 'a' },
    { name: 'a heart on fire', unit: 'a❤️‍🔥', budget: 2, want: 'a❤️‍🔥' },
    { name: 'an emoji with its skin tone', unit: 'a👍🏽', budget: 3, want: 'a👍🏽a' },
    { name: 'a flag', unit: 'a🇯🇵', budget: 3, want: 'a🇯🇵a' },
    { name: 'a letter with its marks', unit: 'aб\u0301\u0302', budget: 3, want: 'aб\u0301\u0302a' },
  ])('$name', ({ unit, budget, want }) => {
    const text = unit.repeat(50);
    const drawn = drawnPart(text, budget);
    expect(drawn).toBe(want);
    expect(boundaries(text).has(drawn.length)).toBe(true);
  });

  it('cuts a pile of joined emoji between its code points rather than drawing nothing', () => {
    // One grapheme of 7,000 units in which every rainbow starts a run.
    const text = '🏳️‍🌈\u200d'.repeat(1000);
    const { end } = drawnCut(text, 20);
    expect(end).toBe(20 * 7 + 4);
    expect(text.codePointAt(end)).toBe(0x1f308);
  });

  it('never ends on half a pair or before a mark, whatever the budget', () => {
    const text = ofBytes('é€😀👩‍🚀b\u0301\u0323אa', 4096);
    for (let budget = 1; budget < 200; budget++) {
      const { end } = drawnCut(text, budget);
      const next = text.charCodeAt(end);
      expect(next >= 0xdc00 && next <= 0xdfff, `budget ${budget}`).toBe(false);
      expect(/^\p{M}/u.test(text.slice(end)), `budget ${budget}`).toBe(false);
      expect(boundaries(text).has(end), `budget ${budget}`).toBe(true);
    }
  });
});

describe('pieces of a text drawn in turn', () => {
  it.each([
    { name: 'letters only', text: 'x'.repeat(KiB64), pieces: 1 },
    { name: 'the mix without blanks', text: ofBytes('é€😀', KiB64), pieces: Math.ceil(ofBytes('é€😀', KiB64).length / (200 * 4)) },
    { name: 'lines of the mix', text: ofBytes(`${'é€😀'.repeat(30)}\n`, KiB64), pieces: null },
    { name: 'words of two scripts', text: ofBytes('hello あ世 ', KiB64), pieces: null },
  ])('$name: joined they are the text, each within the budget', ({ text, pieces }) => {
    const got = drawnPieces(text);
    expect(got.join('')).toBe(text);
    if (pieces !== null) expect(got.length).toBe(pieces);
    for (const piece of got) expect(drawnCut(piece).end).toBe(piece.length);
  });

  it('ends a piece after a line break or a blank in its second half', () => {
    const lines = drawnPieces(ofBytes(`${'é€😀'.repeat(30)}\n`, KiB64));
    expect(lines.slice(0, -1).every((p) => p.endsWith('\n'))).toBe(true);
    const words = drawnPieces(ofBytes('hello あ世 ', KiB64));
    expect(words.slice(0, -1).every((p) => p.endsWith(' '))).toBe(true);
  });

  it('moves on when a piece could hold nothing', () => {
    expect(drawnPieces('a🏳️‍🌈a🏳️‍🌈', 1).join('|')).toBe('a|🏳️‍🌈|a|🏳️‍🌈');
  });
});
