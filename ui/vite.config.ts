// Build and test settings for the page embedded in the desktop executable (Qt WebEngine, Chromium 102).
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { itemCatalogue } from './scripts/item_catalogue_plugin.ts';

export default defineConfig({
  plugins: [react(), itemCatalogue(new URL('./data/game-items.json', import.meta.url))],
  // Relative URLs everywhere, so the same files work under any base path and scheme.
  base: './',
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    // The executable carries a fixed set of seven files: one script, one style sheet, the logo,
    // the manifest and two icons. Nothing may be split off, preloaded or inlined.
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash:8].js',
        // The single style sheet is named after the entry, like the script; images keep their name.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css'))
            ? 'assets/index-[hash:8][extname]'
            : 'assets/[name]-[hash:8][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.ts'],
    // The themes test reads the generated style sheet as text.
    css: { include: [/themes\.css/] },
  },
});
