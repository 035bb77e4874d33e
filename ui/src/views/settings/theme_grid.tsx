// The theme grid: one radio per theme with a small preview; arrows move (and choose) in two directions.
import { memo, useRef, type KeyboardEvent } from 'react';
import { useShell, useShellController } from '../../app/shell_context';
import type { ShellState } from '../../app/shell_state';
import { columnsFromTops, gridMove } from '../../lib/grid_nav';
import { THEMES, type Theme } from '../../lib/themes';

const selectThemeId = (s: ShellState) => s.theme.id;

function Preview({ theme }: { theme: Theme }) {
  const [rail, main, accent, highlight] = theme.swatches;
  return (
    <span className="theme-preview" style={{ background: main }} aria-hidden="true">
      <span className="theme-preview-rail" style={{ background: rail }}>
        <span className="theme-preview-dot" style={{ background: accent }} />
      </span>
      <span className="theme-preview-bar" style={{ background: accent }} />
      <span className="theme-preview-highlight" style={{ background: highlight }} />
    </span>
  );
}

export const ThemeGrid = memo(function ThemeGrid() {
  const shell = useShellController();
  const current = useShell(selectThemeId);
  const grid = useRef<HTMLDivElement>(null);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const items = [...(grid.current?.querySelectorAll<HTMLElement>('[role="radio"]') ?? [])];
    const from = items.indexOf(document.activeElement as HTMLElement);
    if (from < 0) return;
    const to = gridMove(from, e.key, items.length, columnsFromTops(items.map((el) => el.offsetTop)));
    if (to === null) return;
    e.preventDefault();
    items[to]!.focus();
    shell.setTheme(THEMES[to]!.id);
  };

  return (
    <div className="theme-grid" role="radiogroup" aria-label="Theme" ref={grid} onKeyDown={onKeyDown} data-testid="theme-grid">
      {THEMES.map((theme) => {
        const checked = theme.id === current;
        return (
          <button
            key={theme.id}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={checked ? 0 : -1}
            className={`theme-option${checked ? ' selected' : ''}`}
            data-testid={`theme-${theme.id}`}
            onClick={() => shell.setTheme(theme.id)}
          >
            <Preview theme={theme} />
            <span className="theme-name">{theme.name}</span>
            <span className="theme-mode">{theme.mode === 'dark' ? 'Dark' : 'Light'}</span>
          </button>
        );
      })}
    </div>
  );
});
