// The Scheduled tasks page's state and commands: the list while visible, the editor, switch, run and delete.
import { errorText } from '../../lib/format';
import { OneAtATime } from '../../lib/one_at_a_time';
import { editedTask, editorStart, type EditorForm } from '../../lib/task_editor';
import { defaultTask, parseTask, parseTasks, type Task } from '../../lib/tasks';
import { ViewStore } from '../view_store';

export interface EditorState {
  /** The task as opened (a default one for a new task). */
  task: Task;
  form: EditorForm;
  saving: boolean;
  /** The error of the last save. */
  error: string | null;
  /** Tells editors apart, so that a save that ends after another editor opened leaves it alone. */
  key: number;
}

export interface TasksState {
  tasks: Task[] | null;
  loadError: string | null;
  editor: EditorState | null;
  /** Tasks whose run by hand is under way. */
  running: ReadonlySet<number>;
  /** The row whose "Run now" or "Delete" waits for its "Yes". */
  asking: { id: number; kind: 'run' | 'delete' } | null;
}

export interface TasksDeps {
  call(command: string, args?: Record<string, unknown>): Promise<unknown>;
  showResult(text: string, isError: boolean): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  /** The zone the web view reports, for new tasks. */
  zone(): string;
}

export const TASKS_RELOAD_MS = 15_000;

export class TasksModel extends ViewStore<TasksState> {
  private timer: unknown = null;
  /** The list's reading: never two at once, so answers come in the order asked. */
  private readonly reads = new OneAtATime(() => this.read());
  private editorKey = 0;
  /** Saved servers deleted while the page is loaded, in the order deleted (ids are never reused). */
  private readonly deletedServers: number[] = [];

  constructor(private readonly deps: TasksDeps) {
    super({ tasks: null, loadError: null, editor: null, running: new Set(), asking: null });
  }

  /** Loads at once and every 15 s while the page is shown and the window is not hidden. */
  setVisible(visible: boolean): void {
    if (visible === (this.timer !== null)) return;
    if (visible) {
      this.timer = this.deps.setInterval(() => this.reads.tick(), TASKS_RELOAD_MS);
      this.reads.tick();
    } else {
      this.deps.clearInterval(this.timer);
      this.timer = null;
    }
  }

  /** Reads the list now, or right after the reading on its way (which may predate a change). */
  load(): Promise<void> {
    return this.reads.now();
  }

  private async read(): Promise<void> {
    const deletedBefore = this.deletedServers.length;
    try {
      let tasks = parseTasks(await this.deps.call('tasks_list'));
      // A list read before a server's delete still holds that server's tasks, which went with it.
      const gone = this.deletedServers.slice(deletedBefore);
      if (gone.length > 0) tasks = tasks.filter((t) => !gone.includes(t.serverId));
      this.set({ tasks, loadError: null });
    } catch (e) {
      // Rows kept beside the error would claim tasks the scheduler may have stopped running.
      this.set({ tasks: null, loadError: errorText(e) });
    }
  }

  openNew(serverId: number): void {
    this.openEditor(defaultTask(serverId, this.deps.zone()));
  }

  openEdit(task: Task): void {
    this.openEditor(task);
  }

  closeEditor(): void {
    this.set({ editor: null });
  }

  /** Changes the open editor's form; the list's reloads never touch it. */
  updateForm(change: (form: EditorForm) => EditorForm): void {
    const { editor } = this.state;
    if (editor) this.set({ editor: { ...editor, form: change(editor.form) } });
  }

  async save(): Promise<void> {
    const editor = this.state.editor;
    if (!editor || editor.saving) return;
    const task = editedTask(editor.task, editor.form, this.deps.zone());
    this.patchEditor(editor.key, { saving: true, error: null });
    try {
      const saved = parseTask(await this.deps.call('task_save', { task }));
      if (this.state.editor?.key === editor.key) this.set({ editor: null });
      this.deps.showResult(`Saved "${saved?.name ?? task.name}".`, false);
      void this.load();
    } catch (e) {
      this.patchEditor(editor.key, { saving: false, error: errorText(e) });
    }
  }

  /**
   * The row's switch: the task saved with `enabled` flipped. An editor open on the task takes the
   * new state at once, so that its save (also one made while this one is under way) does not put
   * the old one back; a refused flip gives the editor the old state again.
   */
  async toggle(task: Task): Promise<void> {
    const enabled = !task.enabled;
    this.setEditorEnabled(task.id, enabled);
    try {
      await this.deps.call('task_save', { task: { ...task, enabled } });
    } catch (e) {
      this.setEditorEnabled(task.id, task.enabled);
      this.deps.showResult(errorText(e), true);
    }
    await this.load();
  }

  /** "Run now" confirmed; `serverName` is null when the task's server is gone. */
  async runNow(task: Task, serverName: string | null): Promise<void> {
    const id = task.id;
    if (id === null || this.state.running.has(id)) return;
    this.set({ asking: null, running: new Set(this.state.running).add(id) });
    try {
      await this.deps.call('task_run_now', { id });
      this.deps.showResult(`Ran "${task.name}" on ${serverName ?? 'the server'}.`, false);
    } catch (e) {
      this.deps.showResult(`"${task.name}" failed: ${errorText(e)}`, true);
    } finally {
      const running = new Set(this.state.running);
      running.delete(id);
      this.set({ running });
    }
    await this.load();
  }

  /** "Delete" confirmed. */
  async remove(task: Task): Promise<void> {
    if (task.id === null) return;
    this.set({ asking: null });
    try {
      await this.deps.call('task_delete', { id: task.id });
    } catch (e) {
      this.deps.showResult(errorText(e), true);
      return;
    }
    // Its editor would only fail to save it now.
    if (this.state.editor?.task.id === task.id) this.set({ editor: null });
    this.deps.showResult(`Deleted "${task.name}".`, false);
    await this.load();
  }

  /**
   * A saved server was deleted, and the program deleted its tasks with it: their rows go at once.
   * An editor of one of them closes, saying why, since saving it could only fail now; an editor of
   * a new task stays, its server shown as deleted until another is picked.
   */
  serverDeleted(serverId: number): void {
    this.deletedServers.push(serverId);
    const { tasks, editor, asking } = this.state;
    const patch: Partial<TasksState> = {};
    if (tasks?.some((t) => t.serverId === serverId)) {
      patch.tasks = tasks.filter((t) => t.serverId !== serverId);
      if (asking && !patch.tasks.some((t) => t.id === asking.id)) patch.asking = null;
    }
    const closed = editor !== null && editor.task.id !== null && editor.task.serverId === serverId ? editor.task : null;
    if (closed) patch.editor = null;
    if (Object.keys(patch).length > 0) this.set(patch);
    if (closed) this.deps.showResult(`"${closed.name}" was deleted with its server.`, false);
    // While the page is shown, the list is read again for whatever else changed meanwhile.
    if (this.timer !== null) void this.load();
  }

  ask(id: number, kind: 'run' | 'delete'): void {
    this.set({ asking: { id, kind } });
  }

  cancelAsk(): void {
    this.set({ asking: null });
  }

  /** Stops the reload timer (the page went away). */
  stop(): void {
    this.setVisible(false);
  }

  private openEditor(task: Task): void {
    this.set({ editor: { task, form: editorStart(task), saving: false, error: null, key: ++this.editorKey } });
  }

  private setEditorEnabled(id: number | null, enabled: boolean): void {
    const { editor } = this.state;
    if (editor && id !== null && editor.task.id === id) this.patchEditor(editor.key, { task: { ...editor.task, enabled } });
  }

  private patchEditor(key: number, patch: Partial<EditorState>): void {
    const { editor } = this.state;
    if (editor?.key === key) this.set({ editor: { ...editor, ...patch } });
  }
}
