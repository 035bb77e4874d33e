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

export class Poller {
  /** Numbers each run of the polls; answers of an earlier run are dropped. */
  private run = 0;
  /** Between start() and stop(): a read that was waiting behind an unanswered one asks nothing after a stop. */
  private polling = false;
  private timers: unknown[] = [];
  /** The shell's known list is the server's whole history (false: ask for all of it again). */
  private wholeKnown = false;
  // One of each for the Poller's life, not per run: a read of the previous run still unanswered
  // (after a reconnect or a switch of server) then holds back the first read of the next, and two
  // copies of a long list are never on their way at once. Each poll skips its turn while its last
  // read is unanswered: when answers take longer than the interval (a long player list on a busy
  // machine), reads would otherwise pile up and each bring the page another copy to take in.
  private readonly playersPoll = new OneAtATime(() => this.readPlayers());
  private readonly figuresPoll = new OneAtATime(() => this.readFigures());

  constructor(private readonly deps: PollerDeps) {}

  start(): void {
    this.stop();
    this.wholeKnown = false;
    this.polling = true;
    void this.playersPoll.now();
    void this.figuresPoll.now();
    const { timers } = this.deps;
    this.timers = [
      timers.setInterval(() => this.playersPoll.tick(), POLL_MS),
      timers.setInterval(() => this.figuresPoll.tick(), POLL_MS),
    ];
  }

  /**
   * Reads the players once more now (after an action changed them), or right after the reading
   * still on its way: two readings at once could be saved in the wrong order, the earlier one
   * last. Nothing while the polls are stopped.
   */
  refreshPlayers(): void {
    if (this.polling) void this.playersPoll.now();
  }

  stop(): void {
    this.run++;
    this.polling = false;
    for (const t of this.timers) this.deps.timers.clearInterval(t);
    this.timers = [];
  }

  /** Whether the polls still run as they did when a read took `run`. */
  private live(run: number): boolean {
    return run === this.run;
  }

  private async readPlayers(): Promise<void> {
    if (!this.polling) return;
    const run = this.run;
    try {
      const answer = await this.deps.call('players_refresh');
      if (!this.live(run)) return;
      const prev = this.deps.get().online;
      const online = parseOnline(answer, prev);
      if (online !== prev) this.deps.update({ online });
    } catch {
      // The previous list stays.
    }
    try {
      // After the first whole list, only the players seen since the last poll travel: a long
      // history would otherwise be read, sent and parsed in full every 5 s.
      const since = this.wholeKnown ? knownSince(this.deps.get().known) : null;
      const answer = await this.deps.call('players_known', since === null ? undefined : { since });
      if (!this.live(run)) return;
      const prev = this.deps.get().known;
      const { known, complete } = applyKnownAnswer(prev, answer);
      this.wholeKnown = complete;
      if (known !== prev) this.deps.update({ known });
    } catch {
      // The previous list stays.
    }
  }

  private async readFigures(): Promise<void> {
    if (!this.polling) return;
    const run = this.run;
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
