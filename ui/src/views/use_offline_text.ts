// The text a server page shows while not connected: its own, or why the last connect failed.
import { useShell } from '../app/shell_context';
import type { ShellState } from '../app/shell_state';
import { offlineText } from '../lib/connect_failure';

const selectFailure = (s: ShellState) => s.connectFailure;

export function useOfflineText(idle: string): string {
  return offlineText(useShell(selectFailure), idle);
}
