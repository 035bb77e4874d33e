// The navigation rail: logo, the seven page buttons, then Settings and the theme switch.
import { memo } from 'react';
import logoUrl from '../assets/logo.png';
import type { PageModifier } from '../lib/keyboard';
import { PAGES, type PageId, type PageInfo } from '../lib/pages';
import { MoonIcon, PAGE_ICONS, SunIcon } from './icons';
import { useShell, useShellController } from './shell_context';
import type { ShellState } from './shell_state';

const selectPage = (s: ShellState): PageId => s.page;
const selectMode = (s: ShellState) => s.theme.mode;
const selectBadge = (s: ShellState) => (s.conn === 'connected' ? s.online.length : 0);

function PageButton({ info, active, modifier, badge }: { info: PageInfo; active: boolean; modifier: PageModifier; badge: number }) {
  const shell = useShellController();
  const Icon = PAGE_ICONS[info.id];
  return (
    <button
      type="button"
      className={`rail-button${active ? ' active' : ''}`}
      title={`${info.label} (${modifier}+${info.digit})`}
      aria-label={info.label}
      aria-current={active ? 'page' : undefined}
      data-testid={`rail-${info.id}`}
      onClick={() => shell.setPage(info.id)}
    >
      <Icon size={22} />
      {badge > 0 && (
        <span className="rail-badge" data-testid="rail-players-badge">
          {badge}
        </span>
      )}
    </button>
  );
}

export const Rail = memo(function Rail({ modifier }: { modifier: PageModifier }) {
  const shell = useShellController();
  const page = useShell(selectPage);
  const mode = useShell(selectMode);
  const online = useShell(selectBadge);
  const pages = PAGES.filter((p) => p.id !== 'settings');
  const settings = PAGES.find((p) => p.id === 'settings')!;
  const dark = mode === 'dark';
  return (
    <nav className="rail" aria-label="Pages">
      <img className="rail-logo" src={logoUrl} width={44} height={44} alt="Brimvale" />
      <div className="rail-divider" />
      {pages.map((info) => (
        <PageButton key={info.id} info={info} active={page === info.id} modifier={modifier} badge={info.id === 'players' ? online : 0} />
      ))}
      <div className="rail-spacer" />
      <PageButton info={settings} active={page === 'settings'} modifier={modifier} badge={0} />
      <button
        type="button"
        className="rail-button"
        title={dark ? 'Switch to a light theme' : 'Switch to a dark theme'}
        aria-label="Toggle light and dark theme"
        data-testid="theme-toggle"
        onClick={() => shell.toggleTheme()}
      >
        {dark ? <SunIcon size={22} /> : <MoonIcon size={22} />}
      </button>
    </nav>
  );
});
