// The program started on fresh folders with one saved server that points at a fresh fake game server.
import assert from 'node:assert/strict';
import { startFakeServer } from './fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';

// Resolves with { fake, dirs, app, server (the saved server as `profile_save` answered), stop() }.
// Whatever was started is stopped again when a later step fails. `bin` runs another copy of the
// program (see startApp).
export async function startAppWithServer({ name = 'Fake Server', password = 'right', framework = 'oxide', env = {}, bin } = {}) {
  const started = { fake: null, dirs: null, app: null };
  const stop = async () => {
    await started.app?.stop();
    await started.dirs?.remove();
    started.fake?.stop();
  };
  try {
    started.fake = await startFakeServer(['--password', password, '--framework', framework]);
    started.dirs = await makeProfileDirs();
    started.app = await startApp({ dirs: started.dirs, env: { USERNAME: 'e2e-admin', ...env }, ...(bin ? { bin } : {}) });
    const args = { name, host: '127.0.0.1', port: started.fake.port, password };
    const saved = await invoke(started.app.page, 'api_invoke', { cmd: 'profile_save', args, server: null });
    assert.equal(saved.ok, true, saved.error);
    return { ...started, server: saved.value, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
