// The task editor's form: its start values, the rules between its fields, and the task it saves.
import {
  DEFAULT_RESTART_MESSAGE,
  isPlayerTrigger,
  type Action,
  type ActionKind,
  type Task,
  type Trigger,
  type TriggerKind,
} from './tasks';

export type IntervalUnit = 'minutes' | 'hours';

export interface EditorForm {
  serverId: number;
  name: string;
  actionKind: ActionKind;
  triggerKind: TriggerKind;
  /** "HH:MM" texts of the daily trigger. */
  times: string[];
  /** 1 = Monday … 7 = Sunday; empty means every day. */
  days: number[];
  /** The interval field, digits only. */
  every: string;
  unit: IntervalUnit;
  /** The restart's warning. */
  seconds: number;
  /** The restart's reason or the chat message (the two share it). */
  message: string;
  commands: string;
}

export const ADDED_TIME = '16:00';
export const ALL_DAYS = [1, 2, 3, 4, 5, 6, 7] as const;

export function editorStart(task: Task): EditorForm {
  const { trigger, action } = task;
  let every = '30';
  let unit: IntervalUnit = 'minutes';
  if (trigger.kind === 'interval') {
    const hours = trigger.minutes > 0 && trigger.minutes % 60 === 0;
    every = String(hours ? trigger.minutes / 60 : trigger.minutes);
    unit = hours ? 'hours' : 'minutes';
  }
  return {
    serverId: task.serverId,
    name: task.name,
    actionKind: action.kind,
    triggerKind: trigger.kind,
    times: trigger.kind === 'daily' ? [...trigger.times] : ['04:00'],
    days: trigger.kind === 'daily' ? [...trigger.days] : [],
    every,
    unit,
    seconds: action.kind === 'restart' ? action.seconds : 300,
    message: action.kind === 'restart' || action.kind === 'say' ? action.message : '',
    commands: action.kind === 'commands' ? action.commands : '',
  };
}

/** A restart cannot follow a player; chat does not keep the restart's default reason. */
export function withActionKind(form: EditorForm, kind: ActionKind): EditorForm {
  const next = { ...form, actionKind: kind };
  if (kind === 'restart' && isPlayerTrigger(form.triggerKind)) next.triggerKind = 'daily';
  if (kind === 'say' && form.message === DEFAULT_RESTART_MESSAGE) next.message = '';
  return next;
}

/** Whether a trigger tab can be chosen for the form's action. */
export function triggerAllowed(form: EditorForm, kind: TriggerKind): boolean {
  return !(form.actionKind === 'restart' && isPlayerTrigger(kind));
}

export function withTriggerKind(form: EditorForm, kind: TriggerKind): EditorForm {
  return triggerAllowed(form, kind) ? { ...form, triggerKind: kind } : form;
}

export function daySelected(days: readonly number[], day: number): boolean {
  return days.length === 0 || days.includes(day);
}

/**
 * Whether pressing a day's chip changes anything. The last selected day stays: with none left the
 * list would be empty, which means every day, turning a one-day task into a daily one.
 */
export function dayToggleable(days: readonly number[], day: number): boolean {
  return !(days.length === 1 && days[0] === day);
}

/** The days after a chip press: an empty list counts as all seven first; all seven are stored as empty. */
export function toggleDay(days: readonly number[], day: number): number[] {
  if (!dayToggleable(days, day)) return [...days];
  const current: number[] = days.length === 0 ? [...ALL_DAYS] : [...days];
  const next = current.includes(day) ? current.filter((d) => d !== day) : [...current, day];
  next.sort((a, b) => a - b);
  return next.length === ALL_DAYS.length ? [] : next;
}

export const digitsOnly = (text: string) => text.replace(/\D+/g, '');

export const WARNING_CHOICES = [0, 60, 300, 600, 900, 1800] as const;

export function warningLabel(seconds: number): string {
  if (seconds === 0) return 'No warning';
  if (seconds % 60 !== 0) return `${seconds} seconds`;
  const n = seconds / 60;
  return `${n} minute${n === 1 ? '' : 's'}`;
}

/** The warning choices, with a stored value outside them kept so that opening a task changes nothing. */
export function warningChoices(current: number): number[] {
  const choices: number[] = [...WARNING_CHOICES];
  if (!choices.includes(current)) choices.push(current);
  return choices.sort((a, b) => a - b);
}

export function messagePlaceholder(kind: TriggerKind): string {
  if (kind === 'join') return 'Welcome {player}! Type /help to get started.';
  if (kind === 'leave') return '{player} left the server.';
  return 'Join our Discord to chat with the community: discord.gg/yourserver';
}

export function commandsPlaceholder(kind: TriggerKind): string {
  return isPlayerTrigger(kind) ? 'inventory.giveto {steamid} wood 100' : 'server.save';
}

function formTrigger(form: EditorForm): Trigger {
  switch (form.triggerKind) {
    case 'daily':
      return { kind: 'daily', times: [...form.times], days: [...form.days] };
    case 'interval':
      return { kind: 'interval', minutes: Math.round(Number(form.every || '0') * (form.unit === 'hours' ? 60 : 1)) };
    case 'join':
    case 'leave':
      return { kind: form.triggerKind };
  }
}

function formAction(form: EditorForm): Action {
  switch (form.actionKind) {
    case 'restart':
      return { kind: 'restart', seconds: form.seconds, message: form.message };
    case 'say':
      return { kind: 'say', message: form.message };
    case 'commands':
      return { kind: 'commands', commands: form.commands };
  }
}

/**
 * The task to send: the edited task with the form's server, name, trigger and action. A new task
 * takes the current zone; an existing one keeps its own. The program checks the values.
 */
export function editedTask(task: Task, form: EditorForm, zone: string): Task {
  return {
    ...task,
    serverId: form.serverId,
    name: form.name,
    trigger: formTrigger(form),
    action: formAction(form),
    timezone: task.id === null ? zone : task.timezone,
  };
}

/** The server a new task is for: the active one, else the first saved one; null with none saved. */
export function defaultServerId(profiles: readonly { id: number }[], activeId: number | null): number | null {
  if (activeId !== null && profiles.some((p) => p.id === activeId)) return activeId;
  return profiles[0]?.id ?? null;
}
