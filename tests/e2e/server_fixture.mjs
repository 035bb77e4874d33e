// The program started on fresh folders with saved servers that point at fake game servers.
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

// The program started on fresh folders with one saved server for each of `fakes` ([name, fake game
// server] pairs, each taking `password`), the page reloaded so that its list shows them. Resolves
// with { dirs, app, saved (name to saved-server id), connectButton(name) (the selector of that
// server card's connect button), stop() }; stop ends the program and its folders, not the fakes.
export async function startAppWithServers(fakes, { password = 'right', env = {} } = {}) {
  const started = { dirs: null, app: null };
  const stop = async () => {
    await started.app?.stop();
    await started.dirs?.remove();
  };
  try {
    started.dirs = await makeProfileDirs();
    started.app = await startApp({ dirs: started.dirs, env: { USERNAME: 'e2e-admin', ...env } });
    const saved = {};
    for (const [name, fake] of fakes) {
      const args = { name, host: '127.0.0.1', port: fake.port, password };
      const answer = await invoke(started.app.page, 'api_invoke', { cmd: 'profile_save', args, server: null });
      assert.equal(answer.ok, true, answer.error);
      saved[name] = answer.value.id;
    }
    await started.app.page.reload({ waitUntil: 'load' });
    const connectButton = (name) =>
      `[data-testid="server-card"][data-server-id="${saved[name]}"] [data-testid="server-card-connect"]`;
    return { ...started, saved, connectButton, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
