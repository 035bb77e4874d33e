// The real program records a saved server in the background, with no window command connecting it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invoke } from './harness.mjs';
import { startAppWithServer } from './server_fixture.mjs';

describe('recorder', { timeout: 120_000 }, () => {
  let started;

  before(async () => {
    started = await startAppWithServer();
  });

  after(async () => {
    await started?.stop();
  });

  const api = (cmd, args, selected = null) => invoke(started.app.page, 'api_invoke', { cmd, args, server: selected });

  test('a saved server, never connected from the window, is sampled within a tick and its history fills', async () => {
    const id = started.server.id;

    // The recorder ticks every 15 s; the server was saved after its first tick.
    let entry;
    const deadline = Date.now() + 40_000;
    while (Date.now() < deadline) {
      const status = await api('recorder_status', {});
      assert.equal(status.ok, true, status.error);
      entry = status.value.servers.find((s) => s.id === id);
      if (entry?.lastSample !== null && entry?.lastSample !== undefined) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    assert.equal(entry.recording, true);
    assert.equal(entry.connected, true);
    assert.equal(typeof entry.lastSample, 'number', 'no sample within 40 s');
    assert.equal(typeof entry.maxPlayers, 'number');

    const { requests } = await started.fake.send({ op: 'requests' });
    const sent = requests.map((r) => r.message);
    assert.ok(sent.includes('serverinfo'), sent.join(', '));

    const history = await api('stats_history', { range: '24h' }, id);
    assert.equal(history.ok, true, history.error);
    assert.equal(history.value.points.length, 1);
    assert.equal(history.value.points[0].slots, entry.maxPlayers);

    const all = await api('history_all', { range: '24h' });
    assert.equal(all.ok, true, all.error);
    const row = all.value.servers.find((s) => s.id === id);
    assert.equal(row.firstSample, entry.lastSample);
    assert.equal(row.connected, true);
  });
});
