// The page the window shows: first-start defaults, the pre-paint theme script, path fallback, MIME types.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { makeProfileDirs, requestFromPage, rootState, startApp } from './harness.mjs';

const TIMEOUT = { timeout: 180_000 };

describe('page', TIMEOUT, () => {
  let dirs;
  let app;

  before(async () => {
    dirs = await makeProfileDirs();
    app = await startApp({ dirs });
    // Record the root attributes once the parser is done and before module scripts run: that is
    // what the inline pre-paint script decided, whatever the bundle does afterwards.
    await app.page.evaluateOnNewDocument(() => {
      document.addEventListener('readystatechange', () => {
        if (document.readyState !== 'interactive') return;
        const root = document.documentElement;
        window.__prePaint = { theme: root.getAttribute('data-theme'), mode: root.getAttribute('data-mode') };
      });
    });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
  });

  test('first start shows the page in the dark theme', async () => {
    const state = await rootState(app.page);
    assert.deepEqual(state, { title: 'Brimvale', lang: 'en', theme: 'dark', mode: 'dark', hasRoot: true }, app.logs());
    assert.ok(app.page.url().startsWith('brimvale://app/index.html'), app.page.url());
    // A usable language, or Intl throws in the page.
    const lang = await app.page.evaluate(() => ({
      language: navigator.language,
      date: new Intl.DateTimeFormat(undefined, { timeZone: 'UTC' }).format(new Date(0)),
    }));
    assert.match(lang.language, /^[a-z]{2,3}(-[A-Za-z0-9]+)*$/, JSON.stringify(lang));
    assert.ok(lang.date.length > 0, JSON.stringify(lang));
  });

  // undefined: nothing stored under that key.
  const prePaintCases = [
    { name: 'nothing stored', theme: undefined, mode: undefined, want: { theme: 'dark', mode: 'dark' } },
    { name: 'light without a mode follows with a light mode', theme: 'light', mode: undefined, want: { theme: 'light', mode: 'light' } },
    { name: 'capital letter is rejected', theme: 'Light', mode: undefined, want: { theme: 'dark', mode: 'dark' } },
    { name: 'exclamation mark is rejected', theme: 'dark!', mode: undefined, want: { theme: 'dark', mode: 'dark' } },
    { name: 'rejected theme keeps a valid mode', theme: 'Light', mode: 'light', want: { theme: 'dark', mode: 'light' } },
    { name: 'unknown mode is ignored', theme: 'midnight', mode: 'blue', want: { theme: 'midnight', mode: 'dark' } },
    { name: 'unknown mode with light falls back to light', theme: 'light', mode: 'blue', want: { theme: 'light', mode: 'light' } },
    { name: 'custom theme with dark mode', theme: 'midnight', mode: 'dark', want: { theme: 'midnight', mode: 'dark' } },
    { name: 'custom theme with light mode', theme: 'high-contrast-2', mode: 'light', want: { theme: 'high-contrast-2', mode: 'light' } },
    { name: 'stored mode wins over the light theme', theme: 'light', mode: 'dark', want: { theme: 'light', mode: 'dark' } },
  ];

  test('pre-paint theme script', async (t) => {
    for (const c of prePaintCases) {
      await t.test(c.name, async () => {
        await app.page.evaluate(
          (theme, mode) => {
            const set = (key, value) => (value === null ? localStorage.removeItem(key) : localStorage.setItem(key, value));
            set('fenmark.theme', theme);
            set('fenmark.themeMode', mode);
          },
          c.theme ?? null,
          c.mode ?? null,
        );
        await app.page.reload({ waitUntil: 'load' });
        const got = await app.page.evaluate(() => window.__prePaint ?? null);
        assert.deepEqual(got, c.want, `stored theme ${JSON.stringify(c.theme)}, mode ${JSON.stringify(c.mode)}`);
      });
    }
    await app.page.evaluate(() => localStorage.clear());
  });

  test('a path without an asset yields the page', async () => {
    await app.page.goto('brimvale://app/players', { waitUntil: 'load' });
    try {
      const state = await rootState(app.page);
      assert.equal(state.title, 'Brimvale');
      assert.equal(state.hasRoot, true);
      assert.equal(state.theme, 'dark');
    } finally {
      await app.page.goto('brimvale://app/index.html', { waitUntil: 'load' });
    }
    const res = await requestFromPage(app.page, '/players/nested/path');
    assert.equal(res.status, 200, JSON.stringify(res));
    assert.match(res.type ?? '', /^text\/html/);
    assert.match(res.text, /<title>Brimvale<\/title>/);
    assert.match(res.text, /id="root"/);
  });

  test('assets are served with their MIME types', async (t) => {
    const assets = await app.page.evaluate(() => ({
      script: document.querySelector('script[type="module"][src]')?.getAttribute('src') ?? null,
      style: document.querySelector('link[rel="stylesheet"][href]')?.getAttribute('href') ?? null,
      manifest: document.querySelector('link[rel="manifest"]')?.getAttribute('href') ?? null,
      icon: document.querySelector('link[rel="icon"]')?.getAttribute('href') ?? null,
    }));
    const cases = [
      { name: 'page', path: 'index.html', type: /^text\/html\b/ },
      { name: 'script bundle', path: assets.script, type: /^(text|application)\/(javascript|ecmascript|x-javascript)\b/ },
      { name: 'style sheet', path: assets.style, type: /^text\/css\b/ },
      { name: 'manifest', path: assets.manifest, type: /^application\/manifest\+json\b/ },
      { name: 'icon', path: assets.icon, type: /^image\/png$/ },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        assert.ok(c.path, `the page refers to no ${c.name}`);
        const res = await requestFromPage(app.page, c.path);
        assert.equal(res.status, 200, `${c.path}: ${res.error ?? res.status}`);
        assert.match(res.type ?? '', c.type, `${c.path}: ${res.type}`);
        assert.ok(res.text.length > 0, `${c.path} is empty`);
      });
    }
    const manifest = JSON.parse((await requestFromPage(app.page, assets.manifest)).text);
    assert.equal(manifest.name, 'Brimvale');
    assert.equal(manifest.display, 'standalone');
  });
});
