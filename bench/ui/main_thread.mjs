// The page's main-thread tasks while something runs: long tasks as the page sees them (over 50 ms)
// and every task of the renderer's main thread from the DevTools timeline.
import { mainThreadTasks } from './trace_tasks.mjs';

// Starts watching; `stop()` resolves with { long: [ms...], traced: { events, tasks, longestMs,
// longestCpuMs, longestParts } | null }.
export async function watchMainThread(page, cdp) {
  await page.evaluate(() => {
    window.__mainThread = { long: [] };
    window.__mainThread.observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__mainThread.long.push(e.duration);
    });
    window.__mainThread.observer.observe({ type: 'longtask' });
  });
  let tracing = true;
  const chunks = [];
  const onData = ({ value }) => chunks.push(...value);
  cdp.on('Tracing.dataCollected', onData);
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  try {
    await cdp.send('Tracing.start', {
      transferMode: 'ReportEvents',
      traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel'] },
    });
  } catch (e) {
    tracing = false;
    console.error(`tracing unavailable: ${e.message}`);
  }
  return {
    async stop() {
      // Let the observer deliver the last entries.
      await new Promise((r) => setTimeout(r, 500));
      const long = await page.evaluate(() => {
        window.__mainThread.observer.disconnect();
        return window.__mainThread.long;
      });
      let traced = null;
      if (tracing) {
        await cdp.send('Tracing.end');
        await Promise.race([done, new Promise((r) => setTimeout(r, 10_000))]);
        cdp.off('Tracing.dataCollected', onData);
        const tasks = mainThreadTasks(chunks);
        const longest = tasks.reduce((m, e) => ((e.dur ?? 0) > (m?.dur ?? -1) ? e : m), null);
        // What filled the longest task: the timeline events inside it, summed by name.
        const inside = new Map();
        if (longest) {
          for (const e of chunks) {
            if (e === longest || e.ph !== 'X' || e.pid !== longest.pid || e.tid !== longest.tid || !e.dur) continue;
            if (e.ts < longest.ts || e.ts + e.dur > longest.ts + longest.dur) continue;
            const name = e.name === 'FunctionCall' || e.name === 'EventDispatch' ? `${e.name} ${e.args?.data?.functionName ?? e.args?.data?.type ?? ''}`.trim() : e.name;
            inside.set(name, (inside.get(name) ?? 0) + e.dur / 1000);
          }
        }
        // Thread time as well as wall time: on a busy machine a task's wall time also counts the
        // moments the thread waited for a processor.
        const longestCpu = tasks.reduce((m, e) => Math.max(m, (e.tdur ?? 0) / 1000), 0);
        traced = {
          events: chunks.length,
          tasks: tasks.length,
          longestMs: (longest?.dur ?? 0) / 1000,
          longestCpuMs: longestCpu,
          longestParts: [...inside].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([name, ms]) => `${name} ${ms.toFixed(1)} ms`),
        };
      }
      return { long, traced };
    },
  };
}

// "min / median / max" of a list of milliseconds; with `p95`, "min / median / 95th / max".
export function spread(values, digits = 1, p95 = false) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return 'no values';
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const parts = [sorted[0], at(0.5), ...(p95 ? [at(0.95)] : []), sorted.at(-1)];
  return `${parts.map((v) => v.toFixed(digits)).join(' / ')} ms`;
}
