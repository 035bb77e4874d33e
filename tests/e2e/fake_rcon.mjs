// Starts the fake game server program and scripts it over its stdin, one JSON line per command.
import { startScripted } from './scripted.mjs';
import { buildPath } from './build_paths.mjs';

export const FAKE_RCON_BIN = process.env.FAKE_RCON_BIN || buildPath('tests', 'fake_rcon_server');

// Resolves with { port, send(command), stop() } once the program prints its port.
export function startFakeServer(args = []) {
  return startScripted(FAKE_RCON_BIN, ['--port', '0', ...args], 'fake server');
}
