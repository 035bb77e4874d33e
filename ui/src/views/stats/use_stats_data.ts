// The stats page's own reads: the world's size and seed, and the player-count history of the watched server.
import { useEffect, useState } from 'react';
import type { HistoryRange } from '../../lib/chart_time';
import { errorText } from '../../lib/format';
import { finite, parseStatsHistory, type StatsHistory } from '../../lib/stats';
import { usePoll } from '../use_poll';

type Call = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface WorldFacts {
  worldSize: number | null;
  seed: number | null;
}

/**
 * The world's size and seed, asked once per pair of hostname and save-creation time while connected.
 * Cleared whenever the pair changes; an answer for an older pair is dropped; a failure leaves them unset.
 */
export function useWorldInfo(call: Call, connected: boolean, hostname: string | undefined, saveCreated: string | undefined): WorldFacts | null {
  const [world, setWorld] = useState<WorldFacts | null>(null);
  const known = hostname !== undefined;
  useEffect(() => {
    setWorld(null);
    if (!connected || !known) return;
    let current = true;
    call('world_info').then(
      (answer) => {
        if (!current) return;
        const value = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
        setWorld({ worldSize: finite(value.worldSize), seed: finite(value.seed) });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [call, connected, known, hostname, saveCreated]);
  return world;
}

export const HISTORY_POLL_MS = 60_000;

export interface HistoryState {
  /** The range the shown data were asked for. */
  range: HistoryRange;
  data: StatsHistory | null;
  error: string | null;
}

/**
 * The player-count history of the watched server: while connected at once and every minute, again
 * when the range or the hostname changes; cleared when not connected. Answers of an earlier round are dropped.
 */
export function useStatsHistory(call: Call, connected: boolean, hostname: string | undefined, range: HistoryRange): HistoryState {
  const [state, setState] = useState<HistoryState>({ range, data: null, error: null });
  const poll = usePoll(
    HISTORY_POLL_MS,
    (asked: HistoryRange) => call('stats_history', { range: asked }),
    (result, asked) => {
      if (!result.ok) {
        setState((s) => ({ ...s, error: `Could not load player history: ${errorText(result.error)}` }));
        return;
      }
      const data = parseStatsHistory(result.value);
      if (data) setState({ range: asked, data, error: null });
      else setState((s) => ({ ...s, error: 'Could not load player history: the answer could not be read.' }));
    },
  );
  const key = connected ? `${range} ${hostname ?? ''}` : null;
  useEffect(() => {
    poll.set(key, range);
    if (key === null) setState({ range, data: null, error: null });
  }, [poll, key, range]);
  return state;
}
