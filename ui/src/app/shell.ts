// The application shell's controller: the shared state, pushed events, polls, results and preferences.
import { lineFromMessage, lineFromSkipped, type NewConsoleLine } from '../lib/console_lines';
import type { ConsoleBuffer } from '../lib/console_buffer';
import { parseDesktopState } from '../lib/desktop_state';
import { errorText, frameworkLabel, parseFramework } from '../lib/format';
import { clampSidebarWidth } from '../lib/layout';
import { OneAtATime } from '../lib/one_at_a_time';
import type { PageId } from '../lib/pages';
import { actionResultText, parseBans, withServerReply } from '../lib/players';
import { StorageKeys, type SafeStorage } from '../lib/storage';
import { themeById, toggledTheme, type Theme } from '../lib/themes';
import { parseProfiles, parseRecorderStatus, parseUpdateInfo, type Profile, type Settings } from '../lib/types';
import { Connection } from './connection';
import { HeaderNotice } from './header_notice';
import { Poller } from './shell_polls';
import { initialState, type PlayerAction, type ShellState } from './shell_state';
import type { CommandArgs, Transport } from './transport';

export interface Timers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface ShellDeps {
  transport: Transport;
  storage: SafeStorage;
  console: ConsoleBuffer;
  timers: Timers;
  /** Whether the viewport is at most 820 px wide right now. */
  isNarrow(): boolean;
  documentHidden: boolean;
  /** Puts the theme on the page (root attributes). */
  applyTheme(theme: Theme): void;
}

/**
 * Commands that change a saved server. What the recorder card says may change with them (a new
 * password lifts a refused one's warning), so the recorder is asked again at once.
 */
const SAVED_SERVER_CHANGES: ReadonlySet<string> = new Set(['profile_save', 'profile_delete', 'profile_record']);

const RECORDER_MS = 15_000;
const BROWSER_UPDATE_MS = 6 * 3600 * 1000;

export class Shell {
  private state: ShellState;
  private readonly listeners = new Set<() => void>();
  private readonly poller: Poller;
  private readonly connection: Connection;
  private readonly disposers: (() => void)[] = [];
  private readonly notice: HeaderNotice;
  private sidebarChecked = false;
  private updateChecked = false;
  private lastStatus = '';
  /** The text of the last failed reading of the saved servers, while it is the one shown. */
  private listError: string | null = null;
  /** Numbers ban-list readings: only the latest one's answer is shown. */
  private bansSeq = 0;
  /**
   * The recorder's reading: never two at once, so answers come in the order asked; one after a
   * saved server changed follows the one on its way.
   */
  private readonly recorderPoll = new OneAtATime(() => this.readRecorder());
  private readonly serverDeletedListeners = new Set<(id: number) => void>();

  constructor(private readonly deps: ShellDeps) {
    this.state = initialState({
      storage: deps.storage,
      now: deps.timers.now(),
      narrow: deps.isNarrow(),
      documentHidden: deps.documentHidden,
    });
    this.connection = new Connection({
      call: (cmd, args) => this.call(cmd, args),
      get: () => this.state,
      update: (patch) => this.set(patch),
      addLine: (line) => this.addLine(line),
      console: deps.console,
      storage: deps.storage,
      timers: deps.timers,
      isNarrow: () => deps.isNarrow(),
      reloadProfiles: () => this.reloadProfiles(),
      loadBans: () => this.loadBans(),
      connectNotice: (text) => this.notice.connectResult(text),
    });
    this.notice = new HeaderNotice({ timers: deps.timers, get: () => this.state.notice, set: (notice) => this.set({ notice }) });
    this.poller = new Poller({
      call: (cmd, args) => this.call(cmd, args),
      timers: deps.timers,
      update: (patch) => this.set(patch),
      get: () => this.state,
    });
  }

  get mode() {
    return this.deps.transport.mode;
  }

  /** The modifier of the page shortcuts: Ctrl in the desktop window, Alt in a browser. */
  get pageModifier() {
    return this.deps.transport.pageModifier;
  }

  /** The console's lines, shared by every view that writes to it. */
  get console(): ConsoleBuffer {
    return this.deps.console;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): ShellState => this.state;

  /** Hears of every saved server deleted from now on (by its id); returns the function that stops it. */
  readonly onServerDeleted = (listener: (id: number) => void): (() => void) => {
    this.serverDeletedListeners.add(listener);
    return () => void this.serverDeletedListeners.delete(listener);
  };

  /** Starts subscriptions and timers; returns the function that stops them again. */
  start(): () => void {
    const { transport, timers } = this.deps;
    this.applyTheme(this.state.theme);
    this.sendSettings();
    this.lastStatus = '';
    this.reportStatus();
    const subscriptions = [
      transport.listen('rcon://message', ({ payload }) => {
        const line = lineFromMessage(payload);
        if (line) this.addLine(line);
      }),
      // Lines lost on the way to the window: one note in their place, never in the server's history.
      transport.listen('rcon://skipped', ({ payload }) => {
        const line = lineFromSkipped(payload);
        if (line) this.addLine(line);
      }),
      transport.listen('rcon://framework', ({ payload }) => {
        const framework = parseFramework(payload);
        this.set({ framework });
        this.addLine({ kind: 'system', text: `Detected ${frameworkLabel(framework)}` });
      }),
      transport.listen('rcon://status', ({ payload }) => {
        const reason = (payload as { reason?: unknown } | null)?.reason;
        this.connection.dropped(typeof reason === 'string' ? reason : String(reason ?? ''));
      }),
      transport.listen('tray://disconnect', () => void this.disconnect()),
      transport.listen('window://visibility', ({ payload }) => this.set({ windowVisible: payload !== false })),
      transport.listen('tray://notice', () => this.set({ trayNoticeOpen: true })),
      transport.listen('desktop://state', ({ payload }) => this.setDesktopState(payload)),
    ];
    for (const s of subscriptions) this.disposers.push(() => void s.then((stop) => stop(), () => undefined));
    this.recorderPoll.tick();
    const recorder = timers.setInterval(() => this.recorderPoll.tick(), RECORDER_MS);
    this.disposers.push(() => timers.clearInterval(recorder));
    void this.reloadProfiles();
    if (this.state.conn === 'connected') this.poller.start();
    this.connection.syncTimers();
    return () => {
      for (const dispose of this.disposers.splice(0)) dispose();
      this.poller.stop();
      this.connection.stopTimers();
      this.notice.stop();
    };
  }

  /** Runs a command through the transport. */
  async call(command: string, args?: CommandArgs): Promise<unknown> {
    const result = await this.deps.transport.call(command, args);
    if (SAVED_SERVER_CHANGES.has(command)) void this.recorderPoll.now();
    // The program deleted the server's tasks with it: the pages that show them drop them now.
    if (command === 'profile_delete' && typeof args?.id === 'number') {
      for (const listener of this.serverDeletedListeners) listener(args.id);
    }
    return result;
  }

  openExternal(url: string): void {
    void this.deps.transport.openExternal(url);
  }

  addLine(line: NewConsoleLine): void {
    this.deps.console.add(line);
  }

  // ----- connection -------------------------------------------------------------------------

  /** Connects a saved server; resolves with whether it worked (the error is in the state). */
  connect(profile: Profile, password: string | null): Promise<boolean> {
    return this.connection.connect(profile, password);
  }

  /** Runs a save that a connect of the saved server follows ("Save & connect"); see Connection. */
  saveThenConnect<T>(work: () => Promise<T>): Promise<T> {
    return this.connection.saveThenConnect(work);
  }

  disconnect(): Promise<void> {
    return this.connection.disconnect();
  }

  /** "Try now" of the reconnecting card. */
  tryNow(): void {
    this.connection.tryNow();
  }

  /** "Stop" of the reconnecting card. */
  stopReconnect(): void {
    this.connection.stop();
  }

  setAutoReconnect(on: boolean): void {
    this.deps.storage.set(StorageKeys.autoReconnect, on ? 'on' : 'off');
    this.set({ autoReconnect: on });
    // Nothing would retry any more: reconnecting ends as "Stop" ends it, with the last error shown.
    if (!on && (this.state.plan || this.state.conn === 'reconnecting')) this.connection.stop();
  }

  async reloadProfiles(): Promise<void> {
    let profiles: Profile[];
    try {
      profiles = parseProfiles(await this.call('profiles_list'));
    } catch (error) {
      this.listError = errorText(error);
      this.set({ error: this.listError, profilesFailed: true });
      return;
    }
    const active = this.state.activeProfile;
    const patch: Partial<ShellState> = { profiles, profilesLoaded: true, profilesFailed: false };
    // The list reads again: its old failure is no longer the error to show (a later one stays).
    if (this.listError !== null && this.state.error === this.listError) patch.error = null;
    this.listError = null;
    if (active) patch.activeProfile = profiles.find((p) => p.id === active.id) ?? active;
    if (!this.sidebarChecked) {
      this.sidebarChecked = true;
      if (this.mode === 'browser' && profiles.length === 0) patch.sidebarCollapsed = false;
    }
    this.set(patch);
    this.connection.autoConnect(profiles);
  }

  // ----- data of views ----------------------------------------------------------------------

  async loadBans(): Promise<void> {
    // A slow answer of an earlier reading (perhaps of the server watched before) must not
    // replace a newer list: its Unban buttons would act on the wrong server's bans.
    const seq = ++this.bansSeq;
    const session = this.connection.session;
    const current = () => seq === this.bansSeq && session === this.connection.session;
    try {
      const bans = parseBans(await this.call('bans_list'));
      if (current()) this.set({ bans, bansError: null });
    } catch (error) {
      if (current()) this.set({ bansError: `Could not load the ban list: ${errorText(error)}` });
    }
  }

  /**
   * Runs the open player dialog's action with the reason. Resolves once it is done (the result
   * shown, the dialog closed, the lists reloaded); rejects with the error text, leaving the dialog
   * open.
   */
  async confirmPlayerAction(reason: string): Promise<void> {
    const action = this.state.playerAction;
    if (!action) return;
    const { type, steamId, name } = action;
    const r = reason.trim();
    const session = this.connection.session;
    let reply: unknown;
    try {
      if (type === 'kick') reply = await this.call('player_kick', { steamId, reason: r });
      else if (type === 'ban') reply = await this.call('player_ban', { steamId, name, reason: r });
      else reply = await this.call('player_unban', { steamId });
    } catch (error) {
      throw errorText(error);
    }
    this.showResult(withServerReply(actionResultText(action, r), reply), false);
    if (this.state.playerAction === action) this.set({ playerAction: null });
    // The lists are read again from the server that acted, never from one watched since.
    if (session !== this.connection.session) return;
    if (type !== 'kick') void this.loadBans();
    this.poller.refreshPlayers();
  }

  private async readRecorder(): Promise<void> {
    try {
      const recorder = parseRecorderStatus(await this.call('recorder_status'));
      if (recorder) this.set({ recorder });
    } catch {
      // The previous figures stay.
    }
  }

  /** Asks once whether an update exists (in browser mode again every 6 hours). */
  checkForUpdate(): void {
    if (this.updateChecked) return;
    this.updateChecked = true;
    const check = async () => {
      try {
        this.set({ update: parseUpdateInfo(await this.call('app_update_check')) });
      } catch {
        // A failed check shows nothing.
      }
    };
    const checks = new OneAtATime(check);
    checks.tick();
    if (this.mode === 'browser') {
      const { timers } = this.deps;
      const every = timers.setInterval(() => checks.tick(), BROWSER_UPDATE_MS);
      this.disposers.push(() => timers.clearInterval(every));
    }
  }

  /**
   * Sends a console command and appends the command, its reply or its failure. The answer belongs
   * to the console of the server it was sent to: one that comes after the user moved on to another
   * server or disconnected is dropped, as a late backlog of another server is.
   */
  async send(command: string): Promise<void> {
    const session = this.connection.session;
    this.addLine({ kind: 'command', text: command });
    let answer: NewConsoleLine | null = null;
    try {
      const reply = (await this.call('rcon_command', { command })) as { Message?: unknown; Type?: unknown } | null;
      const text = String(reply?.Message ?? '').replace(/\s+$/u, '');
      if (text !== '') answer = { kind: reply?.Type === 'Error' ? 'error' : 'reply', text };
    } catch (error) {
      answer = { kind: 'error', text: errorText(error) };
    }
    if (answer && session === this.connection.session) this.addLine(answer);
  }

  /** A view's result: shown in the header for its time (header_notice.ts) and written to the console. */
  showResult(text: string, isError: boolean): void {
    this.notice.show({ text, error: isError });
    this.addLine({ kind: isError ? 'error' : 'system', text });
  }

  /** The pointer is over the header's notice or focus is in it (true), or neither is any more. */
  holdNotice(held: boolean): void {
    this.notice.hold(held);
  }

  /** The user closed the header's notice. */
  dismissNotice(): void {
    this.notice.dismiss();
  }

  // ----- layout, pages and preferences ------------------------------------------------------

  setPage(page: PageId): void {
    this.set({ page, paletteOpen: false });
  }

  setPaletteOpen(open: boolean): void {
    this.set({ paletteOpen: open });
  }

  setPlayerAction(playerAction: PlayerAction | null): void {
    this.set({ playerAction });
  }

  setGivePreselect(givePreselect: ShellState['givePreselect']): void {
    this.set({ givePreselect });
  }

  /** The Steam key was saved or removed. */
  steamKeyChanged(): void {
    this.set({ steamKeyEdits: this.state.steamKeyEdits + 1 });
  }

  /** "Give" on a player: the Give items page opens with that player chosen. */
  giveTo(steamId: string, name: string): void {
    this.set({ givePreselect: { steamId, name }, page: 'give', paletteOpen: false });
  }

  setSidebarCollapsed(collapsed: boolean): void {
    if (!this.deps.isNarrow()) this.deps.storage.set(StorageKeys.sidebarCollapsed, collapsed ? '1' : '0');
    this.set({ sidebarCollapsed: collapsed });
  }

  setSidebarWidth(width: number): void {
    const sidebarWidth = clampSidebarWidth(width);
    this.deps.storage.set(StorageKeys.sidebarWidth, String(sidebarWidth));
    if (sidebarWidth !== this.state.sidebarWidth) this.set({ sidebarWidth });
  }

  setDocumentHidden(documentHidden: boolean): void {
    this.set({ documentHidden });
  }

  setTheme(id: string): void {
    const theme = themeById(id);
    this.applyTheme(theme);
    this.set({ theme });
  }

  toggleTheme(): void {
    this.setTheme(toggledTheme(this.state.theme, (mode) => this.deps.storage.get(StorageKeys.themeLast(mode))).id);
  }

  private applyTheme(theme: Theme): void {
    const { storage } = this.deps;
    this.deps.applyTheme(theme);
    storage.set(StorageKeys.theme, theme.id);
    storage.set(StorageKeys.themeMode, theme.mode);
    storage.set(StorageKeys.themeLast(theme.mode), theme.id);
  }

  setSettings(settings: Settings): void {
    this.deps.storage.setJson(StorageKeys.desktopSettings, settings);
    this.set({ settings });
  }

  /** "Got it" of the tray notice: remembered, and the window goes to the tray. */
  trayNoticeGotIt(): void {
    this.set({ trayNoticeOpen: false });
    this.setSettings({ ...this.state.settings, trayNoticeShown: true });
    this.call('desktop_hide').catch(() => undefined);
  }

  /** "Quit fully instead": the tray options are off from the next start on. */
  trayNoticeQuit(): void {
    this.set({ trayNoticeOpen: false });
    const settings = { ...this.state.settings, closeToTray: false, minimizeToTray: false, trayNoticeShown: true };
    this.deps.storage.setJson(StorageKeys.desktopSettings, settings);
    this.call('desktop_quit').catch(() => undefined);
  }

  /** Sends the settings; the program then says what they do on this desktop ("desktop://state"). */
  private sendSettings(): void {
    if (this.mode !== 'desktop') return;
    this.call('desktop_settings', { settings: this.state.settings }).catch(() => undefined);
  }

  /** What the program says of the tray and keep-awake; a payload that is not that is ignored. */
  private setDesktopState(value: unknown): void {
    const desktop = parseDesktopState(value);
    if (desktop) this.set({ desktop });
  }

  /** Tells the tray what the window shows, whenever that changes. */
  private reportStatus(): void {
    if (this.mode !== 'desktop') return;
    const { conn, activeProfile, serverInfo } = this.state;
    const hostname = typeof serverInfo?.hostname === 'string' ? serverInfo.hostname : '';
    const players = typeof serverInfo?.players === 'number' ? Math.trunc(serverInfo.players) : null;
    const status = { connected: conn === 'connected', server: activeProfile?.name || hostname || null, players };
    const key = JSON.stringify(status);
    if (key === this.lastStatus) return;
    this.lastStatus = key;
    this.call('desktop_status', { status }).catch(() => undefined);
  }

  // ----- state --------------------------------------------------------------------------------

  private set(patch: Partial<ShellState>): void {
    const prev = this.state;
    let next: ShellState = { ...prev, ...patch };
    if (patch.plan !== undefined) next.clock = this.deps.timers.now();
    if (prev.conn === 'connected' && next.conn !== 'connected') {
      // What was read of this connection goes with it: the next one starts from "loading", never
      // from an empty list or an error that are not its own. The known list stays for the Offline tab.
      next = {
        ...next,
        online: [],
        onlineLoaded: false,
        onlineError: null,
        knownLoaded: false,
        knownError: null,
        serverInfo: null,
        liveSamples: [],
        statsError: null,
      };
    }
    this.state = next;
    for (const listener of this.listeners) listener();
    if (prev.conn !== next.conn) {
      if (next.conn === 'connected') this.poller.start();
      else if (prev.conn === 'connected') this.poller.stop();
    }
    if (prev.plan !== next.plan) this.connection.syncTimers();
    if (prev.settings !== next.settings) this.sendSettings();
    this.reportStatus();
  }
}
