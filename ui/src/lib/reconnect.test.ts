// The reconnect plan: waits per try, the 20-try limit and the countdown text.
import { describe, expect, it } from 'vitest';
import { advancePlan, firstPlan, isPasswordRefusal, planText, stopLine, type ReconnectPlan } from './reconnect';

describe('reconnect plan', () => {
  it('waits 2, 5, 10, 20 s and then 30 s for every later try', () => {
    let now = 1_000_000;
    let plan: ReconnectPlan | null = firstPlan(now);
    const waits: number[] = [(plan.at - now) / 1000];
    while (plan) {
      now = plan.at;
      plan = advancePlan(plan, now);
      if (plan) waits.push((plan.at - now) / 1000);
    }
    expect(waits).toEqual([2, 5, 10, 20, ...Array<number>(16).fill(30)]);
  });

  it('gives up after the 20th try', () => {
    expect(advancePlan({ attempt: 19, at: 0 }, 0)).toEqual({ attempt: 20, at: 30_000 });
    expect(advancePlan({ attempt: 20, at: 0 }, 0)).toBeNull();
  });

  it.each([
    { name: 'full wait', at: 2000, clock: 0, want: 'Reconnecting in 2s · try 1 of 20' },
    { name: 'part of a second rounds up', at: 2000, clock: 1, want: 'Reconnecting in 2s · try 1 of 20' },
    { name: 'overdue shows 0', at: 2000, clock: 5000, want: 'Reconnecting in 0s · try 1 of 20' },
  ])('countdown: $name', ({ at, clock, want }) => {
    expect(planText({ attempt: 1, at }, clock)).toBe(want);
  });

  it('recognises a refused password', () => {
    expect(isPasswordRefusal('The server refused the connection. Check the RCON password.')).toBe(true);
    expect(isPasswordRefusal('Connection refused.')).toBe(false);
  });

  it.each([
    { name: 'a refused password', error: 'The server refused the connection. Check the RCON password.', want: 'Stopped reconnecting: the server refused the password.' },
    {
      name: 'no password saved or held',
      error: 'No password is saved for this server.',
      want: 'Stopped reconnecting: no password is saved for this server. Pick the server and enter its password to connect.',
    },
    {
      name: 'a saved password that cannot be read',
      error: "The saved password can't be read on this computer. Edit the server and enter it again.",
      want: "Stopped reconnecting: the saved password can't be read on this computer. Edit the server and enter it again.",
    },
    { name: 'an unreachable server tries on', error: 'Could not connect: connection refused.', want: null },
    // Only the program's own sentence, whole: a server's text that carries it is another failure.
    { name: "the sentence inside a server's text", error: 'Could not connect: No password is saved for this server.', want: null },
    { name: 'the sentence with more after it', error: 'No password is saved for this server. Or is it?', want: null },
  ])('stops reconnecting: $name', ({ error, want }) => {
    expect(stopLine(error)).toBe(want);
  });
});
