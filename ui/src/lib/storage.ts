// Local storage behind one wrapper: unavailable, blocked or full storage never throws, the default is used.

/** The part of the Web Storage interface the wrapper needs (tests hand in fakes). */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface SafeStorage {
  /** The stored text, or null when nothing is stored or storage cannot be read. */
  get(key: string): string | null;
  /** Stores the text; false when storage is unavailable or full. */
  set(key: string, value: string): boolean;
  /** Removes the key; failures are ignored. */
  remove(key: string): void;
  /** The stored value parsed as JSON, or undefined when absent or unreadable. */
  getJson(key: string): unknown;
  /** Stores the value as JSON; false on failure. */
  setJson(key: string, value: unknown): boolean;
}

/** Wraps a store that may be missing or throw on any access (even on looking it up). */
export function createSafeStorage(backing: () => KeyValueStore | null | undefined): SafeStorage {
  const store = (): KeyValueStore | null => {
    try {
      return backing() ?? null;
    } catch {
      return null;
    }
  };
  const get = (key: string): string | null => {
    try {
      return store()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const set = (key: string, value: string): boolean => {
    try {
      const s = store();
      if (!s) return false;
      s.setItem(key, value);
      return true;
    } catch {
      return false;
    }
  };
  return {
    get,
    set,
    remove(key) {
      try {
        store()?.removeItem(key);
      } catch {
        // Nothing to do: the value simply stays.
      }
    },
    getJson(key) {
      const text = get(key);
      if (text === null) return undefined;
      try {
        return JSON.parse(text) as unknown;
      } catch {
        return undefined;
      }
    },
    setJson(key, value) {
      let text: string;
      try {
        text = JSON.stringify(value);
      } catch {
        return false;
      }
      return set(key, text);
    },
  };
}

/** The page's local storage. */
export const storage: SafeStorage = createSafeStorage(() => globalThis.localStorage);

/** Every key the interface stores under. */
export const StorageKeys = {
  consoleHistory: 'brimvale.consoleHistory',
  lastServer: 'brimvale.lastServer',
  theme: 'fenmark.theme',
  themeMode: 'fenmark.themeMode',
  themeLast: (mode: string) => `fenmark.theme.last-${mode}`,
  desktopSettings: 'fenmark.desktopSettings',
  sidebarCollapsed: 'fenmark.sidebarCollapsed',
  sidebarWidth: 'fenmark.sidebarWidth',
  autoReconnect: 'fenmark.autoReconnect',
  allHistoryRange: 'brimvale.allHistoryRange',
  allHistoryHidden: 'brimvale.allHistoryHidden',
  playerHistoryRange: 'fenmark.playerHistoryRange',
  fpsRate: 'fenmark.fpsRate',
  recentItems: 'fenmark.recentItems',
} as const;
