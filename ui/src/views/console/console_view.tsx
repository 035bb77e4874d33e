// The Console page: toolbar with filter, search and clear; the live log; the command input.
import { memo, useCallback, useMemo, useState, useSyncExternalStore } from 'react';
import { TrashIcon } from '../../app/icons';
import { SearchField, Segmented } from '../../app/segmented';
import { useShell, useShellController } from '../../app/shell_context';
import type { ShellState } from '../../app/shell_state';
import { filterLines, type ConsoleFilter, type ConsoleLine } from '../../lib/console_lines';
import { ConsoleInput } from './console_input';
import { useOfflineText } from '../use_offline_text';
import { ConsoleLog } from './console_log';
import { useConsoleWindow } from './use_console_window';
import { WholeLineDialog } from './whole_line_dialog';

const FILTERS: readonly { id: ConsoleFilter; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'chat', label: 'Chat' },
  { id: 'problems', label: 'Warnings & errors' },
];

const selectConnected = (s: ShellState) => s.conn === 'connected';
// The log has no background of its own: it shows the theme's main background.
const selectBackground = (s: ShellState) => s.theme.swatches[1];

export const ConsoleView = memo(function ConsoleView({ active }: { active: boolean }) {
  const shell = useShellController();
  const buffer = shell.console;
  const lines = useSyncExternalStore(buffer.subscribe, buffer.getSnapshot);
  const connected = useShell(selectConnected);
  const background = useShell(selectBackground);
  const [filter, setFilter] = useState<ConsoleFilter>('all');
  const [search, setSearch] = useState('');
  const [whole, setWhole] = useState<ConsoleLine | null>(null);
  const closeWhole = useCallback(() => setWhole(null), []);
  const shown = useMemo(() => filterLines(lines, filter, search), [lines, filter, search]);
  const { log, rows, probe, range, spacers, onScroll, onUserInput, follow } = useConsoleWindow(shown, active);

  const onSend = useCallback(
    (command: string) => {
      follow();
      void shell.send(command);
    },
    [shell, follow],
  );

  const offline = useOfflineText('Connect to a server to see its console here.');
  const empty =
    lines.length === 0
      ? connected
        ? 'Waiting for server output…'
        : offline
      : shown.length === 0
        ? 'Nothing matches this filter.'
        : null;

  return (
    <div className="console">
      <div className="console-toolbar">
        <Segmented items={FILTERS} value={filter} onPick={setFilter} label="Show" testId="console-filter" kind="radio" />
        <SearchField value={search} placeholder="Search console" testId="console-search" onChange={setSearch} />
        <button type="button" className="button button-quiet" data-testid="console-clear" onClick={() => buffer.clear()}>
          <TrashIcon size={16} />
          Clear console
        </button>
      </div>
      <ConsoleLog
        ref={log}
        rowsRef={rows}
        probeRef={probe}
        lines={shown}
        start={range.start}
        end={range.end}
        above={spacers.top}
        below={spacers.bottom}
        empty={empty}
        background={background}
        onShowAll={setWhole}
        onScroll={onScroll}
        onUserInput={onUserInput}
      />
      <ConsoleInput connected={connected} onSend={onSend} />
      {whole !== null && <WholeLineDialog line={whole} onClose={closeWhole} />}
    </div>
  );
});
