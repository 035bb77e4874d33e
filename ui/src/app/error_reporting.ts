// Reports the page's own script errors and unhandled rejections to the program's log.
import { rejectionReport, scriptErrorReport } from '../lib/format';

type Target = Pick<Window, 'addEventListener' | 'removeEventListener'>;

/**
 * The engine's notice that a ResizeObserver round was cut short. It carries no error object and
 * says nothing about the page's script: this engine raises it by itself for the console's
 * `content-visibility: auto` rows. Reporting it would fill the log with noise during every flood.
 */
export function isEngineNotice(message: string, error: unknown): boolean {
  return error == null && /^ResizeObserver loop/.test(message);
}

/** Installs the two listeners; `report` must not throw. Returns the function that removes them. */
export function installErrorReporting(target: Target, report: (message: string) => void): () => void {
  const onError = (event: ErrorEvent) => {
    const message = String(event.message ?? '');
    if (isEngineNotice(message, event.error)) return;
    report(scriptErrorReport(message, event.filename, event.lineno));
  };
  const onRejection = (event: PromiseRejectionEvent) => report(rejectionReport(event.reason));
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}

/** The report that goes to `diagnostics_log_error`, its failure ignored. */
export function logErrorVia(call: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
  return (message: string) => void call('diagnostics_log_error', { message }).catch(() => undefined);
}
