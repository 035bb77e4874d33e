// Connecting and staying connected: attempts, drops, the reconnect plan with its timers, disconnect.
import { connectFailureText, type ConnectFailure } from '../lib/connect_failure';
import { linesFromBacklog, type NewConsoleLine } from '../lib/console_lines';
import type { ConsoleBuffer } from '../lib/console_buffer';
import { errorText, frameworkLabel, parseFramework } from '../lib/format';
import { advancePlan, firstPlan, isPasswordRefusal, stopLine } from '../lib/reconnect';
import { StorageKeys, type SafeStorage } from '../lib/storage';
import type { Profile } from '../lib/types';
import type { Timers } from './shell';
import type { ShellState } from './shell_state';
import type { CommandArgs } from './transport';

const CLOCK_MS = 500;

export const addressOf = (p: Profile) => `${p.host}:${p.port}`;

/** A failed connect of `profile` (named by its address when it has no name). */
const failureOf = (profile: Profile, address: string, error: string): ConnectFailure => ({ name: profile.name || address, error });

export interface ConnectionDeps {
  call(command: string, args?: CommandArgs): Promise<unknown>;
  get(): ShellState;
  update(patch: Partial<ShellState>): void;
  addLine(line: NewConsoleLine): void;
  console: ConsoleBuffer;
  storage: SafeStorage;
  timers: Timers;
  isNarrow(): boolean;
  reloadProfiles(): Promise<void>;
  loadBans(): Promise<void>;
  /**
   * A connect the user started failed, or the program stopped reconnecting for good (`text` says
   * so), or (null) a connect has worked: the header's notice says it wherever the user is, and a
   * connect that works takes it away.
   */
  connectNotice(text: string | null): void;
}

/**
 * The window's time with one server: what the console and the lists show belongs to it. A connect
 * to another server or a disconnect begins a new one; a reconnect to the same server, by the plan
 * or by the user, stays in it, as the console keeps its lines then.
 */
export interface Session {
  readonly server: number | null;
}

export class Connection {
  /** Compared by identity: an answer asked for in an earlier session is dropped. */
  private current: Session = { server: null };
  /** Numbers connection attempts; the result of an attempt that was overtaken is dropped. */
  private attemptSeq = 0;
  private tryRunning = false;
  private autoConnectDone = false;
  private planTimer: unknown = null;
  private clockTimer: unknown = null;
  /** While a save that a connect follows runs: the drop it caused, and whether its connect began. */
  private saving: { reason: string | null; connectBegan: boolean } | null = null;

  constructor(private readonly deps: ConnectionDeps) {}

  get session(): Session {
    return this.current;
  }

  /** Connects a saved server; resolves with whether it worked (the error is in the state). */
  connect(profile: Profile, password: string | null): Promise<boolean> {
    if (this.saving) this.saving.connectBegan = true;
    this.deps.update({ plan: null });
    this.deps.addLine({ kind: 'system', text: `Connecting to ${profile.name} at ${addressOf(profile)}…` });
    return this.attempt('profile_connect', { id: profile.id, password }, addressOf(profile), profile, false);
  }

  /** The first time saved servers are known: connects the last server when its password is saved. */
  autoConnect(profiles: Profile[]): void {
    if (this.autoConnectDone || profiles.length === 0) return;
    this.autoConnectDone = true;
    const last = this.deps.storage.get(StorageKeys.lastServer);
    const profile = profiles.find((p) => String(p.id) === last);
    if (profile?.hasPassword) {
      void this.attempt('profile_connect', { id: profile.id, password: null }, addressOf(profile), profile, false);
    }
  }

  async disconnect(): Promise<void> {
    try {
      await this.deps.call('rcon_disconnect');
    } catch {
      return;
    }
    this.attemptSeq++;
    this.current = { server: this.current.server };
    this.deps.storage.remove(StorageKeys.lastServer);
    this.deps.update({ plan: null, conn: 'disconnected', framework: null, activeProfile: null });
    this.deps.addLine({ kind: 'system', text: 'Disconnected.' });
  }

  /** "rcon://status": the watched server's connection dropped. */
  dropped(reason: string): void {
    this.deps.addLine({ kind: 'system', text: reason });
    // A connect the user started is under way, or about to begin (a save followed by its connect
    // lets the old connection go first): its own outcome decides the state.
    if (this.deps.get().conn === 'connecting') return;
    if (this.saving) {
      this.saving.reason = reason;
      return;
    }
    this.lost(reason);
  }

  /**
   * Runs `work`, a save that a connect of the saved server follows ("Save & connect"). The save may
   * let the old connection go; the connect decides the state, so a drop reported meanwhile only adds
   * its line. When no connect began (the save failed), that drop takes effect at the end.
   */
  async saveThenConnect<T>(work: () => Promise<T>): Promise<T> {
    const own = { reason: null as string | null, connectBegan: false };
    this.saving = own;
    try {
      return await work();
    } finally {
      if (this.saving === own) this.saving = null;
      if (own.reason !== null && !own.connectBegan) this.lost(own.reason);
    }
  }

  /** The watched server's connection is gone: reconnect with the saved details, or stay disconnected. */
  private lost(reason: string): void {
    if (this.deps.get().autoReconnect) {
      this.deps.update({ framework: null, error: reason, conn: 'reconnecting', plan: firstPlan(this.deps.timers.now()) });
    } else {
      this.deps.update({ framework: null, error: reason, conn: 'disconnected' });
    }
  }

  /** "Try now": the next try runs at once. */
  tryNow(): void {
    const plan = this.deps.get().plan;
    if (plan) this.deps.update({ plan: { ...plan, at: this.deps.timers.now() } });
  }

  /** "Stop": no more tries; a try still running is ignored when it ends. */
  stop(): void {
    this.attemptSeq++;
    this.deps.update({ plan: null, conn: 'disconnected' });
  }

  private async attempt(command: string, args: CommandArgs | undefined, address: string, profile: Profile | null, quiet: boolean): Promise<boolean> {
    const { deps } = this;
    const seq = ++this.attemptSeq;
    const other = !quiet && profile !== null && profile.id !== this.current.server;
    if (other) this.current = { server: profile.id };
    deps.update({
      ...(quiet ? { error: null } : { conn: 'connecting', error: null, connectFailure: null }),
      // The watched server is another one from now on: nothing read of the one before may show,
      // neither while this connect runs nor after it failed.
      ...(other ? { known: [], knownRead: false, bans: null, bansError: null } : {}),
    });
    let result: unknown;
    try {
      result = await deps.call(command, args);
    } catch (error) {
      if (seq !== this.attemptSeq) return false;
      const text = errorText(error);
      // A refused password, or none to try: no later try can work, so reconnecting ends here.
      const stop = stopLine(text);
      const patch: Partial<ShellState> = { error: text };
      // A connect the user started, or reconnecting that stops for good: the server pages and the
      // header name the server and the error. Tries that go on say nothing there.
      if ((!quiet || stop !== null) && profile) patch.connectFailure = failureOf(profile, address, text);
      if (!quiet || stop !== null) patch.conn = 'disconnected';
      if (stop !== null) patch.plan = null;
      deps.update(patch);
      const said = patch.connectFailure ? connectFailureText(patch.connectFailure) : null;
      // The console said "Connecting to …": it says how that ended too, for whoever reads it there.
      if (said !== null && !quiet) deps.addLine({ kind: 'error', text: said });
      if (said !== null) deps.connectNotice(said);
      // A connect the user started has just said what failed and what to do, and nothing was
      // reconnecting; a refused password's line is said after every attempt, as it always was.
      if (stop !== null && (quiet || isPasswordRefusal(text))) deps.addLine({ kind: 'error', text: stop });
      return false;
    }
    if (seq !== this.attemptSeq) return false;
    const framework = parseFramework((result as { framework?: unknown } | null)?.framework);
    deps.update({
      framework,
      address,
      activeProfile: profile,
      bans: null,
      known: [],
      knownRead: false,
      plan: null,
      conn: 'connected',
      connectFailure: null,
      ...(deps.isNarrow() ? { sidebarCollapsed: true } : {}),
    });
    deps.connectNotice(null);
    void deps.loadBans();
    if (profile) {
      deps.storage.set(StorageKeys.lastServer, String(profile.id));
      void deps.console.loadBacklog(profile.id, () => deps.call('console_backlog'), linesFromBacklog);
    }
    deps.addLine({ kind: 'system', text: `Connected to ${profile?.name || address} (${frameworkLabel(framework)})` });
    void deps.reloadProfiles();
    return true;
  }

  private async runPlannedTry(): Promise<void> {
    const { deps } = this;
    if (this.tryRunning || !deps.get().plan) return;
    this.tryRunning = true;
    let ok: boolean;
    try {
      const { address, activeProfile } = deps.get();
      ok = await this.attempt('rcon_reconnect', undefined, address ?? '', activeProfile, true);
    } finally {
      this.tryRunning = false;
    }
    const plan = deps.get().plan;
    // Success, a failure that stops reconnecting, "Stop" or another connect has cleared the plan already.
    if (ok || !plan) return;
    const next = advancePlan(plan, deps.timers.now());
    if (next) {
      deps.update({ plan: next });
    } else {
      // No more tries: as after a refused password, the pages and the header say why.
      const { activeProfile, address, error } = deps.get();
      const connectFailure = activeProfile ? failureOf(activeProfile, address ?? '', error ?? '') : null;
      deps.update({ plan: null, conn: 'disconnected', ...(connectFailure ? { connectFailure } : {}) });
      deps.addLine({ kind: 'system', text: 'Gave up reconnecting. Pick a server to connect again.' });
      if (connectFailure) deps.connectNotice(connectFailureText(connectFailure));
    }
  }

  /** Called after every change of the plan: one timer for the next try, the 500 ms clock while a plan exists. */
  syncTimers(): void {
    const { timers } = this.deps;
    const plan = this.deps.get().plan;
    timers.clearTimeout(this.planTimer);
    this.planTimer = null;
    if (!plan) {
      this.stopTimers();
      return;
    }
    if (this.clockTimer === null) {
      this.clockTimer = timers.setInterval(() => this.deps.update({ clock: timers.now() }), CLOCK_MS);
    }
    this.planTimer = timers.setTimeout(() => void this.runPlannedTry(), Math.max(0, plan.at - timers.now()));
  }

  stopTimers(): void {
    this.deps.timers.clearTimeout(this.planTimer);
    this.deps.timers.clearInterval(this.clockTimer);
    this.planTimer = null;
    this.clockTimer = null;
  }
}
