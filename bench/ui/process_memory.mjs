// The program process's resident memory as the memory benches watch it (Linux /proc).
import fs from 'node:fs';

/** A field of /proc/<pid>/status (VmRSS, VmHWM) in MiB; throws once the process has ended. */
export function status(pid, field) {
  const found = new RegExp(`${field}:\\s+(\\d+) kB`).exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!found) throw new Error('the program has ended');
  return Number(found[1]) / 1024;
}

/**
 * Watches the process's peak resident memory from now: `before` is its level now; the peak is the
 * highest of VmRSS sampled every 20 ms and the kernel's high-water mark, started again from here
 * (clear_refs), so a peak between two samples counts too. `stop()` ends the sampling; `peak()`
 * stops it as well and gives the peak (the sampled one alone when the process has ended).
 */
export function watchPeak(pid) {
  const before = status(pid, 'VmRSS');
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
  let top = before;
  const sampler = setInterval(() => {
    try {
      top = Math.max(top, status(pid, 'VmRSS'));
    } catch {}
  }, 20);
  const stop = () => clearInterval(sampler);
  const peak = () => {
    stop();
    try {
      return Math.max(top, status(pid, 'VmHWM'));
    } catch {
      return top;
    }
  };
  return { before, stop, peak };
}
