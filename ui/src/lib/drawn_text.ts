// How much of a text from outside the program the page draws at once. The engine's cost of drawing
// a text is not its length but its font runs: every change of script, every emoji among letters
// sends the shaper back to the system's font fallback, and 64 KiB of "é€😀" repeated held the page
// for seconds while 64 KiB of letters costs nothing seen. A text is drawn up to where it would
// start one run too many; the rest stays one action away, where the view offers it.

/** Runs the drawn start of one text may start: measured, 100 to 200 ms of the page's time at worst. */
export const DRAWN_RUNS = 400;

/** A cut for drawing: the text's first `end` UTF-16 units are drawn, starting `runs` runs. */
export interface DrawnCut {
  end: number;
  runs: number;
}

// What a character does to the run it is in. Marks, joiners, variation selectors, tags and skin
// tones are drawn with the character before them. Signs that belong to no script (blanks, digits,
// punctuation, arrows, mathematical letters...) go with the run around them, except after an
// emoji, which the engine draws apart from text. Letters start a run where their script changes.
const CONTINUES = -1;
const NEUTRAL = -2;
const LATIN = -3;
const EMOJI = -4;
const NONE = -5;

const MARK = /^[\p{M}\u200c\u200d\ufe00-\ufe0f\u{e0020}-\u{e007f}\u{e0100}-\u{e01ef}\u{1f3fb}-\u{1f3ff}]$/u;
const EMOJI_PRESENTED = /^[\p{Emoji_Presentation}\u{1f1e6}-\u{1f1ff}]$/u;
// Only signs the engine takes as of no script: one that names scripts of its own (the ideographic
// full stop, the prolonged sound mark) splits a run of any other script.
const OF_NO_SCRIPT = /^\p{Script_Extensions=Common}$/u;
/** Every character of a text in one run whatever its length: nothing to count. */
const BEYOND_LATIN = /[^\u0000-\u017f]/u;

// Scripts whose letters lie in more than one block, or share a block with another script, each
// as one run: [first, last, run]. Letters of any other script are told apart by their block of 16
// code points, which at worst counts more runs than the engine makes and draws the text shorter.
const SCRIPTS: readonly (readonly [number, number, number])[] = [
  [0x0250, 0x02af, LATIN],
  [0x0370, 0x03ff, 1], // Greek
  [0x0400, 0x052f, 2], // Cyrillic
  [0x0530, 0x058f, 3], // Armenian
  [0x0590, 0x05ff, 4], // Hebrew
  [0x0600, 0x06ff, 5], // Arabic
  [0x0750, 0x077f, 5],
  [0x0870, 0x08ff, 5],
  [0x0900, 0x097f, 6], // Devanagari
  [0x0980, 0x09ff, 7], // Bengali
  [0x0e00, 0x0e7f, 8], // Thai
  [0x10a0, 0x10ff, 9], // Georgian
  [0x1100, 0x11ff, 10], // Hangul
  [0x1e00, 0x1eff, LATIN],
  [0x1f00, 0x1fff, 1],
  [0x2c60, 0x2c7f, LATIN],
  [0x2d00, 0x2d2f, 9],
  [0x2e80, 0x2fdf, 11], // Han
  [0x3040, 0x309f, 12], // Hiragana
  [0x30a0, 0x30ff, 13], // Katakana
  [0x3130, 0x318f, 10],
  [0x31f0, 0x31ff, 13],
  [0x3400, 0x4dbf, 11],
  [0x4e00, 0x9fff, 11],
  [0xa640, 0xa69f, 2],
  [0xa720, 0xa7ff, LATIN],
  [0xa960, 0xa97f, 10],
  [0xac00, 0xd7ff, 10],
  [0xf900, 0xfaff, 11],
  [0xfb50, 0xfdff, 5],
  [0xfe70, 0xfeff, 5],
  [0xff21, 0xff3a, LATIN],
  [0xff41, 0xff5a, LATIN],
  [0xff65, 0xff9f, 13],
  [0x20000, 0x3ffff, 11],
];
/** Blocks are numbered from here on, above the scripts' own numbers. */
const BLOCKS = 64;

/** The run that code point `cp` belongs to: one of the kinds above, or a script's. */
function classify(cp: number): number {
  if (cp < 0x80) return (cp >= 0x41 && cp <= 0x5a) || (cp >= 0x61 && cp <= 0x7a) ? LATIN : NEUTRAL;
  if (cp < 0xc0 || cp === 0xd7 || cp === 0xf7) return NEUTRAL;
  if (cp < 0x250) return LATIN;
  const char = String.fromCodePoint(cp);
  if (MARK.test(char)) return CONTINUES;
  if (EMOJI_PRESENTED.test(char)) return EMOJI;
  if (OF_NO_SCRIPT.test(char)) return NEUTRAL;
  for (const [first, last, run] of SCRIPTS) {
    if (cp < first) break;
    if (cp <= last) return run;
  }
  return BLOCKS + (cp >> 4);
}

// The runs of code points met so far: a long text of a few hundred distinct characters is read at
// the pace of a table look-up, not of three property tests a character. Kept by 0 for unknown.
const KNOWN = 0x20000;
const known = new Int16Array(KNOWN);
const FROM_KNOWN = 16;

function runOf(cp: number): number {
  if (cp >= KNOWN) return classify(cp);
  const seen = known[cp]!;
  if (seen !== 0) return seen - FROM_KNOWN;
  const run = classify(cp);
  known[cp] = run + FROM_KNOWN;
  return run;
}

/** A grapheme longer than this (a base with a pile of marks) may be cut inside, between its code points. */
const LONGEST_GRAPHEME = 32;

let graphemes: Intl.Segmenter | undefined;

/** `at` moved back to the start of the grapheme it falls in, unless that grapheme is a pile of marks. */
function graphemeStart(text: string, at: number): number {
  graphemes ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  const segment = graphemes.segment(text).containing(at);
  if (!segment || segment.index === at || at - segment.index > LONGEST_GRAPHEME) return at;
  return segment.index;
}

/**
 * The start of `text` to draw: all of it when it starts at most `budget` runs, else its longest
 * start of whole graphemes within that many (never half of a surrogate pair, never a letter
 * without its marks or an emoji sequence without its joined parts). Pure.
 */
export function drawnCut(text: string, budget: number = DRAWN_RUNS): DrawnCut {
  // Letters and signs of the Latin blocks only: one run at most, however long.
  if (budget >= 1 && !BEYOND_LATIN.test(text)) return { end: text.length, runs: text === '' ? 0 : 1 };
  let current = NONE;
  let runs = 0;
  for (let i = 0; i < text.length; ) {
    const cp = text.codePointAt(i)!;
    const run = runOf(cp);
    if (run === NEUTRAL) {
      if (current === EMOJI) current = NONE;
    } else if (run !== CONTINUES && run !== current) {
      if (runs === budget) return { end: graphemeStart(text, i), runs };
      runs++;
      current = run;
    }
    i += cp > 0xffff ? 2 : 1;
  }
  return { end: text.length, runs };
}

/** The start of `text` that `cut` keeps: `text` itself when the cut keeps all of it. */
export function keptStart(text: string, cut: DrawnCut): string {
  return cut.end === text.length ? text : text.slice(0, cut.end);
}

/** The start of `text` that is drawn: `text` itself when it is cheap to draw whole. */
export function drawnPart(text: string, budget: number = DRAWN_RUNS): string {
  return keptStart(text, drawnCut(text, budget));
}

/** `text` as a label draws it: whole, or its drawn start and " …" where it is cut. */
export function drawnText(text: string): string {
  const drawn = drawnPart(text);
  return drawn === text ? text : `${drawn} …`;
}

/** A cut piece should end at a line break or a blank when one lies in its last part this large. */
const TIDY_SHARE = 0.5;

/**
 * `text` in pieces that can each be drawn as a block of its own at the cost of one drawn start:
 * each piece within `budget` runs, ending after a line break, else after a blank, in its second
 * half when there is one there. Joined, the pieces are `text`. Pure.
 */
export function drawnPieces(text: string, budget: number = DRAWN_RUNS): string[] {
  const pieces: string[] = [];
  let rest = text;
  while (rest !== '') {
    let { end } = drawnCut(rest, budget);
    if (end < rest.length) {
      const from = Math.floor(end * TIDY_SHARE);
      const line = rest.lastIndexOf('\n', end - 1);
      if (line >= from) end = line + 1;
      else {
        const blank = Math.max(rest.lastIndexOf(' ', end - 1), rest.lastIndexOf('\t', end - 1));
        if (blank >= from) end = blank + 1;
      }
      // A piece always moves on, even when the first grapheme alone is over the budget.
      if (end === 0) end = Math.max(1, graphemeEnd(rest));
    }
    pieces.push(rest.slice(0, end));
    rest = rest.slice(end);
  }
  return pieces;
}

/** Where the first grapheme of `text` ends. */
function graphemeEnd(text: string): number {
  graphemes ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  const first = graphemes.segment(text).containing(0);
  return first ? first.segment.length : text.length;
}
