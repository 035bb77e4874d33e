// Texts shown by the interface: framework labels, times, durations and error texts.

export type FrameworkKind = 'oxide' | 'carbon' | 'vanilla';

/** A detected server framework, as the connect commands and "rcon://framework" give it. */
export interface Framework {
  kind: FrameworkKind;
  version?: string;
}

/** The framework object from a JSON value, or null when it has no known kind. */
export function parseFramework(value: unknown): Framework | null {
  if (typeof value !== 'object' || value === null) return null;
  const { kind, version } = value as { kind?: unknown; version?: unknown };
  if (kind !== 'oxide' && kind !== 'carbon' && kind !== 'vanilla') return null;
  return typeof version === 'string' && version !== '' ? { kind, version } : { kind };
}

/** "Vanilla", "Oxide 2.0.6", "Carbon"; empty without a framework. */
export function frameworkLabel(framework: Framework | null): string {
  if (!framework) return '';
  if (framework.kind === 'vanilla') return 'Vanilla';
  const name = framework.kind === 'oxide' ? 'Oxide' : 'Carbon';
  return framework.version ? `${name} ${framework.version}` : name;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local hours, minutes and seconds of an epoch-ms time, two digits each. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** A duration in seconds as "{d}d {h}h" from one day, "{h}h {m}m" from one hour, else "{m}m". */
export function uptimeText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const d = Math.floor(s / 86_400);
  const h = Math.floor((s % 86_400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

/** The age of a reading in seconds: the seconds and " s" below 90 s, else rounded minutes and " min". */
export function ageText(seconds: number): string {
  const s = Math.max(0, seconds);
  return s < 90 ? `${Math.floor(s)} s` : `${Math.round(s / 60)} min`;
}

/** The text of a failure: the program's sentence as it came, or an error's message. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The report for a script error: its message, then " (file:line)" when the error names a file. */
export function scriptErrorReport(message: string, filename: string | undefined, line: number | undefined): string {
  if (!filename) return message;
  const segment = filename.split(/[?#]/)[0]!.split('/').filter((s) => s !== '').pop() ?? filename;
  return `${message} (${segment}:${line ?? 0})`;
}

/** The report for a promise that was rejected and never handled. */
export function rejectionReport(reason: unknown): string {
  return `Unhandled: ${reason instanceof Error ? reason.message : errorText(reason)}`;
}
