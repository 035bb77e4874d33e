import { describe, expect, it } from 'vitest';
import { offlineText } from './connect_failure';

const IDLE = 'Connect to a server to see its stats.';

describe('offline text', () => {
  it.each([
    ['no failed connect', null, IDLE],
    [
      'a refused connection',
      { name: 'Zulu Refused', error: 'Could not connect: connection refused. Is the server running, with rcon.web 1 and the right port?' },
      'Could not connect to Zulu Refused: connection refused. Is the server running, with rcon.web 1 and the right port?',
    ],
    [
      'a name that does not resolve',
      { name: 'EU Main', error: "Could not connect: couldn't find nowhere.invalid: Host not found" },
      "Could not connect to EU Main: couldn't find nowhere.invalid: Host not found",
    ],
    [
      'a refused password',
      { name: 'EU Main', error: 'The server refused the connection. Check the RCON password.' },
      'Could not connect to EU Main: The server refused the connection. Check the RCON password.',
    ],
    [
      'no password to try: what to do follows',
      { name: 'EU Main', error: 'No password is saved for this server.' },
      'Could not connect to EU Main: No password is saved for this server. Pick the server and enter its password to connect.',
    ],
    ['the prefix only at the start', { name: 'A', error: 'Busy. Could not connect: later' }, 'Could not connect to A: Busy. Could not connect: later'],
  ] as const)('%s', (_label, failure, want) => {
    expect(offlineText(failure, IDLE)).toBe(want);
  });
});
