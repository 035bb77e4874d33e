// React access to the shell: the controller through context, and state slices through a selector.
import { createContext, useCallback, useContext, useSyncExternalStore } from 'react';
import type { Shell } from './shell';
import type { ShellState } from './shell_state';

export const ShellContext = createContext<Shell | null>(null);

export function useShellController(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error('useShellController outside the shell');
  return shell;
}

/**
 * A slice of the shell state; the component redraws only when the slice changes. The selector
 * must return a primitive or a reference that the state keeps (never a new object per call).
 */
export function useShell<T>(select: (state: ShellState) => T): T {
  const shell = useShellController();
  const get = useCallback(() => select(shell.getState()), [shell, select]);
  return useSyncExternalStore(shell.subscribe, get);
}
