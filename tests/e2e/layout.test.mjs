// Nothing a user needs is cut at the window's default and smallest sizes, and game colours stay
// readable on the light theme: checked in the real window, resized by the X server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { startFakeServer } from './fake_rcon.mjs';
import { invoke, makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

const SIZES = [
  [1200, 760],
  [900, 560],
];
const LONG_NAME = 'Rustafied EU Main Long Name Server';

// What the user cannot see in full: clipped text, buttons outside the window or a scrolling rail,
// and placeholders wider than their field. Runs in the page.
function findCut() {
  const cut = [];
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const label = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent || el.placeholder || '').trim().slice(0, 40)}"`;
  for (const el of document.querySelectorAll('.app *')) {
    if (!visible(el) || (el.textContent ?? '').trim() === '') continue;
    const style = getComputedStyle(el);
    const clips = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
    if (clips && el.scrollWidth > el.clientWidth + 1 && !['auto', 'scroll'].includes(style.overflowX)) cut.push(`clipped: ${label(el)}`);
  }
  const rail = document.querySelector('.rail');
  if (rail.scrollHeight > rail.clientHeight + 1) cut.push(`the rail scrolls (${rail.scrollHeight} > ${rail.clientHeight})`);
  for (const button of document.querySelectorAll('.rail button')) {
    const r = button.getBoundingClientRect();
    if (r.top < 0 || r.bottom > innerHeight || r.right > innerWidth) cut.push(`outside the window: ${button.title || button.ariaLabel}`);
  }
  const canvas = document.createElement('canvas').getContext('2d');
  for (const input of document.querySelectorAll('input[placeholder]')) {
    if (!visible(input) || input.value !== '') continue;
    // A placeholder drawn by a wrapping element (the input's own is then transparent).
    const drawn = input.parentElement.querySelector('.hinted-text');
    if (drawn) {
      if (drawn.scrollWidth > drawn.clientWidth + 1) cut.push(`placeholder: ${input.placeholder}`);
      continue;
    }
    const style = getComputedStyle(input);
    canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (canvas.measureText(input.placeholder).width > room + 1) cut.push(`placeholder: ${input.placeholder}`);
  }
  return cut;
}

describe('layout at the default and smallest window sizes', { timeout: 240_000 }, () => {
  let dirs;
  let app;
  let fake;
  let longId;
  const page = () => app.page;
  const { waitFor, waitForPill } = pageHelpers(() => app);
  const api = (cmd, args, server = null) => invoke(page(), 'api_invoke', { cmd, args, server });

  before(async () => {
    fake = await startFakeServer(['--password', 'right', '--framework', 'oxide']);
    dirs = await makeProfileDirs();
    app = await startApp({ dirs });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
  });

  const resize = async (width, height) => {
    const env = { ...process.env, DISPLAY: app.env.DISPLAY };
    const windows = execFileSync('xdotool', ['search', '--name', '^Brimvale$'], { env, encoding: 'utf8' }).trim().split('\n');
    for (const id of windows) execFileSync('xdotool', ['windowsize', id, String(width), String(height)], { env });
    await waitFor(([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
    // One more frame, so that layout has settled.
    await page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  };

  // Checks the current view at both sizes.
  const checkView = async (name) => {
    for (const [width, height] of SIZES) {
      await resize(width, height);
      assert.deepEqual(await page().evaluate(findCut), [], `${name} at ${width}x${height}`);
    }
  };

  test('the add form of a first start', async () => {
    await page().waitForSelector($('server-form'));
    await checkView('add form');
  });

  test('saved servers with long names, the inline password and the edit form', async () => {
    for (const args of [
      { name: LONG_NAME, host: 'play.rustafied-example.com', port: 28015, password: 'right', color: '#f5c344' },
      { name: 'No password here', host: '127.0.0.1', port: 28016, password: null, color: null },
    ]) {
      const saved = await api('profile_save', args);
      assert.equal(saved.ok, true, saved.error);
      longId ??= saved.value.id;
    }
    await page().reload({ waitUntil: 'load' });
    await page().waitForSelector('[title="Connect to No password here"]');
    await page().click('[title="Connect to No password here"]');
    await page().waitForSelector($('server-card-password'));
    await checkView('inline password');
    await page().click(`[aria-label="Edit ${LONG_NAME}"]`);
    await page().waitForSelector($('server-form'));
    await checkView('edit form');
  });

  test('connected, on the console, with a wide and a narrow sidebar', async () => {
    await page().reload({ waitUntil: 'load' });
    const saved = await api('profile_save', { id: longId, name: LONG_NAME, host: '127.0.0.1', port: fake.port, password: 'right', color: '#f5c344' });
    assert.equal(saved.ok, true, saved.error);
    await page().reload({ waitUntil: 'load' });
    await page().waitForSelector(`[title="Connect to ${LONG_NAME}"]`);
    await page().click(`[title="Connect to ${LONG_NAME}"]`);
    await waitForPill('connected');
    await page().click($('rail-console'));
    await checkView('connected console');
    for (const width of ['520', '220']) {
      await page().evaluate((w) => localStorage.setItem('fenmark.sidebarWidth', w), width);
      await page().reload({ waitUntil: 'load' });
      await waitForPill('connected');
      await page().click($('rail-console'));
      await checkView(`connected console, sidebar ${width} px`);
    }
  });

  test('game colours on the light theme reach 3:1 against the console', async () => {
    await page().click($('theme-toggle'));
    await waitFor(() => document.documentElement.dataset.mode === 'light');
    for (const [username, color] of [
      ['SERVER', '#eee'],
      ['Yellow', '#ffff00'],
    ]) {
      await fake.send({ op: 'chat', message: `hello from ${username}`, username, color });
    }
    await waitFor(() => document.querySelectorAll('.line-user').length >= 2);
    const ratios = await page().evaluate(() => {
      const luminance = (css) => {
        const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
          const c = Number(v) / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ground = luminance(getComputedStyle(document.querySelector('.main')).backgroundColor);
      return [...document.querySelectorAll('.line-user')].map((el) => {
        const name = luminance(getComputedStyle(el).color);
        return (Math.max(name, ground) + 0.05) / (Math.min(name, ground) + 0.05);
      });
    });
    for (const ratio of ratios) assert.ok(ratio >= 3, `contrast ${ratio.toFixed(2)}`);
  });
});
