// The Scheduled tasks page's flows against scripted commands and manual timers.
import { describe, expect, it } from 'vitest';
import { manualTimers } from '../../test/manual_timers';
import { TASKS_RELOAD_MS, TasksModel } from './tasks_model';

const settle = () => new Promise((r) => setTimeout(r, 0));

const stored = (id: number, name: string, extra: Record<string, unknown> = {}) => ({
  id,
  serverId: 1,
  name,
  enabled: true,
  trigger: { kind: 'daily', times: ['04:00'], days: [] },
  action: { kind: 'restart', seconds: 300, message: 'Back soon' },
  timezone: 'Europe/Berlin',
  nextRun: 1_900_000_000,
  lastRun: null,
  lastResult: null,
  ...extra,
});

type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

function setup(answers: Record<string, Answer> = {}) {
  const timers = manualTimers();
  const script: Record<string, Answer> = { tasks_list: [stored(1, 'Nightly')], task_save: stored(2, 'Saved'), ...answers };
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const results: { text: string; error: boolean }[] = [];
  const model = new TasksModel({
    call: async (command, args) => {
      calls.push([command, args]);
      const a = script[command];
      const value = typeof a === 'function' ? await (a as (args: unknown) => unknown)(args) : a;
      if (value instanceof Error) throw value.message;
      return value ?? null;
    },
    showResult: (text, error) => results.push({ text, error }),
    setInterval: (fn, ms) => timers.setInterval(fn, ms),
    clearInterval: (h) => timers.clearInterval(h),
    zone: () => 'Asia/Tokyo',
  });
  const named = (cmd: string) => calls.filter(([c]) => c === cmd);
  return { model, timers, calls, named, results, script };
}

describe('loading', () => {
  it('loads at once and every 15 s while visible, and stops while hidden', async () => {
    const s = setup();
    s.model.setVisible(false);
    s.timers.advance(TASKS_RELOAD_MS * 2);
    expect(s.named('tasks_list').length).toBe(0);
    s.model.setVisible(true);
    await settle();
    expect(s.named('tasks_list').length).toBe(1);
    expect(s.model.getState().tasks?.map((t) => t.name)).toEqual(['Nightly']);
    for (let i = 0; i < 2; i++) {
      s.timers.advance(TASKS_RELOAD_MS);
      await settle();
    }
    expect(s.named('tasks_list').length).toBe(3);
    s.model.setVisible(false);
    s.timers.advance(TASKS_RELOAD_MS * 3);
    expect(s.named('tasks_list').length).toBe(3);
    s.model.setVisible(true); // resumes with an immediate load
    expect(s.named('tasks_list').length).toBe(4);
    s.model.stop();
    expect(s.timers.pending()).toBe(0);
  });

  it('skips a turn while its reading is unanswered; a reload after a change follows that reading', async () => {
    let answer: (list: unknown[]) => void = () => undefined;
    const s = setup({ tasks_list: () => new Promise((resolve) => (answer = resolve)) });
    s.model.setVisible(true);
    s.timers.advance(TASKS_RELOAD_MS * 3);
    await settle();
    expect(s.named('tasks_list').length).toBe(1);
    const reloaded = s.model.load(); // after a change: not beside the reading on its way
    await settle();
    expect(s.named('tasks_list').length).toBe(1);
    const first = answer;
    first([stored(1, 'Before')]);
    await settle();
    expect(s.named('tasks_list').length).toBe(2);
    answer([stored(1, 'After')]);
    await reloaded;
    expect(s.model.getState().tasks?.map((t) => t.name)).toEqual(['After']);
    s.model.stop();
  });

  it('shows a failed load and clears it with the next one', async () => {
    const s = setup({ tasks_list: new Error('Could not access tasks: disk I/O error') });
    await s.model.load();
    expect(s.model.getState()).toMatchObject({ tasks: null, loadError: 'Could not access tasks: disk I/O error' });
    s.script.tasks_list = [];
    await s.model.load();
    expect(s.model.getState()).toMatchObject({ tasks: [], loadError: null });
  });
});

describe('a failed load', () => {
  // Each step answers tasks_list and says which rows and error the page then has.
  it.each([
    ['after rows', [[stored(1, 'Nightly')], 'Could not access tasks: database is locked'], [null, 'Could not access tasks: database is locked']],
    ['after an empty list', [[], 'Could not access tasks: disk I/O error'], [null, 'Could not access tasks: disk I/O error']],
    ['twice, then a good one', ['first', 'second', [stored(2, 'Hourly')]], [['Hourly'], null]],
  ] as const)('clears the rows until a load succeeds: %s', async (_name, answers, [names, error]) => {
    const s = setup();
    for (const answer of answers) {
      s.script.tasks_list = typeof answer === 'string' ? new Error(answer) : answer;
      await s.model.load();
      if (typeof answer === 'string') expect(s.model.getState()).toMatchObject({ tasks: null, loadError: answer });
    }
    expect(s.model.getState().tasks?.map((t) => t.name) ?? null).toEqual(names);
    expect(s.model.getState().loadError).toBe(error);
  });
});

describe('the editor', () => {
  it('keeps what the user typed through the reloads', async () => {
    const s = setup();
    s.model.setVisible(true);
    await settle();
    s.model.openEdit(s.model.getState().tasks![0]!);
    s.model.updateForm((f) => ({ ...f, name: 'Typed but not saved', times: ['05:30'] }));
    s.script.tasks_list = [stored(1, 'Renamed elsewhere', { trigger: { kind: 'interval', minutes: 60 } })];
    s.timers.advance(TASKS_RELOAD_MS);
    await settle();
    expect(s.model.getState().tasks?.[0]?.name).toBe('Renamed elsewhere');
    expect(s.model.getState().editor?.form).toMatchObject({ name: 'Typed but not saved', times: ['05:30'], triggerKind: 'daily' });
  });

  it('saves a new task for the chosen server in the current zone, closes and reloads', async () => {
    const s = setup({ task_save: stored(5, 'Daily restart') });
    s.model.openNew(3);
    expect(s.model.getState().editor?.task).toMatchObject({ id: null, serverId: 3, timezone: 'Asia/Tokyo' });
    await s.model.save();
    expect(s.named('task_save')).toEqual([
      [
        'task_save',
        {
          task: {
            id: null,
            serverId: 3,
            name: '',
            enabled: true,
            trigger: { kind: 'daily', times: ['04:00'], days: [] },
            action: { kind: 'restart', seconds: 300, message: 'Daily restart. Back in a few minutes!' },
            timezone: 'Asia/Tokyo',
            nextRun: null,
            lastRun: null,
            lastResult: null,
          },
        },
      ],
    ]);
    // The name is the one the program stored (a default for an empty one).
    expect(s.results).toEqual([{ text: 'Saved "Daily restart".', error: false }]);
    expect(s.model.getState().editor).toBeNull();
    await settle();
    expect(s.named('tasks_list').length).toBe(1);
  });

  it('keeps the editor open with the error of a refused save, and saves again', async () => {
    const s = setup({ task_save: new Error('Pick between 1 minute and 1 week.') });
    s.model.openNew(1);
    s.model.updateForm((f) => ({ ...f, triggerKind: 'interval', every: '' }));
    await s.model.save();
    expect(s.model.getState().editor).toMatchObject({ saving: false, error: 'Pick between 1 minute and 1 week.' });
    expect(s.results).toEqual([]);
    s.script.task_save = stored(9, 'Every 5');
    s.model.updateForm((f) => ({ ...f, every: '5' }));
    await s.model.save();
    expect(s.named('task_save')[1]?.[1]).toMatchObject({ task: { trigger: { kind: 'interval', minutes: 5 } } });
    expect(s.model.getState().editor).toBeNull();
  });

  it('leaves an editor opened during a save alone', async () => {
    let answer!: (v: unknown) => void;
    const s = setup({ task_save: () => new Promise((r) => (answer = r)) });
    await s.model.load();
    s.model.openNew(1);
    const saving = s.model.save();
    expect(s.model.getState().editor?.saving).toBe(true);
    s.model.openEdit(s.model.getState().tasks![0]!);
    answer(stored(2, 'New one'));
    await saving;
    expect(s.model.getState().editor).toMatchObject({ saving: false, error: null, task: { id: 1 } });
    expect(s.results).toEqual([{ text: 'Saved "New one".', error: false }]);
  });
});

describe('row actions', () => {
  it('turns a task off by saving it with enabled flipped, and shows a refusal', async () => {
    const s = setup();
    await s.model.load();
    const task = s.model.getState().tasks![0]!;
    await s.model.toggle(task);
    expect(s.named('task_save')[0]?.[1]).toEqual({ task: { ...task, enabled: false } });
    s.script.task_save = new Error('That saved server no longer exists.');
    await s.model.toggle(task);
    expect(s.results).toEqual([{ text: 'That saved server no longer exists.', error: true }]);
    expect(s.named('tasks_list').length).toBe(3);
  });

  it.each([
    ['on its server', 'Main', 'Done', { text: 'Ran "Nightly" on Main.', error: false }],
    ['on a deleted server', null, 'Done', { text: 'Ran "Nightly" on the server.', error: false }],
    ['that fails', 'Main', new Error("Couldn't connect: connection refused"), { text: `"Nightly" failed: Couldn't connect: connection refused`, error: true }],
  ])('runs by hand %s', async (_name, server, answer, result) => {
    let seenRunning: boolean | undefined;
    const s = setup({
      task_run_now: () => {
        seenRunning = s.model.getState().running.has(1);
        return answer;
      },
    });
    await s.model.load();
    s.model.ask(1, 'run');
    await s.model.runNow(s.model.getState().tasks![0]!, server);
    expect(seenRunning).toBe(true);
    expect(s.named('task_run_now')).toEqual([['task_run_now', { id: 1 }]]);
    expect(s.results).toEqual([result]);
    expect(s.model.getState()).toMatchObject({ asking: null });
    expect(s.model.getState().running.size).toBe(0);
    expect(s.named('tasks_list').length).toBe(2);
  });

  // The switch flipped after the editor opened: the editor's save keeps what the switch set last.
  it.each([
    ['turned off', true, [true], false],
    ['turned on', false, [true], true],
    ['off and on again', true, [true, true], true],
    ['a refused flip changes nothing', true, [false], true],
  ] as const)('an editor saves the enabled state the switch set last: %s', async (_name, enabled, flips, want) => {
    const s = setup({ tasks_list: [stored(1, 'Nightly', { enabled })] });
    await s.model.load();
    s.model.openEdit(s.model.getState().tasks![0]!);
    for (const accepted of flips) {
      s.script.task_save = accepted ? stored(1, 'Nightly') : new Error('Could not access tasks: database is locked');
      // The switch acts on the row as the list shows it; the list then reads what was stored.
      const row = s.model.getState().tasks![0]!;
      if (accepted) s.script.tasks_list = [stored(1, 'Nightly', { enabled: !row.enabled })];
      await s.model.toggle(row);
    }
    s.model.updateForm((f) => ({ ...f, message: 'Back in five' }));
    s.script.task_save = stored(1, 'Nightly');
    await s.model.save();
    const sent = s.named('task_save').at(-1)?.[1] as { task: { enabled: boolean; action: { message: string } } };
    expect(sent.task.action.message).toBe('Back in five');
    expect(sent.task.enabled).toBe(want);
  });

  // An editor saved while the switch's own save is still under way must carry the new state as well;
  // a refused flip gives the editor its old state back.
  it.each([
    ['saved while the flip is under way', 'pending', false],
    ['saved after a refused flip', 'refused', true],
  ] as const)('an editor open during a flip saves what the user set last: %s', async (_name, flip, want) => {
    const s = setup({ tasks_list: [stored(1, 'Nightly', { enabled: true })] });
    await s.model.load();
    s.model.openEdit(s.model.getState().tasks![0]!);
    let answerFlip: (value: unknown) => void = () => {};
    s.script.task_save =
      flip === 'pending'
        ? () => new Promise((resolve) => (answerFlip = resolve))
        : new Error('Could not access tasks: database is locked');
    const flipped = s.model.toggle(s.model.getState().tasks![0]!);
    if (flip === 'refused') await flipped;
    s.script.task_save = stored(1, 'Nightly');
    await s.model.save();
    answerFlip(stored(1, 'Nightly', { enabled: false }));
    await flipped;
    const saves = s.named('task_save').map(([, args]) => (args as { task: { enabled: boolean } }).task.enabled);
    expect(saves).toEqual([false, want]);
  });

  it('deletes, closing its editor; a failed delete keeps everything', async () => {
    const s = setup({ task_delete: new Error('Could not access tasks: database is locked') });
    await s.model.load();
    const task = s.model.getState().tasks![0]!;
    s.model.openEdit(task);
    await s.model.remove(task);
    expect(s.results).toEqual([{ text: 'Could not access tasks: database is locked', error: true }]);
    expect(s.model.getState().editor).not.toBeNull();
    expect(s.named('tasks_list').length).toBe(1);

    s.script.task_delete = null;
    s.script.tasks_list = [];
    await s.model.remove(task);
    expect(s.named('task_delete').at(-1)).toEqual(['task_delete', { id: 1 }]);
    expect(s.results.at(-1)).toEqual({ text: 'Deleted "Nightly".', error: false });
    expect(s.model.getState()).toMatchObject({ editor: null, tasks: [] });
  });
});

describe('a deleted server', () => {
  // Server 1 has two tasks, server 2 one.
  const list = () => [stored(1, 'Nightly'), stored(2, 'Hourly', { serverId: 2 }), stored(3, 'Chat', { serverId: 1 })];
  const names = (s: ReturnType<typeof setup>) => s.model.getState().tasks?.map((t) => t.name) ?? null;

  it.each([
    { name: 'an editor of one of its tasks', open: (m: TasksModel) => m.openEdit(m.getState().tasks![2]!), stays: false },
    { name: "an editor of another server's task", open: (m: TasksModel) => m.openEdit(m.getState().tasks![1]!), stays: true },
    { name: 'an editor of a new task for it', open: (m: TasksModel) => m.openNew(1), stays: true },
    { name: 'no editor', open: () => undefined, stays: true },
  ])('drops its tasks at once, without waiting for a reading: $name', async ({ open, stays }) => {
    const s = setup({ tasks_list: list() });
    s.model.setVisible(true);
    await settle();
    open(s.model);
    const editor = s.model.getState().editor;
    s.model.ask(3, 'run');
    // The reading that follows the delete never answers here: the rows go without it.
    s.script.tasks_list = () => new Promise(() => undefined);
    s.model.serverDeleted(1);
    expect(names(s)).toEqual(['Hourly']);
    expect(s.model.getState().asking).toBeNull();
    expect(s.named('tasks_list').length).toBe(2);
    if (stays) {
      expect(s.model.getState().editor).toBe(editor);
      expect(s.results).toEqual([]);
    } else {
      // Saving it could only fail: it closes, and the header says why.
      expect(s.model.getState().editor).toBeNull();
      expect(s.results).toEqual([{ text: '"Chat" was deleted with its server.', error: false }]);
    }
    s.model.stop();
  });

  it('keeps them out of a list read before the delete that answers after it', async () => {
    const answers: ((list: unknown[]) => void)[] = [];
    const s = setup({ tasks_list: () => new Promise((resolve) => answers.push(resolve)) });
    s.model.setVisible(true);
    await settle();
    s.model.serverDeleted(1);
    answers[0]!(list());
    await settle();
    expect(names(s)).toEqual(['Hourly']);
    // The reading asked after the delete follows and is taken as it is.
    expect(answers).toHaveLength(2);
    answers[1]!([stored(2, 'Hourly', { serverId: 2 }), stored(4, 'Added meanwhile', { serverId: 2 })]);
    await settle();
    expect(names(s)).toEqual(['Hourly', 'Added meanwhile']);
    s.model.stop();
  });

  it('drops them while the page is hidden too, without a reading', async () => {
    const s = setup({ tasks_list: list() });
    await s.model.load();
    s.model.serverDeleted(1);
    expect(names(s)).toEqual(['Hourly']);
    expect(s.named('tasks_list').length).toBe(1);
  });
});
