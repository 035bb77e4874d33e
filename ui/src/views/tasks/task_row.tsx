// One scheduled task: its switch, name and server, what and when, its runs, and its buttons.
import { Avatar } from '../../sidebar/avatar';
import { actionText, metaText, runQuestion, runTitle, triggerText, type Task } from '../../lib/tasks';
import type { Profile } from '../../lib/types';
import type { TasksModel } from './tasks_model';
import { Drawn } from '../../app/drawn';

interface Props {
  task: Task;
  /** The task's saved server, or null when it was deleted. */
  server: Profile | null;
  now: number;
  running: boolean;
  asking: 'run' | 'delete' | null;
  model: TasksModel;
}

export function TaskRow({ task, server, now, running, asking, model }: Props) {
  const meta = metaText(task, now);
  const id = task.id!;
  const restart = task.action.kind === 'restart';
  return (
    <li className={`task-row${task.enabled ? '' : ' task-off'}`} data-testid="task-row" data-task-id={id}>
      <label className="switch task-switch" title={task.enabled ? 'On' : 'Off'}>
        <input
          type="checkbox"
          role="switch"
          checked={task.enabled}
          aria-label={`Turn ${task.name} on or off`}
          data-testid="task-switch"
          onChange={() => void model.toggle(task)}
        />
        <span className="switch-track" aria-hidden="true">
          <span className="switch-thumb" />
        </span>
      </label>
      <div className="task-main">
        <div className="task-head">
          <span className="task-name" data-testid="task-name">
            {task.name}
          </span>
          {restart && <span className="task-tag">Restart</span>}
          {server ? (
            <span className="task-server">
              <Avatar name={server.name} color={server.color} size={18} />
              {server.name}
            </span>
          ) : (
            <span className="task-server muted">Deleted server</span>
          )}
        </div>
        <div className="task-desc" data-testid="task-desc">
          {triggerText(task.trigger)} · {actionText(task.action)}
        </div>
        <div className={`task-meta${meta.failed ? ' task-meta-failed' : ''}`} title={meta.last} data-testid="task-meta">
          <Drawn text={meta.next !== null ? `${meta.next} · ${meta.last}` : meta.last} />
        </div>
      </div>
      <div className="task-buttons">
        {asking ? (
          <span className="inline-confirm" data-testid="task-ask">
            <span>{asking === 'run' ? runQuestion(task) : 'Delete it?'}</span>
            <button
              type="button"
              className={`button${asking === 'delete' || restart ? ' button-danger' : ' button-primary'}`}
              data-testid="task-ask-yes"
              onClick={() => void (asking === 'run' ? model.runNow(task, server?.name ?? null) : model.remove(task))}
            >
              Yes
            </button>
            <button type="button" className="button" data-testid="task-ask-no" onClick={() => model.cancelAsk()}>
              No
            </button>
          </span>
        ) : (
          <>
            <button
              type="button"
              className="button"
              title={runTitle(task)}
              disabled={running}
              data-testid="task-run"
              onClick={() => model.ask(id, 'run')}
            >
              {running ? 'Running…' : 'Run now'}
            </button>
            <button type="button" className="button button-quiet" data-testid="task-edit" onClick={() => model.openEdit(task)}>
              Edit
            </button>
            <button type="button" className="button button-quiet" data-testid="task-delete" onClick={() => model.ask(id, 'delete')}>
              Delete
            </button>
          </>
        )}
      </div>
    </li>
  );
}
