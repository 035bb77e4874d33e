// The item catalogue, built into the bundle from the game's item definitions (ui/scripts).
declare module 'virtual:item-catalogue' {
  import type { CatalogueItem } from './lib/catalogue';
  const items: readonly CatalogueItem[];
  export default items;
}
