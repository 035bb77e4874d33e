// Starts the fake uMod and Codefling program (commands in tests/support/fake_plugin_sites_main.cpp).
// Point the program at it with env { BRIMVALE_UMOD_BASE: fake.origin, BRIMVALE_CODEFLING_BASE: fake.origin }.
import { startScripted } from './scripted.mjs';
import { buildPath } from './build_paths.mjs';

export const FAKE_PLUGIN_SITES_BIN =
  process.env.FAKE_PLUGIN_SITES_BIN || buildPath('tests', 'fake_plugin_sites');

// Resolves with { port, origin, send(command), stop() } once the program listens.
export async function startFakePluginSites() {
  const fake = await startScripted(FAKE_PLUGIN_SITES_BIN, [], 'fake plugin sites');
  return { ...fake, origin: `http://127.0.0.1:${fake.port}` };
}
