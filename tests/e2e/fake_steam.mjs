// Starts the fake Steam Web API program (commands in tests/support/fake_steam_main.cpp). Point the
// program at it with env { BRIMVALE_STEAM_API_BASE: fake.origin }.
import { startScripted } from './scripted.mjs';
import { buildPath } from './build_paths.mjs';

export const FAKE_STEAM_BIN = process.env.FAKE_STEAM_BIN || buildPath('tests', 'fake_steam_server');

// Resolves with { port, origin, send(command), stop() } once the program listens.
export async function startFakeSteam() {
  const fake = await startScripted(FAKE_STEAM_BIN, [], 'fake Steam');
  return { ...fake, origin: `http://127.0.0.1:${fake.port}` };
}
