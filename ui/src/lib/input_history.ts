// The console input's history of sent commands and how the arrow keys and Ctrl+R walk through it.

export const HISTORY_LIMIT = 200;

/** Reads the stored history: texts only, the last HISTORY_LIMIT; anything unreadable gives none. */
export function parseHistory(stored: unknown): string[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter((entry): entry is string => typeof entry === 'string').slice(-HISTORY_LIMIT);
}

/** The history after sending `command`: moved to the end (an equal earlier entry removed), cut to the limit. */
export function pushHistory(history: readonly string[], command: string): string[] {
  return [...history.filter((entry) => entry !== command), command].slice(-HISTORY_LIMIT);
}

/** An ongoing walk through the history. */
export interface Browse {
  /** Index of the entry shown in the input. */
  index: number;
  /** What the user had typed before the walk began; it comes back when the walk ends downwards. */
  typed: string;
  /** The reverse-search query, once Ctrl+R was pressed during this walk. */
  query: string | null;
}

export interface BrowseStep {
  browse: Browse | null;
  text: string;
}

/** Arrow up: the newest entry, or the one before the current (never below the oldest). */
export function browseUp(history: readonly string[], browse: Browse | null, typed: string): BrowseStep | null {
  if (history.length === 0) return null;
  const index = browse ? Math.max(0, browse.index - 1) : history.length - 1;
  return {
    browse: { index, typed: browse ? browse.typed : typed, query: browse?.query ?? null },
    text: history[index] ?? '',
  };
}

/** Arrow down: the next newer entry; past the newest the walk ends and the typed text returns. */
export function browseDown(history: readonly string[], browse: Browse | null): BrowseStep | null {
  if (!browse) return null;
  const index = browse.index + 1;
  if (index >= history.length) return { browse: null, text: browse.typed };
  return { browse: { ...browse, index }, text: history[index] ?? '' };
}

/**
 * Ctrl+R: the nearest older entry that contains the query (lower-case, query trimmed). The query is
 * the text in the input at the first press of a walk. Null when nothing matches: nothing changes.
 */
export function reverseSearch(history: readonly string[], browse: Browse | null, typed: string): BrowseStep | null {
  const query = browse?.query ?? typed;
  const needle = query.trim().toLowerCase();
  const from = browse ? browse.index - 1 : history.length - 1;
  for (let i = from; i >= 0; i--) {
    const entry = history[i];
    if (entry !== undefined && entry.toLowerCase().includes(needle)) {
      return { browse: { index: i, typed: browse ? browse.typed : typed, query }, text: entry };
    }
  }
  return null;
}
