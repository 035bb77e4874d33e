// The command palette (Ctrl+K): search pages, saved servers, actions and players; Enter runs the choice.
import { memo, useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import {
  moveSelection,
  paletteEntries,
  shownSelection,
  type PaletteEntry,
  type PaletteInputs,
  type PaletteOp,
} from '../lib/palette';
import { knownPlayers, palettePlayers } from '../lib/player_search';
import { ModalDialog } from './modal_dialog';
import type { Shell } from './shell';
import { useShell, useShellController } from './shell_context';
import type { ShellState } from './shell_state';
import { Drawn } from './drawn';

const selectProfiles = (s: ShellState) => s.profiles;
const selectConnected = (s: ShellState) => s.conn === 'connected';
const selectActiveId = (s: ShellState) => s.activeProfile?.id ?? null;
const selectDark = (s: ShellState) => s.theme.mode === 'dark';
const selectOnline = (s: ShellState) => s.online;
const selectKnown = (s: ShellState) => s.known;

function run(shell: Shell, op: PaletteOp): void {
  switch (op.kind) {
    case 'page':
      shell.setPage(op.page);
      break;
    case 'connect':
      void shell.connect(op.profile, null);
      break;
    case 'disconnect':
      void shell.disconnect();
      break;
    case 'mode':
      shell.toggleTheme();
      break;
    case 'kick':
      shell.setPlayerAction({ type: 'kick', steamId: op.steamId, name: op.name, online: true });
      break;
    case 'ban':
      shell.setPlayerAction({ type: 'ban', steamId: op.steamId, name: op.name, online: op.online });
      break;
    case 'give':
      shell.setGivePreselect({ steamId: op.steamId, name: op.name });
      shell.setPage('give');
      break;
  }
}

export function CommandPalette() {
  const shell = useShellController();
  const profiles = useShell(selectProfiles);
  const connected = useShell(selectConnected);
  const activeId = useShell(selectActiveId);
  const dark = useShell(selectDark);
  const online = useShell(selectOnline);
  const known = useShell(selectKnown);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  // Where the pointer last was. Only a pointer that moves selects: neither a list scrolled under a
  // still pointer nor a palette opened under one changes the selection.
  const pointer = useRef<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();

  const inputs: PaletteInputs = useMemo(
    () => ({
      profiles,
      online: palettePlayers(online),
      known: knownPlayers(known),
      connected,
      activeId,
      dark,
      modifier: shell.pageModifier,
    }),
    [profiles, online, known, connected, activeId, dark, shell],
  );
  const entries = useMemo(() => paletteEntries(inputs, query), [inputs, query]);
  const current = shownSelection(selected, entries.length);

  // The known players are indexed for search once the palette is on screen, so neither the opening
  // nor the first keystroke waits for it.
  useEffect(() => {
    if (!connected) return undefined;
    const timer = window.setTimeout(() => inputs.known.index(), 0);
    return () => window.clearTimeout(timer);
  }, [inputs, connected]);

  // The selected entry stays in view. The first one, in a list at its top, is in view without
  // asking (which would lay the page out in the middle of a keystroke).
  const scrolledTop = useRef(0);
  useLayoutEffect(() => {
    if (current === 0 && scrolledTop.current === 0) return;
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [current, entries]);

  const close = () => shell.setPaletteOpen(false);
  // Enter or a click: the palette closes first, then the entry's operation runs. One handler for
  // every row, so that rows whose entry did not change are not drawn again.
  const shown = useRef(entries);
  useLayoutEffect(() => {
    shown.current = entries;
  }, [entries]);
  const chooseAt = useCallback(
    (i: number) => {
      const entry = shown.current[i];
      if (!entry) return;
      shell.setPaletteOpen(false);
      run(shell, entry.op);
    },
    [shell],
  );

  const onMouseMove = (e: MouseEvent<HTMLDivElement>) => {
    const at = `${e.screenX},${e.screenY}`;
    const first = pointer.current === null;
    if (at === pointer.current) return;
    pointer.current = at;
    const row = first ? null : (e.target as Element).closest<HTMLElement>('[role="option"]');
    if (row) setSelected(Number(row.dataset.index));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected(moveSelection(current, e.key === 'ArrowDown' ? 1 : -1, entries.length));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      chooseAt(current);
    }
  };

  const optionId = (i: number) => `${listId}-${i}`;
  return (
    <ModalDialog className="palette-dialog" label="Command palette" testId="palette" initialFocus={input} onCancel={close} onBackdrop={close}>
      <div className="palette" onMouseMove={onMouseMove}>
        <input
          ref={input}
          className="palette-input"
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls={listId}
          aria-activedescendant={entries.length > 0 ? optionId(current) : undefined}
          aria-autocomplete="list"
          placeholder="Search pages, servers and players…"
          spellCheck={false}
          autoComplete="off"
          value={query}
          data-testid="palette-input"
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={onKeyDown}
        />
        <div
          className="palette-list"
          role="listbox"
          id={listId}
          ref={list}
          aria-label="Results"
          onScroll={(e) => {
            scrolledTop.current = e.currentTarget.scrollTop;
          }}
        >
          {entries.length === 0 && (
            <p className="palette-empty" data-testid="palette-empty">
              {connected ? 'Nothing matches that.' : 'Nothing matches that. Connect to search players.'}
            </p>
          )}
          {entries.map((entry, i) => (
            <PaletteRow
              key={entry.id}
              entry={entry}
              id={optionId(i)}
              index={i}
              heading={i === 0 || entries[i - 1]!.group !== entry.group}
              selected={i === current}
              onChoose={chooseAt}
            />
          ))}
        </div>
        <div className="palette-foot" aria-hidden="true">
          <span>
            <kbd>↑</kbd>
            <kbd>↓</kbd> to move
          </span>
          <span>
            <kbd>Enter</kbd> to choose
          </span>
          <span>
            <kbd>Esc</kbd> to close
          </span>
        </div>
      </div>
    </ModalDialog>
  );
}

interface RowProps {
  entry: PaletteEntry;
  id: string;
  index: number;
  heading: boolean;
  selected: boolean;
  onChoose(index: number): void;
}

const sameRow = (a: RowProps, b: RowProps) =>
  a.id === b.id &&
  a.index === b.index &&
  a.heading === b.heading &&
  a.selected === b.selected &&
  a.onChoose === b.onChoose &&
  a.entry.id === b.entry.id &&
  a.entry.label === b.entry.label &&
  a.entry.hint === b.entry.hint &&
  a.entry.keys === b.entry.keys &&
  a.entry.group === b.entry.group;

const PaletteRow = memo(function PaletteRow({ entry, id, index, heading, selected, onChoose }: RowProps) {
  return (
    <>
      {heading && (
        <div className="palette-group" role="presentation">
          {entry.group}
        </div>
      )}
      <div
        id={id}
        role="option"
        aria-selected={selected}
        className={`palette-entry${selected ? ' selected' : ''}`}
        data-testid="palette-entry"
        data-id={entry.id}
        data-index={index}
        onClick={() => onChoose(index)}
      >
        <span className="palette-label">
          <Drawn text={entry.label} />
        </span>
        {entry.hint && <span className="palette-hint">{entry.hint}</span>}
        {entry.keys && <kbd className="palette-keys">{entry.keys}</kbd>}
      </div>
    </>
  );
}, sameRow);
