// The Scheduled tasks page: the lede, "+ New task", the editor and the tasks of every saved server.
import { memo, useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { useShell, useShellController } from '../../app/shell_context';
import { isWindowHidden, type ShellState } from '../../app/shell_state';
import { defaultServerId } from '../../lib/task_editor';
import { currentZone, type Task } from '../../lib/tasks';
import { TaskEditor } from './task_editor';
import { TaskRow } from './task_row';
import { TasksModel } from './tasks_model';

const selectProfiles = (s: ShellState) => s.profiles;
const selectProfilesLoaded = (s: ShellState) => s.profilesLoaded;
const selectActiveId = (s: ShellState) => s.activeProfile?.id ?? null;
const selectHidden = (s: ShellState) => isWindowHidden(s);

export const TasksView = memo(function TasksView({ active }: { active: boolean }) {
  const shell = useShellController();
  const profiles = useShell(selectProfiles);
  const profilesLoaded = useShell(selectProfilesLoaded);
  const activeId = useShell(selectActiveId);
  const hidden = useShell(selectHidden);
  const [model] = useState(
    () =>
      new TasksModel({
        call: (command, args) => shell.call(command, args),
        showResult: (text, isError) => shell.showResult(text, isError),
        setInterval: (fn, ms) => window.setInterval(fn, ms),
        clearInterval: (h) => window.clearInterval(h as number),
        zone: currentZone,
      }),
  );
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const visible = active && !hidden;
  useEffect(() => model.setVisible(visible), [model, visible]);
  useEffect(() => () => model.stop(), [model]);
  useEffect(() => shell.onServerDeleted((id) => model.serverDeleted(id)), [shell, model]);

  const { tasks, loadError, editor, running, asking } = state;
  const newServer = defaultServerId(profiles, activeId);
  const now = Date.now();
  const serverOf = useCallback((task: Task) => profiles.find((p) => p.id === task.serverId) ?? null, [profiles]);

  return (
    <div className="tasks">
      <p className="tasks-lede">
        Restarts, repeating chat messages and commands on a schedule, plus messages when players join or leave.{' '}
        <span className="muted">They run while Brimvale is running, also when hidden in the tray, whichever server is open.</span>
      </p>
      {!editor && newServer !== null && (
        <div>
          <button type="button" className="button button-primary" data-testid="task-new" onClick={() => model.openNew(newServer)}>
            + New task
          </button>
        </div>
      )}
      {loadError !== null && (
        <p className="hint hint-error" data-testid="tasks-error">
          Could not load tasks: {loadError}
        </p>
      )}
      {profilesLoaded && profiles.length === 0 && (
        <p className="tasks-empty" data-testid="tasks-no-servers">
          Add a server first, then give it tasks.
        </p>
      )}
      {editor && <TaskEditor key={editor.key} editor={editor} profiles={profiles} model={model} zone={currentZone()} />}
      {tasks !== null && tasks.length === 0 && !editor && profiles.length > 0 && (
        <p className="tasks-empty" data-testid="tasks-empty">
          No tasks yet. Add a daily restart or a chat message to get started.
        </p>
      )}
      {tasks !== null && tasks.length > 0 && (
        <ul className="task-list">
          {tasks.map((task) => (
            <TaskRow
              key={task.id}
              task={task}
              server={serverOf(task)}
              now={now}
              running={task.id !== null && running.has(task.id)}
              asking={asking?.id === task.id ? asking.kind : null}
              model={model}
            />
          ))}
        </ul>
      )}
    </div>
  );
});
