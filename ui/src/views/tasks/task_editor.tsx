// The task editor: server and name, what it does, when it runs, and the fields of each choice.
import { useEffect, useRef, type ReactNode } from 'react';
import {
  ADDED_TIME,
  ALL_DAYS,
  commandsPlaceholder,
  daySelected,
  dayToggleable,
  digitsOnly,
  messagePlaceholder,
  toggleDay,
  triggerAllowed,
  warningChoices,
  warningLabel,
  withActionKind,
  withTriggerKind,
  type EditorForm,
  type IntervalUnit,
} from '../../lib/task_editor';
import { Segmented } from '../../app/segmented';
import { DAY_NAMES, type ActionKind, type TriggerKind } from '../../lib/tasks';
import type { Profile } from '../../lib/types';
import type { EditorState, TasksModel } from './tasks_model';

const ACTIONS: readonly { id: ActionKind; label: string }[] = [
  { id: 'restart', label: 'Restart the server' },
  { id: 'say', label: 'Chat message' },
  { id: 'commands', label: 'Run commands' },
];

const TRIGGERS: readonly { id: TriggerKind; label: string }[] = [
  { id: 'daily', label: 'At set times' },
  { id: 'interval', label: 'Every…' },
  { id: 'join', label: 'Player joins' },
  { id: 'leave', label: 'Player leaves' },
];

interface Props {
  editor: EditorState;
  profiles: readonly Profile[];
  model: TasksModel;
  /** The zone the web view reports. */
  zone: string;
}

export function TaskEditor({ editor, profiles, model, zone }: Props) {
  const { task, form, saving, error } = editor;
  const update = (change: (f: EditorForm) => EditorForm) => model.updateForm(change);
  const patch = (p: Partial<EditorForm>) => update((f) => ({ ...f, ...p }));
  const serverKnown = profiles.some((p) => p.id === form.serverId);
  const ref = useRef<HTMLFormElement>(null);
  // "Edit" on a row far down the list opens the editor at the top: bring it into view.
  useEffect(() => ref.current?.scrollIntoView({ block: 'nearest' }), []);

  return (
    <form
      ref={ref}
      className="task-editor card"
      data-testid="task-editor"
      onSubmit={(e) => {
        e.preventDefault();
        void model.save();
      }}
    >
      <h2 className="card-title">{task.id === null ? 'New task' : 'Edit task'}</h2>
      <div className="field-row">
        <label className="field field-grow">
          <span>Server</span>
          <select value={form.serverId} data-testid="task-server" onChange={(e) => patch({ serverId: Number(e.target.value) })}>
            {!serverKnown && (
              <option value={form.serverId} disabled>
                Deleted server
              </option>
            )}
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field field-grow">
          <span>Name (optional)</span>
          <input value={form.name} placeholder="e.g. Nightly restart" data-testid="task-name-field" onChange={(e) => patch({ name: e.target.value })} />
        </label>
      </div>

      <Tabs label="What it does" testId="task-action" items={ACTIONS} value={form.actionKind} onPick={(kind) => update((f) => withActionKind(f, kind))} />
      <Tabs
        label="When"
        testId="task-trigger"
        items={TRIGGERS}
        value={form.triggerKind}
        allowed={(kind) => triggerAllowed(form, kind)}
        onPick={(kind) => update((f) => withTriggerKind(f, kind))}
      />

      {form.triggerKind === 'daily' && <DailyFields form={form} update={update} zone={task.id === null ? zone : task.timezone} />}
      {form.triggerKind === 'interval' && (
        <div className="task-every">
          <span>Every</span>
          <input
            className="task-every-number"
            inputMode="numeric"
            aria-label="How often"
            value={form.every}
            data-testid="task-every"
            onChange={(e) => patch({ every: digitsOnly(e.target.value) })}
          />
          <select aria-label="Unit" value={form.unit} data-testid="task-unit" onChange={(e) => patch({ unit: e.target.value as IntervalUnit })}>
            <option value="minutes">minutes</option>
            <option value="hours">hours</option>
          </select>
        </div>
      )}
      {(form.triggerKind === 'join' || form.triggerKind === 'leave') && (
        <p className="hint">
          Checked every 10 seconds while Brimvale is running and connected to the server, so keep "Record" on for it. Use{' '}
          <code>{'{player}'}</code> and <code>{'{steamid}'}</code> to fill in who it was.
        </p>
      )}

      {form.actionKind === 'restart' && (
        <>
          <label className="field">
            <span>Warn players first</span>
            <select value={form.seconds} data-testid="task-warning" onChange={(e) => patch({ seconds: Number(e.target.value) })}>
              {warningChoices(form.seconds).map((s) => (
                <option key={s} value={s}>
                  {warningLabel(s)}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>Reason shown to players</span>
            <input value={form.message} data-testid="task-message" onChange={(e) => patch({ message: e.target.value })} />
          </label>
          <p className="hint">Uses Rust's own restart command, which counts down in chat and then restarts the server.</p>
        </>
      )}
      {form.actionKind === 'say' && (
        <label className="field">
          <span>Message</span>
          <textarea
            rows={2}
            value={form.message}
            placeholder={messagePlaceholder(form.triggerKind)}
            data-testid="task-message"
            onChange={(e) => patch({ message: e.target.value })}
          />
        </label>
      )}
      {form.actionKind === 'commands' && (
        <label className="field">
          <span>Commands, one per line</span>
          <textarea
            className="mono"
            rows={4}
            spellCheck={false}
            value={form.commands}
            placeholder={commandsPlaceholder(form.triggerKind)}
            data-testid="task-commands"
            onChange={(e) => patch({ commands: e.target.value })}
          />
        </label>
      )}

      {error !== null && (
        <p className="hint hint-error" role="alert" data-testid="task-editor-error">
          {error}
        </p>
      )}
      <div className="button-row">
        <button type="submit" className="button button-primary" disabled={saving} data-testid="task-save">
          {saving ? 'Saving…' : 'Save task'}
        </button>
        <button type="button" className="button" data-testid="task-cancel" onClick={() => model.closeEditor()}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function Tabs<K extends string>(props: {
  label: string;
  testId: string;
  items: readonly { id: K; label: string }[];
  value: K;
  allowed?: (kind: K) => boolean;
  onPick(kind: K): void;
}) {
  const items = props.items.map((item) => ({ ...item, disabled: props.allowed ? !props.allowed(item.id) : false }));
  return (
    <div className="field">
      <span>{props.label}</span>
      <Segmented items={items} value={props.value} onPick={props.onPick} label={props.label} testId={props.testId} className="task-tabs" />
    </div>
  );
}

function DailyFields({ form, update, zone }: { form: EditorForm; update(change: (f: EditorForm) => EditorForm): void; zone: string }) {
  const setTime = (index: number, value: string) => update((f) => ({ ...f, times: f.times.map((t, i) => (i === index ? value : t)) }));
  const removeTime = (index: number) => update((f) => (f.times.length > 1 ? { ...f, times: f.times.filter((_, i) => i !== index) } : f));
  const chips: ReactNode[] = ALL_DAYS.map((day) => {
    const selected = daySelected(form.days, day);
    return (
      <button
        key={day}
        type="button"
        className={`day-chip${selected ? ' selected' : ''}`}
        aria-pressed={selected}
        disabled={!dayToggleable(form.days, day)}
        data-testid={`task-day-${day}`}
        onClick={() => update((f) => ({ ...f, days: toggleDay(f.days, day) }))}
      >
        {DAY_NAMES[day - 1]}
      </button>
    );
  });
  return (
    <>
      <div className="task-times">
        {form.times.map((time, i) => (
          <span key={i} className="task-time">
            <input type="time" required aria-label={`Time ${i + 1}`} value={time} data-testid="task-time" onChange={(e) => setTime(i, e.target.value)} />
            {form.times.length > 1 && (
              <button
                type="button"
                className="icon-button"
                title="Remove this time"
                aria-label="Remove this time"
                data-testid="task-time-remove"
                onClick={() => removeTime(i)}
              >
                ✕
              </button>
            )}
          </span>
        ))}
        <button type="button" className="link-button" data-testid="task-time-add" onClick={() => update((f) => ({ ...f, times: [...f.times, ADDED_TIME] }))}>
          + Add a time
        </button>
      </div>
      <div className="day-chips" role="group" aria-label="Days">
        {chips}
      </div>
      <p className="hint">Times are in your time zone ({zone}).</p>
    </>
  );
}
