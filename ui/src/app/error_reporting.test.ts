// Script errors and unhandled rejections reach the program's log as one line each.
import { describe, expect, it } from 'vitest';
import { installErrorReporting, logErrorVia } from './error_reporting';

/** A window stand-in that records listeners and lets the test fire events. */
function fakeWindow() {
  const listeners = new Map<string, Set<(e: unknown) => void>>();
  return {
    addEventListener: (type: string, fn: (e: unknown) => void) => {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type)!.add(fn);
    },
    removeEventListener: (type: string, fn: (e: unknown) => void) => void listeners.get(type)?.delete(fn),
    fire: (type: string, event: unknown) => listeners.get(type)?.forEach((fn) => fn(event)),
  };
}

describe('error reporting', () => {
  it('reports errors with their file and line, and rejections with their message', () => {
    const win = fakeWindow();
    const reports: string[] = [];
    const remove = installErrorReporting(win as unknown as Window, (m) => reports.push(m));
    win.fire('error', { message: 'Uncaught TypeError: x is undefined', filename: 'brimvale://app/assets/index-ab12cd34.js', lineno: 3, error: new TypeError() });
    win.fire('error', { message: 'Script error.', filename: '', lineno: 0, error: null });
    win.fire('unhandledrejection', { reason: new Error('boom') });
    win.fire('unhandledrejection', { reason: 'Not connected to the server.' });
    win.fire('error', { message: 'ResizeObserver loop limit exceeded', filename: '', lineno: 0, error: null });
    remove();
    win.fire('error', { message: 'after removal', filename: '', lineno: 0, error: new Error() });
    expect(reports).toEqual([
      'Uncaught TypeError: x is undefined (index-ab12cd34.js:3)',
      'Script error.',
      'Unhandled: boom',
      'Unhandled: Not connected to the server.',
    ]);
  });

  it('sends each report to diagnostics_log_error and swallows its failure', async () => {
    const calls: unknown[] = [];
    const report = logErrorVia(async (command, args) => {
      calls.push([command, args]);
      throw 'Command diagnostics_log_error not found';
    });
    expect(() => report('x')).not.toThrow();
    await Promise.resolve();
    expect(calls).toEqual([['diagnostics_log_error', { message: 'x' }]]);
  });
});
