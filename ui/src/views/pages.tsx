// The eight pages of the main area. All stay mounted so each keeps its state; only the current one shows.
import { memo } from 'react';
import { useShell } from '../app/shell_context';
import type { ShellState } from '../app/shell_state';
import { PAGES } from '../lib/pages';
import { ConsoleView } from './console/console_view';
import { Placeholder } from './placeholder';

const selectPage = (s: ShellState) => s.page;

export const Pages = memo(function Pages() {
  const page = useShell(selectPage);
  return (
    <div className="pages">
      {PAGES.map((info) => (
        <section key={info.id} className={`page page-${info.id}`} hidden={info.id !== page} aria-label={info.label}>
          {info.id === 'console' ? <ConsoleView active={page === 'console'} /> : <Placeholder info={info} />}
        </section>
      ))}
    </div>
  );
});
