// What the server pages say while not connected: why the last connect failed, when it did.
import { ENTER_PASSWORD, NO_PASSWORD } from './reconnect';

/** The last connect that the user started (or the start-up connect) and its failure. */
export interface ConnectFailure {
  /** The saved server's name (its address when it has none). */
  name: string;
  /** The program's failure text. */
  error: string;
}

// The connection's own failures already begin so; the page's sentence names the server instead.
const CONNECT_PREFIX = 'Could not connect: ';

/** "Could not connect to {name}: {error}", and what to do when no password is known. */
export function connectFailureText(failure: ConnectFailure): string {
  const error = failure.error.startsWith(CONNECT_PREFIX) ? failure.error.slice(CONNECT_PREFIX.length) : failure.error;
  const said = `Could not connect to ${failure.name}: ${error}`;
  // The program says what is missing; only the window knows how the user gives it.
  return error === NO_PASSWORD ? `${said} ${ENTER_PASSWORD}` : said;
}

/** A server page's text while not connected: the last connect's failure, else the page's own `idle` text. */
export function offlineText(failure: ConnectFailure | null, idle: string): string {
  return failure ? connectFailureText(failure) : idle;
}
