// The Settings page: theme, tray and power options, the Steam key, keyboard shortcuts and diagnostics.
import { memo, type ReactNode } from 'react';
import { useShell, useShellController } from '../../app/shell_context';
import type { ShellState } from '../../app/shell_state';
import { keepAwakeLine, NO_TRAY_TEXT, trayDetails } from '../../lib/desktop_state';
import { pageNamesText } from '../../lib/pages';
import type { Settings } from '../../lib/types';
import { DiagnosticsSection } from './diagnostics_section';
import { SteamSection } from './steam_section';
import { ThemeGrid } from './theme_grid';

const selectSettings = (s: ShellState) => s.settings;
const selectConnected = (s: ShellState) => s.conn === 'connected';
const selectDesktop = (s: ShellState) => s.desktop;

function Section({ title, id, children }: { title: string; id: string; children: ReactNode }) {
  return (
    <section className="settings-section" aria-labelledby={`settings-${id}`} data-testid={`settings-${id}`}>
      <h2 id={`settings-${id}`}>{title}</h2>
      {children}
    </section>
  );
}

function Check({ name, title, detail, children }: { name: keyof Settings; title: string; detail: string; children?: ReactNode }) {
  const shell = useShellController();
  const settings = useShell(selectSettings);
  return (
    <label className="setting setting-check">
      <input
        type="checkbox"
        checked={settings[name]}
        data-testid={`setting-${name}`}
        onChange={(e) => shell.setSettings({ ...shell.getState().settings, [name]: e.target.checked })}
      />
      <span className="setting-text">
        <span className="setting-title">{title}</span>
        <span className="setting-detail">{detail}</span>
        {children}
      </span>
    </label>
  );
}

/** What keep-awake does now: said to hold only while the program reports that it holds. */
function KeepAwakeState() {
  const settings = useShell(selectSettings);
  const connected = useShell(selectConnected);
  const desktop = useShell(selectDesktop);
  const line = keepAwakeLine(settings, connected, desktop);
  if (!line) return null;
  return (
    <span className={line.failed ? 'setting-state setting-state-failed' : 'setting-state'} data-testid="keep-awake-state">
      {line.text}
    </span>
  );
}

/** The two tray options, and a word when the desktop has no tray for them to use. */
function TrayOptions() {
  const desktop = useShell(selectDesktop);
  const details = trayDetails(desktop);
  return (
    <>
      {desktop && !desktop.tray && (
        <p className="hint hint-warning" data-testid="tray-missing">
          {NO_TRAY_TEXT}
        </p>
      )}
      <Check name="closeToTray" title="Close button sends the app to the tray" detail={details.closeToTray} />
      <Check name="minimizeToTray" title="Minimize to the tray" detail={details.minimizeToTray} />
    </>
  );
}

const Keys = ({ keys }: { keys: string[] }) => (
  <span className="shortcut-keys">
    {keys.map((k) => (
      <kbd key={k}>{k}</kbd>
    ))}
  </span>
);

export const SettingsView = memo(function SettingsView({ active }: { active: boolean }) {
  const shell = useShellController();
  return (
    <div className="settings" data-testid="settings-view">
      <Section title="Theme" id="theme">
        <ThemeGrid />
      </Section>
      <Section title="System tray" id="tray">
        <TrayOptions />
      </Section>
      <Section title="Power" id="power">
        <Check
          name="keepAwake"
          title="Keep this PC awake while connected"
          detail="Stops the computer going to sleep so history keeps recording overnight. The screen can still turn off. Released when you disconnect or quit."
        >
          <KeepAwakeState />
        </Check>
      </Section>
      <Section title="Steam" id="steam">
        <SteamSection active={active} />
      </Section>
      <Section title="Keyboard shortcuts" id="shortcuts">
        <dl className="shortcuts">
          <div className="shortcut">
            <dt>
              <Keys keys={['Ctrl', 'K']} />
            </dt>
            <dd>Search pages, saved servers and players (kick, ban, give items)</dd>
          </div>
          <div className="shortcut">
            <dt>
              <Keys keys={[shell.pageModifier, '1']} />
              <span className="shortcut-to">to</span>
              <kbd>8</kbd>
            </dt>
            <dd>{pageNamesText()}</dd>
          </div>
        </dl>
      </Section>
      <Section title="Diagnostics" id="diagnostics">
        <DiagnosticsSection />
      </Section>
    </div>
  );
});
