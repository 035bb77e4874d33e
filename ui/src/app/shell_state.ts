// The state the shell shares with its views, and its value at page load.
import type { ConnectFailure } from '../lib/connect_failure';
import type { DesktopState } from '../lib/desktop_state';
import type { Framework } from '../lib/format';
import { storedSidebarWidth } from '../lib/layout';
import type { PageId } from '../lib/pages';
import type { Ban, KnownPlayer, OnlinePlayer, PlayerAction } from '../lib/players';
import type { ReconnectPlan } from '../lib/reconnect';
import { StorageKeys, type SafeStorage } from '../lib/storage';
import { themeById, type Theme } from '../lib/themes';
import {
  parseSettings,
  type LiveSample,
  type Profile,
  type RecorderStatus,
  type ServerInfo,
  type Settings,
  type UpdateInfo,
} from '../lib/types';

export type ConnState = 'connected' | 'connecting' | 'reconnecting' | 'disconnected';

export interface Notice {
  text: string;
  error: boolean;
}

export type { PlayerAction };

export interface ShellState {
  conn: ConnState;
  framework: Framework | null;
  /** Text of the last connection failure or drop. */
  error: string | null;
  /** The last connect the user started failed: the server pages say so until a connect begins or works. */
  connectFailure: ConnectFailure | null;
  /** "host:port" of the last successful connection. */
  address: string | null;
  activeProfile: Profile | null;
  profiles: Profile[];
  /** The saved servers were read at least once. */
  profilesLoaded: boolean;
  /** The last reading of the saved servers failed (its text is the error). */
  profilesFailed: boolean;
  online: readonly OnlinePlayer[];
  /** The online list is an answer of the current connection (until then the page says it is loading). */
  onlineLoaded: boolean;
  /** Why the current connection's reading of the online players failed, while none has worked. */
  onlineError: string | null;
  /** The same array for as long as polls bring the same players (see parseKnown). */
  known: readonly KnownPlayer[];
  /** The known list is an answer of the current connection. */
  knownLoaded: boolean;
  /** Why the current connection's reading of the known players failed, while none has worked. */
  knownError: string | null;
  /**
   * The known list is a reading of the watched server: it stays after that server's connection
   * ended (the Offline tab shows it then); it goes when a connect to another server begins, and
   * when a connection is made (whose own first answer brings it back).
   */
  knownRead: boolean;
  /** The ban list, or null while not loaded. */
  bans: Ban[] | null;
  bansError: string | null;
  /** The open kick, ban or unban dialog of the Players page. */
  playerAction: PlayerAction | null;
  notice: Notice | null;
  givePreselect: { steamId: string; name: string } | null;
  /** Counts the saves and removals of the Steam key: the Players page asks for its facts anew. */
  steamKeyEdits: number;
  serverInfo: ServerInfo | null;
  liveSamples: LiveSample[];
  statsError: string | null;
  page: PageId;
  paletteOpen: boolean;
  sidebarCollapsed: boolean;
  sidebarWidth: number;
  autoReconnect: boolean;
  plan: ReconnectPlan | null;
  /** Epoch ms, refreshed every 500 ms while a reconnect plan exists. */
  clock: number;
  settings: Settings;
  /** What the program last said of the tray and keep-awake; null until it has (and in a browser). */
  desktop: DesktopState | null;
  trayNoticeOpen: boolean;
  documentHidden: boolean;
  windowVisible: boolean;
  recorder: RecorderStatus | null;
  update: UpdateInfo | null;
  theme: Theme;
}

export function initialState(opts: { storage: SafeStorage; now: number; narrow: boolean; documentHidden: boolean }): ShellState {
  const { storage, now, narrow } = opts;
  return {
    conn: 'disconnected',
    framework: null,
    error: null,
    connectFailure: null,
    address: null,
    activeProfile: null,
    profiles: [],
    profilesLoaded: false,
    profilesFailed: false,
    online: [],
    onlineLoaded: false,
    onlineError: null,
    known: [],
    knownLoaded: false,
    knownError: null,
    knownRead: false,
    bans: null,
    bansError: null,
    playerAction: null,
    notice: null,
    givePreselect: null,
    steamKeyEdits: 0,
    serverInfo: null,
    liveSamples: [],
    statsError: null,
    page: 'stats',
    paletteOpen: false,
    sidebarCollapsed: narrow || storage.get(StorageKeys.sidebarCollapsed) === '1',
    sidebarWidth: storedSidebarWidth(storage.get(StorageKeys.sidebarWidth)),
    autoReconnect: storage.get(StorageKeys.autoReconnect) !== 'off',
    plan: null,
    clock: now,
    settings: parseSettings(storage.getJson(StorageKeys.desktopSettings)),
    desktop: null,
    trayNoticeOpen: false,
    documentHidden: opts.documentHidden,
    windowVisible: true,
    recorder: null,
    update: null,
    theme: themeById(storage.get(StorageKeys.theme)),
  };
}

/** The window counts as hidden while the document is hidden or the shell hid the window. */
export function isWindowHidden(state: Pick<ShellState, 'documentHidden' | 'windowVisible'>): boolean {
  return state.documentHidden || !state.windowVisible;
}
