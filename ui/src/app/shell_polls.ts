// The two 5 s polls that run while connected: online and known players, and the live figures.
import { errorText } from '../lib/format';
import { OneAtATime } from '../lib/one_at_a_time';
import { applyKnownAnswer, knownSince, parseOnline } from '../lib/players';
import type { LiveSample, ServerInfo } from '../lib/types';
import type { Timers } from './shell';
import type { ShellState } from './shell_state';

export const POLL_MS = 5000;
export const MAX_SAMPLES = 60;

interface PollerDeps {
  call(command: string, args?: Record<string, unknown>): Promise<unknown>;
  timers: Timers;
  update(patch: Partial<ShellState>): void;
  get(): ShellState;
}

const figure = (info: ServerInfo, key: string): number => {
  const v = info[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
};

/** One reading of the live figures from a `server_info` answer. */
export function liveSample(info: ServerInfo, t: number): LiveSample {
  return {
    t,
    fps: figure(info, 'framerate'),
    players: figure(info, 'players'),
    entities: figure(info, 'entityCount'),
    memory: figure(info, 'memory'),
    netIn: figure(info, 'networkIn'),
    netOut: figure(info, 'networkOut'),
  };
}

/** What the Players page says when a connection's first reading of a player list failed. */
const playersError = (error: unknown) => `Could not load the players: ${errorText(error)}`;

export class Poller {
  /** Numbers each run of the polls (one per connection); answers of an earlier run are dropped. */
  private run = 0;
  private timers: unknown[] = [];
  /** The shell's known list is the server's whole history (false: ask for all of it again). */
  private wholeKnown = false;
  // One of each per run: the current connection never has two reads of a kind on their way (a long
  // player list is not read twice at once, and reads do not pile up when answers take longer than
  // the interval), while a read of an earlier connection still unanswered (a silent server left
  // behind by a switch) does not hold back the first read of the new one; its answer is dropped.
  private polls: { players: OneAtATime; figures: OneAtATime } | null = null;

  constructor(private readonly deps: PollerDeps) {}

  start(): void {
    this.stop();
    this.wholeKnown = false;
    const run = this.run;
    const players = new OneAtATime(() => this.readPlayers(run));
    const figures = new OneAtATime(() => this.readFigures(run));
    this.polls = { players, figures };
    players.tick();
    figures.tick();
    const { timers } = this.deps;
    this.timers = [timers.setInterval(() => players.tick(), POLL_MS), timers.setInterval(() => figures.tick(), POLL_MS)];
  }

  /**
   * Reads the players once more now (after an action changed them), or right after the reading
   * still on its way: two readings at once could be saved in the wrong order, the earlier one
   * last. Nothing while the polls are stopped.
   */
  refreshPlayers(): void {
    if (this.polls) void this.polls.players.now();
  }

  stop(): void {
    this.run++;
    this.polls = null;
    for (const t of this.timers) this.deps.timers.clearInterval(t);
    this.timers = [];
  }

  /** Whether the polls still run as they did when a read took `run`. */
  private live(run: number): boolean {
    return run === this.run;
  }

  private async readPlayers(run: number): Promise<void> {
    // A read asked for after an action may start once its run has ended.
    if (!this.live(run)) return;
    try {
      const answer = await this.deps.call('players_refresh');
      if (!this.live(run)) return;
      const { online: prev, onlineLoaded } = this.deps.get();
      const online = parseOnline(answer, prev);
      // The first answer of a connection says who is online, also when that is no one.
      if (online !== prev || !onlineLoaded) this.deps.update({ online, onlineLoaded: true, onlineError: null });
    } catch (error) {
      // An ended connection asks nothing more (the watched server may be another one by now).
      if (!this.live(run)) return;
      // The previous list stays; with none yet, the page says why instead of "loading" for good.
      if (!this.deps.get().onlineLoaded) this.deps.update({ onlineError: playersError(error) });
    }
    try {
      // After the first whole list, only the players seen since the last poll travel: a long
      // history would otherwise be read, sent and parsed in full every 5 s.
      const since = this.wholeKnown ? knownSince(this.deps.get().known) : null;
      const answer = await this.deps.call('players_known', since === null ? undefined : { since });
      if (!this.live(run)) return;
      const { known: prev, knownLoaded } = this.deps.get();
      const { known, complete } = applyKnownAnswer(prev, answer);
      this.wholeKnown = complete;
      if (known !== prev || !knownLoaded) this.deps.update({ known, knownLoaded: true, knownError: null, knownRead: true });
    } catch (error) {
      if (this.live(run) && !this.deps.get().knownLoaded) this.deps.update({ knownError: playersError(error) });
    }
  }

  private async readFigures(run: number): Promise<void> {
    if (!this.live(run)) return;
    try {
      const answer = await this.deps.call('server_info');
      if (!this.live(run)) return;
      const info = (typeof answer === 'object' && answer !== null ? answer : {}) as ServerInfo;
      const samples = [...this.deps.get().liveSamples, liveSample(info, this.deps.timers.now())].slice(-MAX_SAMPLES);
      this.deps.update({ serverInfo: info, statsError: null, liveSamples: samples });
    } catch (error) {
      if (this.live(run)) this.deps.update({ statsError: `Could not read server stats: ${errorText(error)}` });
    }
  }
}
