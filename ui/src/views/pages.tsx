// The eight pages of the main area. All stay mounted so each keeps its state; only the current one shows.
import { memo } from 'react';
import { useShell } from '../app/shell_context';
import type { ShellState } from '../app/shell_state';
import { PAGES, type PageInfo } from '../lib/pages';
import { ConsoleView } from './console/console_view';
import { GiveView } from './give/give_view';
import { HistoryView } from './history/history_view';
import { Placeholder } from './placeholder';
import { PlayersView } from './players/players_view';
import { PluginsView } from './plugins/plugins_view';
import { SettingsView } from './settings/settings_view';
import { StatsView } from './stats/stats_view';
import { TasksView } from './tasks/tasks_view';

const selectPage = (s: ShellState) => s.page;

function PageView({ info, active }: { info: PageInfo; active: boolean }) {
  switch (info.id) {
    case 'console':
      return <ConsoleView active={active} />;
    case 'players':
      return <PlayersView active={active} />;
    case 'give':
      return <GiveView />;
    case 'plugins':
      return <PluginsView active={active} />;
    case 'tasks':
      return <TasksView active={active} />;
    case 'stats':
      return <StatsView active={active} />;
    case 'history':
      return <HistoryView active={active} />;
    case 'settings':
      return <SettingsView active={active} />;
    default:
      return <Placeholder info={info} />;
  }
}

export const Pages = memo(function Pages() {
  const page = useShell(selectPage);
  return (
    <div className="pages">
      {PAGES.map((info) => (
        <section key={info.id} className={`page page-${info.id}`} hidden={info.id !== page} aria-label={info.label}>
          <PageView info={info} active={info.id === page} />
        </section>
      ))}
    </div>
  );
});
