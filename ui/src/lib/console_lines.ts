// Console lines: turning server messages and history entries into lines, and filtering them.
import { drawnCut, DRAWN_RUNS, keptStart } from './drawn_text';
import { isBlankName } from './players';

export type LineKind = 'log' | 'warning' | 'error' | 'chat' | 'command' | 'reply' | 'system';

/** A line as views hand it to the console; id and time are given on append. */
export interface NewConsoleLine {
  kind: LineKind;
  text: string;
  /** Chat lines only. */
  user?: string;
  /** Chat lines only: the message's own colour, unchecked. */
  color?: string;
}

export interface ConsoleLine extends NewConsoleLine {
  /** Unique for the page load; ascends from the top of the log to the bottom. */
  id: number;
  /** Epoch ms of the line. */
  time: number;
}

/** A dated line from the console history, not yet numbered. */
export interface DatedLine extends NewConsoleLine {
  time: number;
}

const trimEnd = (text: string) => text.replace(/\s+$/u, '');

function field(obj: object, key: string): unknown {
  return (obj as Record<string, unknown>)[key];
}

const asText = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value));

/**
 * Who a chat line names: the user name, or the speaker's Steam ID when the name is missing or shows
 * nothing (as everywhere a player is named). Null when the message names nobody at all. The ID is
 * taken only as a text: a number of 17 digits has lost its last ones to JSON already.
 */
function chatUser(username: unknown, userId: unknown): string | null {
  const name = username == null ? null : asText(username);
  if (name !== null && !isBlankName(name)) return name;
  return typeof userId === 'string' && !isBlankName(userId) ? userId : name;
}

/** The line for one server message (`RconMessage`), or null when it carries no text. */
export function lineFromMessage(message: unknown): NewConsoleLine | null {
  if (typeof message !== 'object' || message === null) return null;
  const type = field(message, 'Type');
  const raw = asText(field(message, 'Message'));
  if (type === 'Chat') {
    let chat: unknown;
    try {
      chat = JSON.parse(raw);
    } catch {
      chat = undefined;
    }
    if (typeof chat === 'object' && chat !== null && !Array.isArray(chat)) {
      const line: NewConsoleLine = { kind: 'chat', text: asText(field(chat, 'Message')) };
      const user = chatUser(field(chat, 'Username'), field(chat, 'UserId'));
      const color = field(chat, 'Color');
      if (user !== null) line.user = user;
      if (typeof color === 'string') line.color = color;
      return line;
    }
  }
  const text = trimEnd(raw);
  if (text === '') return null;
  const kind: LineKind = type === 'Error' ? 'error' : type === 'Warning' ? 'warning' : type === 'Chat' ? 'chat' : 'log';
  return { kind, text };
}

/**
 * The note for an "rcon://skipped" event: lines lost on their way to the window because they came
 * faster than it could take them. Null when the payload carries no positive count.
 */
export function lineFromSkipped(payload: unknown): NewConsoleLine | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const count = field(payload, 'count');
  if (typeof count !== 'number' || !Number.isInteger(count) || count <= 0) return null;
  const text =
    count === 1
      ? '1 line was skipped because it arrived faster than it could be shown.'
      : `${count} lines were skipped because they arrived faster than they could be shown.`;
  return { kind: 'system', text };
}

const HISTORY_KINDS: readonly LineKind[] = ['command', 'reply', 'error'];

/** The lines of a `console_backlog` answer dated before `before`; later entries also arrive live. */
export function linesFromBacklog(entries: unknown, before: number): DatedLine[] {
  if (!Array.isArray(entries)) return [];
  const lines: DatedLine[] = [];
  for (const entry of entries as unknown[]) {
    if (typeof entry !== 'object' || entry === null) continue;
    const t = field(entry, 't');
    if (typeof t !== 'number' || !(t < before)) continue;
    const msg = field(entry, 'msg');
    if (msg !== undefined && msg !== null) {
      const line = lineFromMessage(msg);
      if (line) lines.push({ ...line, time: t });
      continue;
    }
    const kind = field(entry, 'kind');
    const text = field(entry, 'text');
    if (typeof text === 'string' && HISTORY_KINDS.includes(kind as LineKind)) {
      lines.push({ kind: kind as LineKind, text, time: t });
    }
  }
  return lines;
}

export type ConsoleFilter = 'all' | 'chat' | 'problems';

/** The lines that pass the segmented filter and the search text. */
export function filterLines(lines: readonly ConsoleLine[], filter: ConsoleFilter, search: string): readonly ConsoleLine[] {
  const needle = search.trim().toLowerCase();
  if (filter === 'all' && needle === '') return lines;
  return lines.filter((line) => {
    if (filter === 'chat' && line.kind !== 'chat') return false;
    if (filter === 'problems' && line.kind !== 'warning' && line.kind !== 'error') return false;
    return needle === '' || `${line.user ?? ''} ${line.text}`.toLowerCase().includes(needle);
  });
}

/** What the log draws of a line: its speaker and text, or their start where drawing all of them would hold the page up. */
export interface DrawnLine {
  user?: string;
  text: string;
  /** Some of the line is left undrawn; the log offers the whole of it. */
  cut: boolean;
}

const drawnLines = new WeakMap<Pick<NewConsoleLine, 'text' | 'user'>, DrawnLine>();

/**
 * The drawn part of `line`: the speaker's name first, then the text, within one text's share of
 * the page's time together. Kept per line, so the row and the log's height model cut it once.
 */
export function drawnLine(line: Pick<NewConsoleLine, 'text' | 'user'>): DrawnLine {
  let drawn = drawnLines.get(line);
  if (drawn !== undefined) return drawn;
  const user = line.user === undefined ? undefined : drawnCut(line.user);
  const text = drawnCut(line.text, DRAWN_RUNS - (user?.runs ?? 0));
  drawn = { text: keptStart(line.text, text), cut: text.end < line.text.length };
  if (line.user !== undefined && user !== undefined) {
    drawn.user = keptStart(line.user, user);
    drawn.cut ||= user.end < line.user.length;
  }
  drawnLines.set(line, drawn);
  return drawn;
}

/** The whole of a line as one text: a chat line's speaker, ": " and the words; any other its text. */
export function wholeLineText(line: Pick<NewConsoleLine, 'text' | 'user'>): string {
  return line.user === undefined ? line.text : `${line.user}: ${line.text}`;
}
