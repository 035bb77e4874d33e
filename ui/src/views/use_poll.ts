// A view's repeating read (see lib/poll): made once per mounted view, stopped when it unmounts.
import { useEffect, useState } from 'react';
import { Poll, type PollResult, type PollTimers } from '../lib/poll';

const windowTimers: PollTimers = {
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
};

/** `load` and `deliver` are taken once: they may use only values that never change (the shell, state setters). */
export function usePoll<A, T>(everyMs: number, load: (arg: A) => Promise<T>, deliver: (result: PollResult<T>, arg: A) => void): Poll<A, T> {
  const [poll] = useState(() => new Poll(windowTimers, everyMs, load, deliver));
  useEffect(() => () => poll.stop(), [poll]);
  return poll;
}
