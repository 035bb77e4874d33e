// Reading the DevTools timeline of the page: tracing over a CDP session, the renderer main thread's
// tasks, and where one task spent its time.

const CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel'];

/** Starts tracing on `cdp`; `stop()` ends it and resolves with every event collected. */
export async function startTracing(cdp) {
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: CATEGORIES } });
  return {
    async stop() {
      await cdp.send('Tracing.end');
      await Promise.race([done, new Promise((resolve) => setTimeout(resolve, 10_000))]);
      return events;
    },
  };
}

/** The tasks that the renderer's main thread ran, as complete trace events (ts and dur in µs). */
export function mainThreadTasks(events) {
  const mains = new Set(
    events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const runs = events
    .filter((e) => e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') && mains.has(`${e.pid}:${e.tid}`))
    .sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  // The engine marks one task with both names, one inside the other: count the outer one only.
  const tasks = [];
  const ends = new Map();
  for (const e of runs) {
    const thread = `${e.pid}:${e.tid}`;
    if ((ends.get(thread) ?? -Infinity) > e.ts) continue;
    ends.set(thread, e.ts + (e.dur ?? 0));
    tasks.push(e);
  }
  return tasks;
}

const ms = (us) => (us ?? 0) / 1000;

/**
 * The time `task` spent in each kind of timeline event, counting each event's own time only (its
 * duration less the events nested in it), largest first, as [name, ms] pairs.
 */
export function selfTimes(task, events) {
  const end = task.ts + (task.dur ?? 0);
  const inside = events
    .filter((e) => e.ph === 'X' && e.pid === task.pid && e.tid === task.tid && e.ts >= task.ts && e.ts + (e.dur ?? 0) <= end)
    .sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  const own = new Map();
  const stack = [];
  for (const e of inside) {
    while (stack.length > 0 && stack.at(-1).end <= e.ts) stack.pop();
    const frame = { name: e.name, end: e.ts + (e.dur ?? 0) };
    own.set(e.name, (own.get(e.name) ?? 0) + ms(e.dur));
    if (stack.length > 0) own.set(stack.at(-1).name, own.get(stack.at(-1).name) - ms(e.dur));
    stack.push(frame);
  }
  return [...own].filter(([, t]) => t >= 0.05).sort((a, b) => b[1] - a[1]);
}

/**
 * The longest task by wall time and by the main thread's own CPU time (the difference is time the
 * thread waited for a CPU: on a loaded machine most of it), how many reached `limitMs` of wall
 * time, and a one-line account of each of those (longest first).
 */
export function longTasks(events, limitMs) {
  const tasks = mainThreadTasks(events);
  const longest = tasks.reduce((m, e) => Math.max(m, ms(e.dur)), 0);
  const longestCpu = tasks.reduce((m, e) => Math.max(m, ms(e.tdur)), 0);
  const over = tasks.filter((e) => ms(e.dur) >= limitMs).sort((a, b) => b.dur - a.dur);
  const accounts = over.map(
    (task) =>
      `${ms(task.dur).toFixed(0)} ms (CPU ${ms(task.tdur).toFixed(0)} ms): ${selfTimes(task, events)
        .slice(0, 6)
        .map(([n, t]) => `${n} ${t.toFixed(0)}`)
        .join(', ')}`,
  );
  return { tasks, longest, longestCpu, over: over.length, overCpu: tasks.filter((e) => ms(e.tdur) >= limitMs).length, accounts };
}
