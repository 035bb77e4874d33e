// Serves the item catalogue to the bundle as the module "virtual:item-catalogue", built from the
// item definitions each time the UI is built (and rebuilt when the file changes).
import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';
import { buildCatalogue } from './item_catalogue.ts';

const MODULE = 'virtual:item-catalogue';
const RESOLVED = `\0${MODULE}`;

export function itemCatalogue(dataFile: URL): Plugin {
  return {
    name: 'brimvale-item-catalogue',
    resolveId(source) {
      return source === MODULE ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      this.addWatchFile(dataFile.pathname);
      const { items } = buildCatalogue(readFileSync(dataFile, 'utf8'));
      // A JSON text parses faster than the same data written as a script literal.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(items))});`;
    },
  };
}
