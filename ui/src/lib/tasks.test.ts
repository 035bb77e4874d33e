import { describe, expect, it } from 'vitest';
import {
  actionText,
  clockText,
  daysText,
  defaultTask,
  intervalText,
  metaText,
  parseTasks,
  triggerText,
  usableZone,
  whenText,
  type Action,
  type Task,
  type Trigger,
} from './tasks';

describe('days', () => {
  it.each([
    ['every day', [], 'Every day'],
    ['weekdays', [1, 2, 3, 4, 5], 'Weekdays'],
    ['a run of three and a lone day', [1, 2, 3, 5], 'Mon–Wed, Fri'],
    ['a run of two', [6, 7], 'Sat, Sun'],
    ['one day', [3], 'Wed'],
    ['unsorted, with a duplicate', [7, 1, 1, 6], 'Mon, Sat, Sun'],
    ['six days', [2, 3, 4, 5, 6, 7], 'Tue–Sun'],
    ['five days that are not weekdays', [1, 2, 3, 4, 6], 'Mon–Thu, Sat'],
    ['two runs of three', [1, 2, 3, 5, 6, 7], 'Mon–Wed, Fri–Sun'],
  ])('%s', (_name, days, text) => {
    expect(daysText(days)).toBe(text);
  });
});

describe('trigger texts', () => {
  it.each([
    ['minute', 1, 'Every minute'],
    ['minutes', 90, 'Every 90 minutes'],
    ['hour', 60, 'Every hour'],
    ['hours', 120, 'Every 2 hours'],
    ['day', 1440, 'Every day'],
    ['days', 4320, 'Every 3 days'],
    ['a week of minutes is days', 10_080, 'Every 7 days'],
    ['36 hours', 2160, 'Every 36 hours'],
  ])('interval: %s', (_name, minutes, text) => {
    expect(intervalText(minutes)).toBe(text);
  });

  it.each<[string, Trigger, string]>([
    ['daily, clock times without a leading zero', { kind: 'daily', times: ['04:00', '16:30'], days: [] }, 'Every day at 4:00, 16:30'],
    ['daily on some days', { kind: 'daily', times: ['00:05'], days: [6, 7] }, 'Sat, Sun at 0:05'],
    ['interval', { kind: 'interval', minutes: 120 }, 'Every 2 hours'],
    ['join', { kind: 'join' }, 'When a player joins'],
    ['leave', { kind: 'leave' }, 'When a player leaves'],
  ])('%s', (_name, trigger, text) => {
    expect(triggerText(trigger)).toBe(text);
  });

  it('shows stored times as they are, without converting zones', () => {
    expect(['04:00', '23:59', '4:5'].map(clockText)).toEqual(['4:00', '23:59', '4:5']);
  });
});

describe('action texts', () => {
  it.each<[string, Action, string]>([
    ['restart with minutes', { kind: 'restart', seconds: 300, message: 'x' }, 'Restart with a 5 min warning'],
    ['restart rounds the minutes', { kind: 'restart', seconds: 90, message: 'x' }, 'Restart with a 2 min warning'],
    ['restart with seconds', { kind: 'restart', seconds: 30, message: 'x' }, 'Restart with a 30 s warning'],
    ['restart straight away', { kind: 'restart', seconds: 0, message: 'x' }, 'Restart straight away'],
    ['say', { kind: 'say', message: 'Hello {player}' }, 'Say: Hello {player}'],
    ['one command among blank lines', { kind: 'commands', commands: '\n  server.save  \r\n\n' }, 'Run: server.save'],
    ['several commands', { kind: 'commands', commands: 'server.save\n\nsay hi\nstatus' }, 'Run 3 commands'],
  ])('%s', (_name, action, text) => {
    expect(actionText(action)).toBe(text);
  });
});

describe('times of runs', () => {
  // Local times, as the page shows them; built with local dates so the zone of the machine does not matter.
  const now = new Date(2026, 2, 28, 22, 30).getTime(); // Saturday 28 March 2026
  const at = (...parts: [number, number, number, number, number]) => new Date(...parts).getTime() / 1000;
  it.each([
    ['later today', at(2026, 2, 28, 23, 5), 'today 23:05'],
    ['earlier today', at(2026, 2, 28, 0, 0), 'today 0:00'],
    ['tomorrow', at(2026, 2, 29, 4, 0), 'tomorrow 4:00'],
    ['the day after', at(2026, 2, 30, 4, 0), 'Mon, Mar 30 4:00'],
    ['yesterday', at(2026, 2, 27, 9, 7), 'Fri, Mar 27 9:07'],
    ['next year', at(2027, 0, 1, 12, 0), 'Fri, Jan 1 12:00'],
  ])('%s', (_name, seconds, text) => {
    expect(whenText(seconds, now)).toBe(text);
  });

  const task = (t: Partial<Task>): Task => ({ ...defaultTask(1, 'UTC'), id: 1, name: 'T', ...t });
  it.each([
    ['enabled, never run', task({ nextRun: at(2026, 2, 29, 4, 0) }), { next: 'Next: tomorrow 4:00', last: "Hasn't run yet", failed: false }],
    ['off', task({ enabled: false, nextRun: null }), { next: 'Off', last: "Hasn't run yet", failed: false }],
    ['join task, ran', task({ lastRun: at(2026, 2, 28, 21, 0), lastResult: 'Done' }), { next: null, last: 'Last: today 21:00, Done', failed: false }],
    ['failed', task({ lastRun: at(2026, 2, 28, 21, 0), lastResult: 'Failed: The server is offline.' }), { next: null, last: 'Last: today 21:00, Failed: The server is offline.', failed: true }],
    ['skipped', task({ lastRun: at(2026, 2, 28, 21, 0), lastResult: 'Skipped: too late' }), { next: null, last: 'Last: today 21:00, Skipped: too late', failed: true }],
    ['a failure by hand is a failure', task({ lastRun: at(2026, 2, 28, 21, 0), lastResult: 'Failed: x (run by hand)' }), { next: null, last: 'Last: today 21:00, Failed: x (run by hand)', failed: true }],
  ])('meta: %s', (_name, t, meta) => {
    expect(metaText(t, now)).toEqual(meta);
  });
});

describe('task list answer', () => {
  it('reads the tasks and skips entries it cannot read', () => {
    const good = {
      action: { kind: 'say', message: 'hi' },
      enabled: false,
      id: 7,
      lastResult: null,
      lastRun: null,
      name: 'Hi',
      nextRun: null,
      serverId: 2,
      timezone: 'Europe/Berlin',
      trigger: { kind: 'interval', minutes: 30 },
    };
    const tasks = parseTasks([good, { ...good, id: null }, { ...good, trigger: { kind: 'Daily' } }, { ...good, action: null }, 'x']);
    expect(tasks).toEqual([
      {
        id: 7,
        serverId: 2,
        name: 'Hi',
        enabled: false,
        trigger: { kind: 'interval', minutes: 30 },
        action: { kind: 'say', message: 'hi' },
        timezone: 'Europe/Berlin',
        nextRun: null,
        lastRun: null,
        lastResult: null,
      },
    ]);
  });
});

describe('time zone of new tasks', () => {
  it.each([
    ['a zone', 'Europe/Berlin', 'Europe/Berlin'],
    ['UTC itself', 'UTC', 'UTC'],
    ['none reported', undefined, 'UTC'],
    ['empty (TZ="")', '', 'UTC'],
    ['unknown (TZ=UTC0)', 'Etc/Unknown', 'UTC'],
    ['blanks', '  ', 'UTC'],
  ])('%s', (_name, reported, want) => {
    expect(usableZone(reported)).toBe(want);
  });
});
