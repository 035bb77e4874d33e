// Scheduled tasks as the page reads and writes them, and the texts that describe them.

export type Trigger =
  | { kind: 'daily'; times: string[]; days: number[] }
  | { kind: 'interval'; minutes: number }
  | { kind: 'join' }
  | { kind: 'leave' };

export type Action =
  | { kind: 'restart'; seconds: number; message: string }
  | { kind: 'say'; message: string }
  | { kind: 'commands'; commands: string };

export type TriggerKind = Trigger['kind'];
export type ActionKind = Action['kind'];

export interface Task {
  /** Null for a task that was never saved. */
  id: number | null;
  serverId: number;
  name: string;
  enabled: boolean;
  trigger: Trigger;
  action: Action;
  /** IANA zone name in which daily times are meant. */
  timezone: string;
  /** Unix seconds. */
  nextRun: number | null;
  lastRun: number | null;
  lastResult: string | null;
}

export const DEFAULT_RESTART_MESSAGE = 'Daily restart. Back in a few minutes!';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

function parseTrigger(v: unknown): Trigger | null {
  if (!isObject(v)) return null;
  switch (v.kind) {
    case 'daily':
      return {
        kind: 'daily',
        times: Array.isArray(v.times) ? v.times.filter((t): t is string => typeof t === 'string') : [],
        days: Array.isArray(v.days) ? v.days.filter((d): d is number => typeof d === 'number') : [],
      };
    case 'interval':
      return { kind: 'interval', minutes: num(v.minutes) ?? 0 };
    case 'join':
    case 'leave':
      return { kind: v.kind };
    default:
      return null;
  }
}

function parseAction(v: unknown): Action | null {
  if (!isObject(v)) return null;
  switch (v.kind) {
    case 'restart':
      return { kind: 'restart', seconds: num(v.seconds) ?? 0, message: str(v.message) };
    case 'say':
      return { kind: 'say', message: str(v.message) };
    case 'commands':
      return { kind: 'commands', commands: str(v.commands) };
    default:
      return null;
  }
}

/** The tasks of a `tasks_list` answer (or one `task_save` answer); entries it cannot read are skipped. */
export function parseTask(v: unknown): Task | null {
  if (!isObject(v)) return null;
  const id = num(v.id);
  const serverId = num(v.serverId);
  const trigger = parseTrigger(v.trigger);
  const action = parseAction(v.action);
  if (id === null || serverId === null || !trigger || !action) return null;
  return {
    id,
    serverId,
    name: str(v.name),
    enabled: v.enabled !== false,
    trigger,
    action,
    timezone: str(v.timezone),
    nextRun: num(v.nextRun),
    lastRun: num(v.lastRun),
    lastResult: typeof v.lastResult === 'string' ? v.lastResult : null,
  };
}

export function parseTasks(value: unknown): Task[] {
  if (!Array.isArray(value)) return [];
  return (value as unknown[]).map(parseTask).filter((t): t is Task => t !== null);
}

/**
 * The zone to use for a zone the web view reported: "UTC" when it reports none, or only
 * "Etc/Unknown" (as with TZ=UTC0 or an empty TZ), which no task could be saved with.
 */
export function usableZone(reported: string | null | undefined): string {
  const zone = reported?.trim() ?? '';
  return zone === '' || zone === 'Etc/Unknown' ? 'UTC' : zone;
}

/** The zone the web view reports, or "UTC" when it reports none that can be used. */
export function currentZone(): string {
  try {
    return usableZone(Intl.DateTimeFormat().resolvedOptions().timeZone);
  } catch {
    return 'UTC';
  }
}

/** A new task for a server: a daily restart at 04:00 with a five-minute warning. */
export function defaultTask(serverId: number, zone: string): Task {
  return {
    id: null,
    serverId,
    name: '',
    enabled: true,
    trigger: { kind: 'daily', times: ['04:00'], days: [] },
    action: { kind: 'restart', seconds: 300, message: DEFAULT_RESTART_MESSAGE },
    timezone: zone,
    nextRun: null,
    lastRun: null,
    lastResult: null,
  };
}

// ----- texts ----------------------------------------------------------------------------------

export const DAY_NAMES = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] as const;
const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "HH:MM" as the clock shows it ("4:00"); the stored time is meant in the task's zone and is not converted. */
export function clockText(time: string): string {
  const m = /^(\d{1,2}):(\d{2})$/.exec(time);
  return m ? `${Number(m[1])}:${m[2]}` : time;
}

/** "Every day", "Weekdays", or the days as runs: "Mon–Wed, Fri", "Sat, Sun". */
export function daysText(days: readonly number[]): string {
  const sorted = [...new Set(days.filter((d) => d >= 1 && d <= 7))].sort((a, b) => a - b);
  if (sorted.length === 0) return 'Every day';
  if (sorted.length === 5 && sorted.every((d) => d <= 5)) return 'Weekdays';
  const groups: string[] = [];
  for (let i = 0; i < sorted.length; ) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j]! + 1) j++;
    const first = DAY_NAMES[sorted[i]! - 1]!;
    const last = DAY_NAMES[sorted[j]! - 1]!;
    if (j - i >= 2) groups.push(`${first}–${last}`);
    else if (j - i === 1) groups.push(`${first}, ${last}`);
    else groups.push(first);
    i = j + 1;
  }
  return groups.join(', ');
}

/** "Every 2 hours", "Every 90 minutes", "Every day". */
export function intervalText(minutes: number): string {
  const m = minutes;
  let text: string;
  if (m > 0 && m % 1440 === 0) text = m === 1440 ? 'every day' : `every ${m / 1440} days`;
  else if (m > 0 && m % 60 === 0) text = m === 60 ? 'every hour' : `every ${m / 60} hours`;
  else if (m === 1) text = 'every minute';
  else text = `every ${m} minutes`;
  return text[0]!.toUpperCase() + text.slice(1);
}

export function triggerText(trigger: Trigger): string {
  switch (trigger.kind) {
    case 'daily':
      return `${daysText(trigger.days)} at ${trigger.times.map(clockText).join(', ')}`;
    case 'interval':
      return intervalText(trigger.minutes);
    case 'join':
      return 'When a player joins';
    case 'leave':
      return 'When a player leaves';
  }
}

const nonBlankLines = (text: string) =>
  text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');

export function actionText(action: Action): string {
  switch (action.kind) {
    case 'restart':
      if (action.seconds >= 60) return `Restart with a ${Math.round(action.seconds / 60)} min warning`;
      if (action.seconds > 0) return `Restart with a ${action.seconds} s warning`;
      return 'Restart straight away';
    case 'say':
      return `Say: ${action.message}`;
    case 'commands': {
      const lines = nonBlankLines(action.commands);
      return lines.length === 1 ? `Run: ${lines[0]}` : `Run ${lines.length} commands`;
    }
  }
}

const two = (n: number) => String(n).padStart(2, '0');
const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** A moment as "today 4:05", "tomorrow 16:00" or "Mon, Jan 5 4:05", in local time. */
export function whenText(unixSeconds: number, nowMs: number): string {
  const at = new Date(unixSeconds * 1000);
  const clock = `${at.getHours()}:${two(at.getMinutes())}`;
  const now = new Date(nowMs);
  const day = dayStart(at);
  const today = dayStart(now);
  // Calendar days, not 24-hour spans: a day with a clock change is 23 or 25 hours long.
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  if (day === today) return `today ${clock}`;
  if (day === tomorrow) return `tomorrow ${clock}`;
  return `${DAY_NAMES[(at.getDay() + 6) % 7]}, ${MONTH_NAMES[at.getMonth()]} ${at.getDate()} ${clock}`;
}

/** A last result that reports a failed or skipped run. */
export function isFailedResult(result: string | null): boolean {
  return result !== null && (result.startsWith('Failed') || result.startsWith('Skipped'));
}

/** The row's meta line: next run (or "Off"), then the last run or "Hasn't run yet". */
export function metaText(task: Task, nowMs: number): { next: string | null; last: string; failed: boolean } {
  const next = !task.enabled ? 'Off' : task.nextRun !== null ? `Next: ${whenText(task.nextRun, nowMs)}` : null;
  if (task.lastRun === null) return { next, last: "Hasn't run yet", failed: false };
  const when = whenText(task.lastRun, nowMs);
  return {
    next,
    last: task.lastResult === null ? `Last: ${when}` : `Last: ${when}, ${task.lastResult}`,
    failed: isFailedResult(task.lastResult),
  };
}

export const isPlayerTrigger = (kind: TriggerKind) => kind === 'join' || kind === 'leave';

export function runTitle(task: Task): string {
  return isPlayerTrigger(task.trigger.kind) ? 'Try it, with your name as the player' : 'Run it once now';
}

export function runQuestion(task: Task): string {
  return task.action.kind === 'restart' ? 'Restart the server now?' : 'Run it now?';
}
