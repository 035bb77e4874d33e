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
  private timers: unknown[] = [];
  private playersNow: (() => void) | null = null;
  /** The shell's known list is the server's whole history (false: ask for all of it again). */
  private wholeKnown = false;

  constructor(private readonly deps: PollerDeps) {}

  start(): void {
    this.stop();
    this.wholeKnown = false;
    const run = ++this.run;
    const live = () => run === this.run;
    const players = async () => {
      if (!live()) return;
      try {
        const answer = await this.deps.call('players_refresh');
        if (!live()) return;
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
        if (!live()) return;
        const prev = this.deps.get().known;
        const { known, complete } = applyKnownAnswer(prev, answer);
        this.wholeKnown = complete;
        if (known !== prev) this.deps.update({ known });
      } catch {
        // The previous list stays.
      }
    };
    const figures = async () => {
      try {
        const answer = await this.deps.call('server_info');
        if (!live()) return;
        const info = (typeof answer === 'object' && answer !== null ? answer : {}) as ServerInfo;
        const samples = [...this.deps.get().liveSamples, liveSample(info, this.deps.timers.now())].slice(-MAX_SAMPLES);
        this.deps.update({ serverInfo: info, statsError: null, liveSamples: samples });
      } catch (error) {
        if (live()) this.deps.update({ statsError: `Could not read server stats: ${errorText(error)}` });
      }
    };
    // Each poll skips its turn while its last run is unanswered: when answers take longer than the
    // interval (a long player list on a busy machine), runs would otherwise pile up and each bring
    // the page another copy of the list to take in.
    const playersPoll = new OneAtATime(players);
    const figuresPoll = new OneAtATime(figures);
    this.playersNow = () => void playersPoll.now();
    playersPoll.tick();
    figuresPoll.tick();
    const { timers } = this.deps;
    this.timers = [timers.setInterval(() => playersPoll.tick(), POLL_MS), timers.setInterval(() => figuresPoll.tick(), POLL_MS)];
  }

  /**
   * Reads the players once more now (after an action changed them), or right after the reading
   * still on its way: two readings at once could be saved in the wrong order, the earlier one
   * last. Nothing while the polls are stopped.
   */
  refreshPlayers(): void {
    this.playersNow?.();
  }

  stop(): void {
    this.run++;
    this.playersNow = null;
    for (const t of this.timers) this.deps.timers.clearInterval(t);
    this.timers = [];
  }
}
