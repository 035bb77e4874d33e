// The automatic reconnect plan after a dropped connection: waits of 2, 5, 10, 20 and then 30 s, at most 20 tries.

export const MAX_RECONNECT_TRIES = 20;

/** Seconds to wait before each try, by try number; every later try waits as long as the last. */
const DELAYS_S = [2, 5, 10, 20, 30] as const;

export interface ReconnectPlan {
  /** Number of the next try, 1 to MAX_RECONNECT_TRIES. */
  attempt: number;
  /** Epoch ms at which that try runs. */
  at: number;
}

/** The wait before try `attempt` (1-based), in ms. */
export function reconnectDelayMs(attempt: number): number {
  const index = Math.max(0, Math.min(attempt, DELAYS_S.length) - 1);
  return (DELAYS_S[index] ?? 30) * 1000;
}

/** The plan right after a drop: try 1 after the first wait. */
export function firstPlan(now: number): ReconnectPlan {
  return { attempt: 1, at: now + reconnectDelayMs(1) };
}

/** The plan after a failed try, or null when that was the last try (give up). */
export function advancePlan(plan: ReconnectPlan, now: number): ReconnectPlan | null {
  const attempt = plan.attempt + 1;
  if (attempt > MAX_RECONNECT_TRIES) return null;
  return { attempt, at: now + reconnectDelayMs(attempt) };
}

/** Whole seconds until the next try as the sidebar counts them down (never below 0). */
export function secondsUntil(plan: ReconnectPlan, clock: number): number {
  return Math.max(0, Math.ceil((plan.at - clock) / 1000));
}

/** The countdown line of the reconnecting card. */
export function planText(plan: ReconnectPlan, clock: number): string {
  return `Reconnecting in ${secondsUntil(plan, clock)}s · try ${plan.attempt} of ${MAX_RECONNECT_TRIES}`;
}

/** A failure text that means the server refused the password: reconnecting stops at once. */
export function isPasswordRefusal(error: string): boolean {
  return error.includes('RCON password');
}

/** The program's answer to a connect of a server that has neither a saved nor a held password. */
export const NO_PASSWORD = 'No password is saved for this server.';

/** The program's answer when the saved password cannot be unprotected on this computer. */
const PASSWORD_UNREADABLE = "The saved password can't be read on this computer. Edit the server and enter it again.";

/** What the user does about a missing password. */
export const ENTER_PASSWORD = 'Pick the server and enter its password to connect.';

/**
 * The console line when a failed try ends reconnecting at once, or null while tries may go on.
 * Without a password to try, no later try can work until the user gives one. Those failures are
 * the program's own sentences, matched whole: a game server's free text comes wrapped in others.
 */
export function stopLine(error: string): string | null {
  if (isPasswordRefusal(error)) return 'Stopped reconnecting: the server refused the password.';
  if (error === NO_PASSWORD) return `Stopped reconnecting: no password is saved for this server. ${ENTER_PASSWORD}`;
  if (error === PASSWORD_UNREADABLE) return "Stopped reconnecting: the saved password can't be read on this computer. Edit the server and enter it again.";
  return null;
}
