// Puts a theme on the page: the root element's data-theme and data-mode, and the browser colour.
import type { Theme } from '../lib/themes';

export function applyThemeToDocument(doc: Document, theme: Theme): void {
  const root = doc.documentElement;
  root.setAttribute('data-theme', theme.id);
  root.setAttribute('data-mode', theme.mode);
  doc.querySelector('meta[name="theme-color"]')?.setAttribute('content', theme.swatches[0]);
}
