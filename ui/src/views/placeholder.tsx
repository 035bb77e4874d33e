// Stand-in for a page that is not built yet: its icon, title and one line.
import { PAGE_ICONS } from '../app/icons';
import type { PageInfo } from '../lib/pages';

export function Placeholder({ info }: { info: PageInfo }) {
  const Icon = PAGE_ICONS[info.id];
  return (
    <div className="placeholder" data-testid={`placeholder-${info.id}`}>
      <Icon size={40} />
      <h2>{info.label}</h2>
      <p>This page arrives in a later version of Brimvale.</p>
    </div>
  );
}
