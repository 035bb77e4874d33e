// An item's tile: a square in its category's colour with its initials, its name and short name.
import { memo } from 'react';
import { categoryColor, initials, type CatalogueItem } from '../../lib/catalogue';

export function ItemSwatch({ item }: { item: CatalogueItem }) {
  return (
    <span className="item-swatch" style={{ background: categoryColor(item.category) }} aria-hidden="true">
      {initials(item.name)}
    </span>
  );
}

interface TileProps {
  item: CatalogueItem;
  selected: boolean;
  onChoose(item: CatalogueItem): void;
  onGive(item: CatalogueItem): void;
}

export const ItemTile = memo(function ItemTile({ item, selected, onChoose, onGive }: TileProps) {
  return (
    <button
      type="button"
      className={`item-tile${selected ? ' selected' : ''}`}
      title={`${item.name} (${item.shortname})`}
      aria-pressed={selected}
      data-testid="item-tile"
      data-shortname={item.shortname}
      onClick={() => onChoose(item)}
      onDoubleClick={() => onGive(item)}
    >
      <ItemSwatch item={item} />
      <span className="item-tile-text">
        <span className="item-tile-name">{item.name}</span>
        <span className="item-tile-short mono">{item.shortname}</span>
      </span>
    </button>
  );
});
