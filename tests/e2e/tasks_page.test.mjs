// The Scheduled tasks page in the real window, against the fake game server program.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invoke } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';
import { startAppWithServer } from './server_fixture.mjs';

describe('scheduled tasks page', { timeout: 180_000 }, () => {
  let fixture;
  let app;
  let fake;
  let server;
  const page = () => app.page;

  before(async () => {
    fixture = await startAppWithServer();
    ({ app, fake, server } = fixture);
    // The page reads the saved servers at start.
    await page().reload({ waitUntil: 'load' });
  });

  after(async () => {
    await fixture?.stop();
  });

  const api = (cmd, args) => invoke(app.page, 'api_invoke', { cmd, args, server: null });
  const { waitFor, setField } = pageHelpers(() => app);
  const text = (id) => page().$eval($(id), (el) => el.textContent);
  const waitForText = (id, want) =>
    waitFor(([i, w]) => document.querySelector(`[data-testid="${i}"]`)?.textContent === w, [id, want], 15_000);
  const waitForNotice = (want) => waitForText('header-notice', want);
  const sent = async () => (await fake.send({ op: 'requests' })).requests.map((r) => r.message);

  test('with no tasks the page invites the first one', async () => {
    await page().click($('rail-tasks'));
    await waitFor(() => document.querySelector('[data-testid="tasks-empty"]') !== null);
    assert.equal(await text('tasks-empty'), 'No tasks yet. Add a daily restart or a chat message to get started.');
  });

  test('a refused save keeps the editor and its error', async () => {
    await page().click($('task-new'));
    await page().click($('task-trigger-interval'));
    await setField('task-every', '');
    await page().click($('task-save'));
    await waitForText('task-editor-error', 'Pick between 1 minute and 1 week.');
    assert.equal((await api('tasks_list')).value.length, 0);
    await page().click($('task-cancel'));
    assert.equal(await page().$($('task-editor')), null);
  });

  test('a daily task is created from the editor', async () => {
    await page().click($('task-new'));
    const zone = await page().evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC');
    assert.equal(await page().$eval('.task-editor .hint', (el) => el.textContent), `Times are in your time zone (${zone}).`);
    await page().click($('task-action-commands'));
    // Restart only: the player triggers come back for other actions.
    assert.equal(await page().$eval($('task-trigger-join'), (el) => el.disabled), false);
    await setField('task-name-field', 'Nightly notice');
    await page().type($('task-commands'), 'say Restart soon on {server}');
    await page().click($('task-day-1')); // every day but Monday
    await page().click($('task-save'));
    await waitForNotice('Saved "Nightly notice".');
    await waitFor(() => document.querySelectorAll('[data-testid="task-row"]').length === 1);
    assert.equal(await page().$($('task-editor')), null);
    assert.equal(await text('task-desc'), 'Tue–Sun at 4:00 · Run: say Restart soon on {server}');
    // Monday is off, so from Sunday after 4:00 the next run is on Tuesday.
    assert.match(await text('task-meta'), /^Next: (today|tomorrow|Tue, \w{3} \d{1,2}) 4:00 · Hasn't run yet$/);

    const [task] = (await api('tasks_list')).value;
    assert.deepEqual(
      { serverId: task.serverId, trigger: task.trigger, action: task.action, timezone: task.timezone, enabled: task.enabled },
      {
        serverId: server.id,
        trigger: { kind: 'daily', times: ['04:00'], days: [2, 3, 4, 5, 6, 7] },
        action: { kind: 'commands', commands: 'say Restart soon on {server}' },
        timezone: zone,
        enabled: true,
      },
    );
  });

  test('run now asks first, then sends the command with its placeholders filled', async () => {
    await page().click($('task-run'));
    assert.equal(await page().$eval($('task-ask'), (el) => el.textContent), 'Run it now?YesNo');
    assert.ok(!(await sent()).some((m) => m.startsWith('say Restart soon')), 'nothing runs before "Yes"');
    await page().click($('task-ask-yes'));
    await waitForNotice('Ran "Nightly notice" on Fake Server.');
    assert.ok((await sent()).includes('say Restart soon on "Fake Server"'), JSON.stringify(await sent()));
    await waitFor(() => /Last: today \d+:\d\d, Done \(run by hand\)$/.test(document.querySelector('[data-testid="task-meta"]')?.textContent ?? ''));
  });

  test('the switch turns the task off', async () => {
    await page().click($('task-switch'));
    await waitFor(() => document.querySelector('[data-testid="task-meta"]')?.textContent.startsWith('Off · '));
    assert.equal((await api('tasks_list')).value[0].enabled, false);
  });

  test('delete asks first, then the task is gone', async () => {
    await page().click($('task-delete'));
    assert.equal(await page().$eval($('task-ask'), (el) => el.textContent), 'Delete it?YesNo');
    await page().click($('task-ask-yes'));
    await waitForNotice('Deleted "Nightly notice".');
    await waitFor(() => document.querySelector('[data-testid="tasks-empty"]') !== null);
    assert.deepEqual((await api('tasks_list')).value, []);
  });

  test("deleting a server takes its tasks off the page at once and closes an editor of one of them", async () => {
    const spare = await api('profile_save', { name: 'Spare', host: '127.0.0.1', port: fake.port, password: null, color: null });
    assert.equal(spare.ok, true, spare.error);
    const task = (serverId, name, message) => ({
      id: null,
      serverId,
      name,
      enabled: true,
      trigger: { kind: 'interval', minutes: 60 },
      action: { kind: 'say', message },
      timezone: 'UTC',
    });
    for (const t of [task(server.id, 'Keep me', 'Hello'), task(spare.value.id, 'Spare hello', 'Hi'), task(spare.value.id, 'Spare bye', 'Bye')]) {
      const saved = await api('task_save', { task: t });
      assert.equal(saved.ok, true, saved.error);
    }
    await page().reload({ waitUntil: 'load' });
    await page().click($('rail-tasks'));
    const names = () => page().$$eval($('task-name'), (els) => els.map((el) => el.textContent));
    await waitFor(() => document.querySelectorAll('[data-testid="task-row"]').length === 3);
    assert.deepEqual(await names(), ['Keep me', 'Spare hello', 'Spare bye']);
    await page().$$eval($('task-edit'), (els) => els[2].click());
    await page().waitForSelector($('task-editor'));

    const card = `${$('server-card')}[data-server-id="${spare.value.id}"]`;
    await page().click(`${card} ${$('server-card-delete')}`);
    await page().click(`${card} ${$('server-card-delete-confirm')}`);
    await waitFor((sel) => document.querySelector(sel) === null, card);
    // By the time the server has left the list, its tasks have left the page.
    assert.deepEqual(await names(), ['Keep me']);
    assert.equal(await page().$($('task-editor')), null);
    assert.equal(await text('header-notice'), '"Spare bye" was deleted with its server.');
    assert.deepEqual((await api('tasks_list')).value.map((t) => t.name), ['Keep me']);
  });
});

describe('scheduled tasks page, when the web view knows no time zone', { timeout: 120_000 }, () => {
  let fixture;
  let app;
  let server;
  const page = () => app.page;

  before(async () => {
    // With TZ=UTC0 the engine reports the zone "Etc/Unknown", which no task can be saved with.
    fixture = await startAppWithServer({ env: { TZ: 'UTC0' } });
    ({ app, server } = fixture);
    await page().reload({ waitUntil: 'load' });
  });

  after(async () => {
    await fixture?.stop();
  });

  const api = (cmd, args) => invoke(app.page, 'api_invoke', { cmd, args, server: null });
  const { waitFor } = pageHelpers(() => app);

  test('a new task reads and saves the zone as UTC', async () => {
    assert.equal(await page().evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone), 'Etc/Unknown');
    await page().click($('rail-tasks'));
    await page().click($('task-new'));
    assert.equal(await page().$eval('.task-editor .hint', (el) => el.textContent), 'Times are in your time zone (UTC).');
    await page().click($('task-save'));
    await waitFor(() => document.querySelectorAll('[data-testid="task-row"]').length === 1, [], 15_000);
    assert.equal(await page().$($('task-editor')), null, 'the save went through');
    const [task] = (await api('tasks_list')).value;
    assert.deepEqual({ serverId: task.serverId, timezone: task.timezone }, { serverId: server.id, timezone: 'UTC' });
    assert.match(await page().$eval($('header-notice'), (el) => el.textContent), new RegExp(`^Saved "${task.name}"\\.$`));
  });
});
