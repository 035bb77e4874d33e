// The give form: player, item, amount with quick amounts, and the give button.
import { memo } from 'react';
import type { CatalogueItem } from '../../lib/catalogue';
import { amountDigits, formatCount, giveButtonText, parseAmount, quickAmounts } from '../../lib/give';
import { playerLabel, type OnlinePlayer } from '../../lib/players';
import { ItemSwatch } from './item_tile';
import { Drawn } from '../../app/drawn';
import { drawnText } from '../../lib/drawn_text';

interface Props {
  connected: boolean;
  /** Online players by name. */
  players: readonly OnlinePlayer[];
  player: OnlinePlayer | null;
  onPlayer(steamId: string): void;
  item: CatalogueItem | null;
  amountText: string;
  onAmount(text: string): void;
  busy: boolean;
  error: string | null;
  onGive(): void;
}

export const GiveForm = memo(function GiveForm(p: Props) {
  const amount = parseAmount(p.amountText);
  const canGive = p.player !== null && p.item !== null && amount !== null && !p.busy;
  const giveText = giveButtonText({ busy: p.busy, amount, player: p.player, item: p.item });
  return (
    <form
      className="card give-form"
      aria-labelledby="give-form-title"
      onSubmit={(e) => {
        e.preventDefault();
        p.onGive();
      }}
    >
      <h2 className="card-title" id="give-form-title">
        Give to player
      </h2>
      <label className="field">
        <span>Player</span>
        <select
          className="select"
          value={p.player?.steamId ?? ''}
          disabled={p.players.length === 0}
          data-testid="give-player"
          onChange={(e) => p.onPlayer(e.target.value)}
        >
          {p.players.length === 0 ? (
            <option value="">{p.connected ? 'Nobody is online' : 'Not connected'}</option>
          ) : (
            p.players.map((pl) => (
              <option key={pl.steamId} value={pl.steamId}>
                {drawnText(playerLabel(pl))}
              </option>
            ))
          )}
        </select>
      </label>
      <div className="field">
        <span>Item</span>
        {p.item ? (
          <div className="give-item" data-testid="give-item">
            <ItemSwatch item={p.item} />
            <span className="item-tile-text">
              <span className="item-tile-name">{p.item.name}</span>
              <span className="item-tile-short">
                <span className="mono">{p.item.shortname}</span> · stacks to {formatCount(p.item.stack)}
              </span>
            </span>
          </div>
        ) : (
          <p className="muted give-item-none">Pick an item on the left</p>
        )}
      </div>
      <label className="field">
        <span>Amount</span>
        <input
          type="text"
          inputMode="numeric"
          value={p.amountText}
          aria-invalid={amount === null}
          data-testid="give-amount"
          onChange={(e) => p.onAmount(amountDigits(e.target.value))}
        />
      </label>
      <div className="chip-row" role="group" aria-label="Quick amounts">
        {quickAmounts(p.item?.stack ?? null).map((n) => (
          <button
            key={n}
            type="button"
            className={`chip${n === amount ? ' selected' : ''}`}
            aria-pressed={n === amount}
            onClick={() => p.onAmount(String(n))}
          >
            {formatCount(n)}
          </button>
        ))}
      </div>
      <button type="submit" className="button button-primary button-block" disabled={!canGive} title={giveText} data-testid="give-submit">
        <span className="give-submit-text">
          <Drawn text={giveText} />
        </span>
      </button>
      {p.error !== null && (
        <p className="hint hint-error" role="alert" data-testid="give-error">
          <Drawn text={p.error} />
        </p>
      )}
      <p className="hint">Only online players can receive items. Double-click an item to give it straight away.</p>
    </form>
  );
});
