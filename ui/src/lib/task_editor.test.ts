import { describe, expect, it } from 'vitest';
import {
  defaultServerId,
  digitsOnly,
  editedTask,
  editorStart,
  toggleDay,
  warningChoices,
  warningLabel,
  withActionKind,
  withTriggerKind,
  type EditorForm,
} from './task_editor';
import { DEFAULT_RESTART_MESSAGE, defaultTask, type Task } from './tasks';

const saved = (t: Partial<Task>): Task => ({
  ...defaultTask(3, 'Europe/Berlin'),
  id: 12,
  name: 'Nightly',
  nextRun: 1_800_000_000,
  lastRun: 1_700_000_000,
  lastResult: 'Done',
  ...t,
});

describe('start values', () => {
  it('opens a new task as a daily restart at 04:00', () => {
    expect(editorStart(defaultTask(5, 'UTC'))).toEqual({
      serverId: 5,
      name: '',
      actionKind: 'restart',
      triggerKind: 'daily',
      times: ['04:00'],
      days: [],
      every: '30',
      unit: 'minutes',
      seconds: 300,
      message: DEFAULT_RESTART_MESSAGE,
      commands: '',
    });
  });

  it.each([
    ['hours for a multiple of 60', { kind: 'interval', minutes: 120 }, { every: '2', unit: 'hours', times: ['04:00'], days: [] }],
    ['minutes otherwise', { kind: 'interval', minutes: 90 }, { every: '90', unit: 'minutes' }],
    ['daily keeps its times and days', { kind: 'daily', times: ['01:00', '13:00'], days: [6, 7] }, { every: '30', times: ['01:00', '13:00'], days: [6, 7] }],
    ['join', { kind: 'join' }, { triggerKind: 'join', every: '30', unit: 'minutes' }],
  ] as const)('trigger: %s', (_name, trigger, want) => {
    expect(editorStart(saved({ trigger: structuredClone(trigger) as Task['trigger'] }))).toMatchObject(want);
  });

  it.each([
    ['say', { kind: 'say', message: 'Hi' }, { actionKind: 'say', message: 'Hi', seconds: 300, commands: '' }],
    ['commands', { kind: 'commands', commands: 'a\nb' }, { actionKind: 'commands', message: '', commands: 'a\nb' }],
    ['restart', { kind: 'restart', seconds: 60, message: 'Bye' }, { actionKind: 'restart', seconds: 60, message: 'Bye' }],
  ] as const)('action: %s', (_name, action, want) => {
    expect(editorStart(saved({ action: { ...action } }))).toMatchObject(want);
  });
});

describe('rules between the fields', () => {
  const form = (f: Partial<EditorForm>): EditorForm => ({ ...editorStart(defaultTask(1, 'UTC')), ...f });

  it('moves a player trigger to daily when restart is chosen, and refuses a player trigger for a restart', () => {
    expect(withActionKind(form({ actionKind: 'say', triggerKind: 'join' }), 'restart').triggerKind).toBe('daily');
    expect(withActionKind(form({ actionKind: 'say', triggerKind: 'interval' }), 'restart').triggerKind).toBe('interval');
    expect(withTriggerKind(form({ actionKind: 'restart' }), 'leave').triggerKind).toBe('daily');
    expect(withTriggerKind(form({ actionKind: 'commands' }), 'leave').triggerKind).toBe('leave');
  });

  it("empties the restart's default reason when chat is chosen, and keeps a message the user wrote", () => {
    expect(withActionKind(form({}), 'say').message).toBe('');
    expect(withActionKind(form({ message: 'Server restarts now' }), 'say').message).toBe('Server restarts now');
    expect(withActionKind(form({}), 'commands').message).toBe(DEFAULT_RESTART_MESSAGE);
  });

  it.each([
    ['from every day, one off leaves six', [], 3, [1, 2, 4, 5, 6, 7]],
    ['the seventh back on stores every day', [1, 2, 4, 5, 6, 7], 3, []],
    ['a day on, kept sorted', [5, 1], 3, [1, 3, 5]],
    ['a day off', [1, 3, 5], 3, [1, 5]],
    ['the last selected day stays', [3], 3, [3]],
    ['another day next to the last one', [3], 4, [3, 4]],
  ])('day chips: %s', (_name, days, day, want) => {
    expect(toggleDay(days, day)).toEqual(want);
  });

  it('keeps only digits in the interval field', () => {
    expect(['90', '1.5', '-3', ' 2 h', ''].map(digitsOnly)).toEqual(['90', '15', '3', '2', '']);
  });

  it.each([
    [0, 'No warning'],
    [60, '1 minute'],
    [300, '5 minutes'],
    [1800, '30 minutes'],
    [45, '45 seconds'],
  ])('warning %i s reads "%s"', (seconds, label) => {
    expect(warningLabel(seconds)).toBe(label);
  });

  it('keeps a stored warning that is not one of the choices', () => {
    expect(warningChoices(300)).toEqual([0, 60, 300, 600, 900, 1800]);
    expect(warningChoices(3600)).toEqual([0, 60, 300, 600, 900, 1800, 3600]);
  });
});

describe('the task that is saved', () => {
  it('builds trigger and action from the chosen kinds and sends every other field back', () => {
    const task = saved({ trigger: { kind: 'interval', minutes: 30 }, action: { kind: 'say', message: 'x' } });
    const form: EditorForm = {
      ...editorStart(task),
      serverId: 4,
      name: ' Hourly ',
      triggerKind: 'interval',
      every: '2',
      unit: 'hours',
      actionKind: 'commands',
      commands: 'server.save\nsay {server}',
    };
    expect(editedTask(task, form, 'America/New_York')).toEqual({
      ...task,
      serverId: 4,
      name: ' Hourly ',
      trigger: { kind: 'interval', minutes: 120 },
      action: { kind: 'commands', commands: 'server.save\nsay {server}' },
      timezone: 'Europe/Berlin',
    });
  });

  it.each([
    ['daily', { triggerKind: 'daily', times: ['04:00', '16:00'], days: [1] }, { kind: 'daily', times: ['04:00', '16:00'], days: [1] }],
    ['interval in minutes', { triggerKind: 'interval', every: '45', unit: 'minutes' }, { kind: 'interval', minutes: 45 }],
    ['an empty interval goes as 0 for the program to refuse', { triggerKind: 'interval', every: '' }, { kind: 'interval', minutes: 0 }],
    ['join', { triggerKind: 'join', actionKind: 'say' }, { kind: 'join' }],
  ] as const)('trigger: %s', (_name, patch, trigger) => {
    const task = defaultTask(1, 'UTC');
    const form = { ...editorStart(task), ...patch } as EditorForm;
    expect(editedTask(task, form, 'UTC').trigger).toEqual(trigger);
  });

  it('gives a new task the current zone and a restart its warning and reason', () => {
    const task = defaultTask(1, 'UTC');
    const form = { ...editorStart(task), seconds: 600, message: 'Wipe' };
    expect(editedTask(task, form, 'Asia/Tokyo')).toMatchObject({
      id: null,
      timezone: 'Asia/Tokyo',
      action: { kind: 'restart', seconds: 600, message: 'Wipe' },
    });
  });
});

describe('server of a new task', () => {
  const profiles = [{ id: 4 }, { id: 9 }];
  it.each([
    ['the active server', profiles, 9, 9],
    ['the first without an active one', profiles, null, 4],
    ['the first when the active one is not saved', profiles, 77, 4],
    ['none without saved servers', [], null, null],
  ])('%s', (_name, list, active, want) => {
    expect(defaultServerId(list, active)).toBe(want);
  });
});
