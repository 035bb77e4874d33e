// Cells shared by the Players page's tables: the Steam ID button, the health bar and the Steam facts.
import { memo } from 'react';
import { useShellController } from '../../app/shell_context';
import { useCopied } from '../../app/use_copied';
import { healthView } from '../../lib/players';
import { steamBadges, type SteamFacts } from '../../lib/steam_facts';

/** The Steam ID; a click copies it to the clipboard. */
export const SteamIdButton = memo(function SteamIdButton({ steamId }: { steamId: string }) {
  const { copied, copy } = useCopied();
  return (
    <button type="button" className="steam-id mono" title="Copy Steam ID" data-testid="steam-id" onClick={() => copy(steamId)}>
      {copied ? 'Copied!' : steamId}
    </button>
  );
});

export function HealthCell({ health }: { health: number }) {
  const { percent, text, level } = healthView(health);
  return (
    <div className="health" title={`${text} HP`}>
      <span className="health-bar">
        <span className={`health-fill health-${level}`} style={{ width: `${percent}%` }} />
      </span>
      <span className="health-value">{text}</span>
    </div>
  );
}

/** The Steam facts of one player, "–" when there are none. */
export const SteamCell = memo(function SteamCell({ steamId, facts, now }: { steamId: string; facts: SteamFacts; now: number }) {
  const shell = useShellController();
  const info = facts?.get(steamId);
  if (!info) return <span className="muted">–</span>;
  const badges = steamBadges(info, now);
  const url = info.profileUrl;
  // The badges wrap in up to three lines of the row; the cell's title also names them all.
  return (
    <div className="steam-facts" data-testid="steam-facts" title={badges.map((b) => b.text).join(' · ')}>
      {badges.map((b) => (
        <span key={b.text} className={`steam-badge${b.warning ? ' steam-badge-warning' : ''}`} title={b.title}>
          {b.text}
        </span>
      ))}
      {url !== null && (
        <button type="button" className="link-button" title="Open Steam profile" onClick={() => shell.openExternal(url)}>
          Profile
        </button>
      )}
      {badges.length === 0 && url === null && <span className="muted">–</span>}
    </div>
  );
});
