// Nothing a user needs is cut and every control is in reach and shows its focus at the window's
// default and smallest sizes, an open dialog keeps Tab inside itself, game colours stay readable on
// the light theme, and a chat line reads name first in any script: checked in the real window,
// resized by the X server.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LONG_SERVER_NAME, startBusyApp } from './busy_fixture.mjs';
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
  // A cut text is fine when its element (or the one around it) holds the whole text as a title:
  // a title that says something else (what a column means) leaves the text unread.
  const bare = (text) => text.replace(/\s+/g, '');
  const titled = (el) => {
    const title = bare(el.closest('[title]')?.title ?? '');
    return title !== '' && title.includes(bare(el.textContent ?? ''));
  };
  for (const el of document.querySelectorAll('.app *')) {
    // Text only for screen readers is clipped on purpose.
    if (!visible(el) || (el.textContent ?? '').trim() === '' || el.closest('.visually-hidden')) continue;
    const style = getComputedStyle(el);
    const clips = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
    // Any overflow at all shows an ellipsis in place of the text's end.
    const cutSideways = clips && el.scrollWidth > el.clientWidth && !['auto', 'scroll'].includes(style.overflowX);
    if (cutSideways && !titled(el)) cut.push(`clipped: ${label(el)}`);
    // A cut text ends in "…", so that the reader knows there is more: a flex or grid box draws
    // none, since its text sits in a box of its own that does not clip.
    const ellipsis = style.textOverflow === 'ellipsis' && !/flex|grid/.test(style.display);
    if (cutSideways && !ellipsis) cut.push(`cut without "…": ${label(el)}`);
    const clipsDown = style.overflowY !== 'visible' && !['auto', 'scroll'].includes(style.overflowY);
    if (clipsDown && el.scrollHeight > el.clientHeight + 1 && !titled(el)) cut.push(`clipped below: ${label(el)}`);
  }
  // Words in tables break only between words, and the pages' card titles stay on one line.
  const lines = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  };
  for (const cell of document.querySelectorAll('.app td, .app th, .app .vt-cell')) {
    if (!visible(cell)) continue;
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const match of node.data.matchAll(/\S{2,}/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1) cut.push(`broken word: "${match[0]}" in ${label(cell)}`);
      }
    }
  }
  for (const title of document.querySelectorAll('.main .card-title')) {
    if (visible(title) && lines(title) > 1) cut.push(`title on two lines: ${label(title)}`);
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

// Every control of the page shown, as a user reaches it: focusing it (as Tab does) must show that
// it has the focus, and leave the rail and the header where they are and scroll nothing of the
// shell; scrolled into view, its middle must be its own (not under a sticky header, outside a
// clipping box or the window). Returns what failed. Runs in the page, after a key press: a script's
// focus then counts as the keyboard's, as it does after Tab.
async function findUnreachable(scope = '.app') {
  const failed = [];
  const app = document.querySelector('.app');
  const label = (el) =>
    el ? `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.ariaLabel || el.title || el.textContent || el.placeholder || '').trim().slice(0, 40)}"` : 'nothing';
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.left)},${Math.round(r.top)},${Math.round(r.width)}x${Math.round(r.height)}`;
  };
  // What shows focus on a control: the outline, box shadow and border of the control, of the
  // boxes around it (a search field draws its input's focus on its wrapper) and of what its label
  // draws (a switch's track).
  const FOCUS_PROPS = ['outline-style', 'outline-width', 'outline-color', 'box-shadow', 'border-color', 'border-width', 'border-style'];
  const look = (el) => {
    const boxes = [el, el.parentElement, el.parentElement?.parentElement, ...[...(el.labels ?? [])].flatMap((l) => [l, ...l.querySelectorAll('*')])];
    return boxes
      .filter(Boolean)
      .map((box) => {
        const style = getComputedStyle(box);
        return FOCUS_PROPS.map((p) => style.getPropertyValue(p)).join(' ');
      })
      .join(' | ');
  };
  const shell = () =>
    [box(document.querySelector('.rail')), box(document.querySelector('.main-header')), app.scrollTop, app.scrollLeft, document.scrollingElement.scrollTop, document.scrollingElement.scrollLeft].join(' ');
  // The shell only clips: even with something sticking out far below, it cannot be scrolled at
  // all, by focus or by a script.
  const probe = document.createElement('div');
  probe.style.cssText = 'position: relative; top: 3000px; height: 10px; flex-shrink: 0';
  document.querySelector('.main').append(probe);
  app.scrollTop = 40;
  if (app.scrollTop !== 0) failed.push('the shell can be scrolled');
  app.scrollTop = 0;
  probe.remove();
  const home = shell();
  // A table that draws rows as it scrolls ignores the pointer until it settles, also after a
  // resize has moved it.
  for (let i = 0; i < 60 && document.querySelector('.vt-scrolling'); i++) await frames();
  // Not the controls kept from the user on purpose (a colour picker opened by its own button).
  const controls = [...document.querySelector(scope).querySelectorAll('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])')].filter(
    (el) => visible(el) && !el.closest('[aria-hidden="true"], .visually-hidden'),
  );
  for (const el of controls) {
    if (!el.isConnected) continue;
    if (document.activeElement === el) el.blur();
    const unfocused = look(el);
    el.focus();
    // Focused as the keyboard focuses (the caller pressed a key first), it must look different.
    if (document.activeElement === el && look(el) === unfocused) failed.push(`focus not visible: ${label(el)}`);
    if (shell() !== home) {
      failed.push(`focusing moved the shell: ${label(el)} (${shell()})`);
      app.scrollTop = app.scrollLeft = 0;
      document.scrollingElement.scrollTop = document.scrollingElement.scrollLeft = 0;
    }
    const before = box(el);
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    // A table that draws rows as it scrolls ignores the pointer until it settles.
    if (box(el) !== before) {
      await frames();
      for (let i = 0; i < 60 && document.querySelector('.vt-scrolling'); i++) await frames();
    }
    if (!el.isConnected) continue;
    // A box that clips without scroll bars still scrolls for focus and scripts, but never for the
    // pointer: what shows only so is out of a mouse user's reach.
    for (let outer = el.parentElement; outer && outer !== app; outer = outer.parentElement) {
      const style = getComputedStyle(outer);
      const clips = (overflow) => overflow === 'hidden' || overflow === 'clip';
      if ((clips(style.overflowX) && outer.scrollLeft !== 0) || (clips(style.overflowY) && outer.scrollTop !== 0)) {
        failed.push(`shown only by scrolling a box without scroll bars: ${label(el)} in ${label(outer)}`);
        outer.scrollLeft = outer.scrollTop = 0;
      }
    }
    // A check box drawn by its label (a switch) is clicked through the label, which must hold it.
    const drawnBy = getComputedStyle(el).opacity === '0' ? el.labels?.[0] : undefined;
    const target = drawnBy ?? el;
    const r = target.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const own = hit && (hit === el || target.contains(hit) || [...(el.labels ?? [])].some((l) => l.contains(hit)));
    if (!own) failed.push(`cannot be clicked: ${label(el)} at ${box(target)} (${label(hit)} is there)`);
    if (drawnBy) {
      const [inner, outer] = [el.getBoundingClientRect(), r];
      const inside = inner.left >= outer.left - 1 && inner.right <= outer.right + 1 && inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1;
      if (!inside) failed.push(`outside its switch: ${label(el)} at ${box(el)}, its switch at ${box(drawnBy)}`);
    }
  }
  document.activeElement?.blur();
  return failed;
}

// Everything `findCut` and `findUnreachable` find on the page as it is; `scope` holds the
// controls to visit (an open dialog's, when the page behind it is inert).
async function findFailures(page, scope = '.app') {
  const cut = await page.evaluate(findCut);
  // A key press (Shift does nothing else) makes the focus that follows the keyboard's.
  await page.keyboard.press('Shift');
  return [...cut, ...(await page.evaluate(findUnreachable, scope))];
}

describe('layout at the default and smallest window sizes', { timeout: 240_000 }, () => {
  let dirs;
  let app;
  let fake;
  let longId;
  const page = () => app.page;
  const { waitFor, waitForPill, resize } = pageHelpers(() => app);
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


  // Checks the current view at both sizes.
  const checkView = async (name) => {
    for (const [width, height] of SIZES) {
      await resize(width, height);
      const failed = await findFailures(page());
      assert.deepEqual(failed, [], `${name} at ${width}x${height}`);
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

  test('a chat line reads name first, whatever the script of the name and the message', async () => {
    const cases = [
      { name: 'Arabic name and message', username: 'أحمد الصقر', message: 'مرحبا بالجميع في الخادم' },
      { name: 'Hebrew name and message', username: 'דני כהן', message: 'שלום לכולם' },
      { name: 'Hebrew name, message that starts with a number', username: 'נועה', message: '3 דקות עד הריסטארט' },
      { name: 'Latin name, Arabic message', username: 'Ann', message: 'أين القاعدة؟' },
    ];
    await page().click($('rail-console'));
    for (const c of cases) await fake.send({ op: 'chat', message: c.message, username: c.username, color: '#5af' });
    await waitFor((last) => [...document.querySelectorAll('[data-kind="chat"]')].some((row) => row.textContent.includes(last)), cases.at(-1).message);
    // Where the name and the message are drawn in each row: the boxes of their own text.
    const seen = await page().evaluate((list) => {
      const rows = [...document.querySelectorAll('[data-testid="console-row"][data-kind="chat"]')];
      const boxOf = (row, text) => {
        const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.data !== text) continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          const r = range.getBoundingClientRect();
          return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
        }
        return null;
      };
      return list.map(({ name, username, message }) => {
        const row = rows.findLast((el) => el.textContent.includes(message));
        return { name, user: row && boxOf(row, username), message: row && boxOf(row, message) };
      });
    }, cases);
    for (const { name, user, message } of seen) {
      assert.ok(user && message, `${name}: the name and the message are each a text of their own`);
      // On one line, left to right as the page runs: the name, then the message.
      const oneLine = user.top < message.bottom && message.top < user.bottom;
      assert.ok(oneLine && user.right <= message.left + 0.5, `${name}: name at ${JSON.stringify(user)}, message at ${JSON.stringify(message)}`);
    }
  });
});

describe('every page with 13 servers, 30 players, Steam facts and long plugin names', { timeout: 240_000 }, () => {
  let busy;
  const app = () => busy.app;
  const page = () => busy.app.page;
  const { waitFor, waitForPill, resize } = pageHelpers(app);

  before(async () => {
    busy = await startBusyApp();
    for (const [name, trigger, action] of [
      ['Nightly restart with a long name for the row', { kind: 'daily', times: ['04:00'], days: [1, 2, 3, 5] }, { kind: 'restart', seconds: 300, message: 'Back soon' }],
      ['', { kind: 'join' }, { kind: 'say', message: 'Welcome {player}! Type /help to get started and read the rules at our site.' }],
    ]) {
      const saved = await busy.api('task_save', { task: { serverId: busy.live.id, name, enabled: true, trigger, action, timezone: 'UTC' } });
      assert.equal(saved.ok, true, saved.error);
    }
    await page().reload({ waitUntil: 'load' });
    const connect = `[data-server-id="${busy.live.id}"] ${$('server-card-connect')}`;
    await page().waitForSelector(connect);
    await page().click(connect);
    await waitForPill('connected', 15_000);
  });

  after(async () => {
    await busy?.stop();
  });

  // Checks the current view at both sizes: nothing cut, every control in reach.
  const checkView = async (name, ready = () => true) => {
    for (const [width, height] of SIZES) {
      await resize(width, height);
      await waitFor(ready);
      const failed = await findFailures(page());
      assert.deepEqual(failed, [], `${name} at ${width}x${height}`);
    }
  };
  const open = async (id) => {
    await page().click($(`rail-${id}`));
    await waitFor((sel) => document.querySelector(sel)?.getAttribute('aria-current') === 'page', $(`rail-${id}`));
  };

  test('the all-servers history: the page scrolls down to every server and its Record switch, a long name ends in "…"', async () => {
    await open('history');
    const ready = () => document.querySelectorAll('[data-testid^="history-row-"]').length === 13;
    await checkView('history', ready);
    // The long name is cut in both places (so the checks above have met it), each holding it whole.
    const long = busy.gen.servers.find((s) => s.name === LONG_SERVER_NAME);
    const cut = await page().evaluate((id) => {
      const toggle = document.querySelector(`[data-testid="history-toggle-${id}"]`);
      const cell = document.querySelector(`[data-testid="history-row-${id}"] th [title]`);
      return [toggle, cell].map((el) => {
        const text = el.querySelector('[class$="-name"]') ?? el;
        return { title: el.title, cut: text.scrollWidth > text.clientWidth };
      });
    }, long.id);
    assert.deepEqual(cut, Array(2).fill({ title: LONG_SERVER_NAME, cut: true }));
  });

  test("the all-servers chart's hover tip names a long server in full, on either side of the line", async () => {
    await open('history');
    const long = busy.gen.servers.find((s) => s.name === LONG_SERVER_NAME);
    const range = await page().$eval('[data-testid^="history-range-"][aria-checked="true"]', (el) => el.dataset.testid.replace('history-range-', ''));
    const data = await busy.api('history_all', { range });
    assert.equal(data.ok, true, data.error);
    const { from, to, bucketSeconds, servers } = data.value;
    const points = servers.find((s) => s.id === long.id).points;
    for (const [width, height] of SIZES) {
      await resize(width, height);
      await page().$eval($('history-chart'), (el) => el.scrollIntoView({ block: 'center' }));
      const plot = await page().$eval(`${$('history-chart')} .tchart-plot`, (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, top: r.top, width: r.width, height: r.height };
      });
      // Readings of the long server a third and two thirds of the way along: the tip opens right
      // of the line, then left of it.
      for (const along of [0.3, 0.7]) {
        const point = points.find((p) => (p.ts - from) / (to - from) >= along);
        assert.ok(point, `a reading of ${LONG_SERVER_NAME} past ${along}`);
        const share = (point.ts + bucketSeconds / 2 - from) / (to - from);
        await page().mouse.move(plot.left + share * plot.width, plot.top + plot.height / 2);
        await waitFor((t) => document.querySelector('.tip-time')?.parentElement.textContent.includes(t), LONG_SERVER_NAME);
        const where = `the hover tip at ${Math.round(along * 100)}% at ${width}x${height}`;
        assert.deepEqual(await page().evaluate(findCut), [], where);
        // Only a name wider than the tip takes a second line.
        const wrapped = await page().$$eval('.tip-name', (els) =>
          els
            .filter((el) => {
              const range = document.createRange();
              range.selectNodeContents(el);
              return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
            })
            .map((el) => el.textContent),
        );
        assert.deepEqual(wrapped, [LONG_SERVER_NAME], where);
        await page().mouse.move(0, 0);
      }
    }
  });

  test('the players tables with Steam facts, with and without the server list', async () => {
    await open('players');
    const steamShown = () => document.querySelectorAll('[data-testid="steam-facts"]').length > 5;
    await checkView('online players', steamShown);
    await page().click($('players-tab-offline'));
    await checkView('offline players', steamShown);
    await page().click($('players-tab-banned'));
    await checkView('banned players', () => document.querySelectorAll('[data-testid="player-row"]').length === 3);
    await page().click($('players-tab-online'));
    await page().click($('sidebar-hide'));
    await checkView('online players, no server list', steamShown);
    await page().click($('sidebar-show'));
  });

  test("every row's actions are in view without scrolling sideways, beside a server list of any width", async () => {
    const steamShown = () => document.querySelectorAll('[data-testid="steam-facts"]').length > 5;
    const tabs = [
      { tab: 'online', ready: steamShown, buttons: ['Give', 'Kick', 'Ban'] },
      { tab: 'offline', ready: steamShown, buttons: ['Ban'] },
      { tab: 'banned', ready: () => document.querySelectorAll('[data-testid="player-row"]').length === 3, buttons: ['Unban'] },
    ];
    // What of the actions of the table `id` lies out of the table's view or under something else,
    // as it is (not scrolled sideways): the buttons of every drawn row lie within its width, and
    // those of every row wholly in view are inside its view and clickable at their middle. The
    // actions' cells are opaque and line up with their head. Runs in the page.
    const actionsOutOfView = (id, want) => {
      const table = document.querySelector(`[data-testid="${id}"]`);
      const r = table.getBoundingClientRect();
      const head = table.querySelector('.vt-head');
      const view = { left: r.left + table.clientLeft, top: head.getBoundingClientRect().bottom };
      view.right = view.left + table.clientWidth;
      view.bottom = r.top + table.clientTop + table.clientHeight;
      const box = (b) => `${Math.round(b.left)}..${Math.round(b.right)} x ${Math.round(b.top)}..${Math.round(b.bottom)}`;
      const failed = [];
      if (table.scrollLeft !== 0) failed.push(`scrolled sideways by ${table.scrollLeft}`);
      const headCell = head.lastElementChild.getBoundingClientRect();
      let checked = 0;
      for (const row of table.querySelectorAll('.vt-row')) {
        const name = row.querySelector('.player-name-text').textContent;
        const cell = row.querySelector('.row-actions');
        const c = cell.getBoundingClientRect();
        if (Math.abs(c.left - headCell.left) > 0.5 || Math.abs(c.right - headCell.right) > 0.5) failed.push(`${name}: actions at ${box(c)}, their head at ${box(headCell)}`);
        if (!/^rgb\(/.test(getComputedStyle(cell).backgroundColor)) failed.push(`${name}: actions on ${getComputedStyle(cell).backgroundColor}`);
        const buttons = [...cell.querySelectorAll('button')];
        const labels = buttons.map((b) => b.textContent);
        if (buttons.length > 0 && labels.join() !== want.join()) failed.push(`${name}: buttons ${labels.join()}`);
        const whole = row.getBoundingClientRect();
        const inView = whole.top >= view.top && whole.bottom <= view.bottom;
        for (const button of buttons) {
          const b = button.getBoundingClientRect();
          const where = `${name}: ${button.textContent} at ${box(b)}, the view ${box(view)}`;
          if (b.left < view.left || b.right > view.right) failed.push(`out of the view's width: ${where}`);
          if (!inView) continue;
          checked++;
          if (b.top < view.top || b.bottom > view.bottom) failed.push(`out of the view: ${where}`);
          const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
          if (hit !== button) failed.push(`under ${hit?.className || hit?.tagName}: ${where}`);
        }
      }
      return { failed, checked, wide: table.scrollWidth > table.clientWidth };
    };

    const setSidebar = async (width) => {
      await page().evaluate((w) => localStorage.setItem('fenmark.sidebarWidth', w), width);
      await page().reload({ waitUntil: 'load' });
      await waitForPill('connected', 15_000);
      await open('players');
    };
    try {
      // The default width, the widest, and none.
      for (const sidebar of ['260', '520', null]) {
        if (sidebar !== null) await setSidebar(sidebar);
        else await page().click($('sidebar-hide'));
        for (const [width, height] of SIZES) {
          await resize(width, height);
          for (const { tab, ready, buttons } of tabs) {
            await page().click($(`players-tab-${tab}`));
            await waitFor(ready);
            // The table draws its rows once scrolling and resizing have settled.
            await waitFor(() => !document.querySelector('.vt-scrolling'));
            const where = `${tab}, server list ${sidebar ?? 'hidden'}, ${width}x${height}`;
            const seen = await page().evaluate(actionsOutOfView, `players-${tab}`, buttons);
            assert.deepEqual(seen.failed, [], where);
            assert.ok(seen.checked >= buttons.length * (tab === 'banned' ? 3 : 5), `${where}: only ${seen.checked} buttons in view`);
            // Beside the server list the online columns are wider than the view: the case at stake.
            if (tab === 'online' && sidebar !== null) assert.ok(seen.wide, `${where}: the columns fit the view`);
            if (sidebar === '520') assert.deepEqual(await findFailures(page()), [], `${where}: nothing cut, every control in reach`);
          }
        }
      }
    } finally {
      if (await page().$($('sidebar-show'))) await page().click($('sidebar-show'));
      await setSidebar('260');
    }
  });

  test('a control reached with Tab or Shift+Tab in a wide table shows whole, beside the head and the actions', async () => {
    await open('players');
    await page().click($('players-tab-online'));
    await resize(1200, 760);
    await waitFor(() => document.querySelectorAll('[data-testid="steam-facts"]').length > 5);
    const table = $('players-online');
    assert.ok(await page().$eval(table, (el) => el.scrollWidth > el.clientWidth), 'the columns are wider than the view');
    // Presses Tab (with Shift when `back`) `times` times; after each, what of the focused control
    // lies beneath something.
    const walk = async (back, times) => {
      const hidden = [];
      for (let i = 0; i < times; i++) {
        if (back) await page().keyboard.down('Shift');
        await page().keyboard.press('Tab');
        if (back) await page().keyboard.up('Shift');
        await waitFor(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(!document.querySelector('.vt-scrolling'))))));
        const seen = await page().evaluate(() => {
          const el = document.activeElement;
          const b = el.getBoundingClientRect();
          const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
          return el.contains(hit) ? null : `${el.textContent} at ${Math.round(b.left)},${Math.round(b.top)} is beneath ${hit?.className}`;
        });
        if (seen) hidden.push(seen);
      }
      return hidden;
    };
    // Down three rows from the top, the Steam ID, the profile and the actions of each.
    await page().$eval(table, (el) => {
      el.scrollTo(0, 0);
      el.querySelector('.vt-row [data-testid="steam-id"]').focus({ preventScroll: true });
    });
    assert.deepEqual(await walk(false, 15), [], 'Tab');
    // Up two rows from the first row wholly below the head: the row above it has its middle under
    // the head.
    await page().$eval(table, (el) => {
      const row = parseFloat(getComputedStyle(el).getPropertyValue('--vt-row'));
      el.scrollTo(0, 5.9 * row);
      const below = el.querySelector('.vt-head').getBoundingClientRect().bottom;
      const rows = [...el.querySelectorAll('.vt-row')].filter((r) => r.getBoundingClientRect().top >= below);
      rows.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
      rows[0].querySelector('[data-testid="steam-id"]').focus({ preventScroll: true });
    });
    assert.deepEqual(await walk(true, 10), [], 'Shift+Tab');
  });

  test('stats, console, give items, plugins, tasks and settings', async () => {
    for (const id of ['stats', 'console', 'give', 'tasks', 'settings']) {
      await open(id);
      await checkView(id);
    }
    await open('tasks');
    await page().click($('task-new'));
    await checkView('task editor', () => document.querySelector('[data-testid="task-editor"]') !== null);
    await page().click($('task-cancel'));
    await open('plugins');
    await checkView('plugins', () => document.querySelectorAll('[data-testid="plugin-row"]').length > 20);
  });

  test('the server form keeps 22 px colour buttons beside the charts, and fits with 13 servers', async () => {
    await open('history');
    await page().click(`[data-server-id="${busy.gen.servers[3].id}"] ${$('server-card-edit')}`);
    await page().waitForSelector($('server-form'));
    const sizes = await page().$$eval('[data-testid^="server-form-color-"]', (els) => els.map((el) => `${el.offsetWidth}x${el.offsetHeight}`));
    assert.deepEqual(sizes, Array(13).fill('22x22'));
    await checkView('edit form');
    await page().click($('server-form-cancel'));
  });

  test('an open dialog keeps Tab inside itself, shows where the focus is, and gives it back on closing', async () => {
    await open('players');
    await page().click($('players-tab-online'));
    await waitFor(() => document.querySelectorAll('[data-testid="player-row"]').length > 5);
    // Where the focus is after each press of `key`, `times` times.
    const walk = async (key, times) => {
      const seen = [];
      for (let i = 0; i < times; i++) {
        await page().keyboard.press(key);
        seen.push(
          await page().evaluate(() => {
            const el = document.activeElement;
            const inside = el !== document.body && el.closest('dialog[open]') !== null;
            return `${inside ? '' : 'OUTSIDE '}${el.tagName.toLowerCase()} "${(el.textContent || el.placeholder || '').trim().slice(0, 30)}"`;
          }),
        );
      }
      return seen;
    };
    // The dialog's tab stops, in order.
    const stops = () =>
      page().evaluate(() =>
        [...document.querySelectorAll('dialog[open] button, dialog[open] input')]
          .filter((el) => !el.disabled)
          .map((el) => `${el.tagName.toLowerCase()} "${(el.textContent || el.placeholder || '').trim().slice(0, 30)}"`),
      );

    // The ban dialog, opened from the keyboard on the first player's row.
    await page().$eval('[data-testid="players-online"] .row-actions .button-danger-outline', (el) => {
      window.opener_ = el;
      el.focus();
    });
    await page().keyboard.press('Enter');
    await page().waitForSelector('dialog[open][data-testid="action-dialog"]');
    for (const [width, height] of SIZES) {
      await resize(width, height);
      assert.deepEqual(await findFailures(page(), 'dialog[open]'), [], `the ban dialog at ${width}x${height}`);
    }
    await page().focus($('action-reason'));
    const order = await stops();
    assert.ok(order.length >= 5, order.join(', '));
    // Round the dialog twice each way: never out of it, every stop in turn.
    const forward = await walk('Tab', 2 * order.length);
    assert.deepEqual(forward, [...order.slice(1), ...order, order[0]]);
    await page().keyboard.down('Shift');
    const backward = await walk('Tab', 2 * order.length);
    await page().keyboard.up('Shift');
    const reversed = [...order].reverse();
    assert.deepEqual(backward, [...reversed, ...reversed]);
    await page().keyboard.press('Escape');
    await waitFor(() => document.querySelector('dialog[open]') === null && document.activeElement === window.opener_);

    // The palette has one stop, its search box, and keeps it.
    await page().keyboard.down('Control');
    await page().keyboard.press('k');
    await page().keyboard.up('Control');
    await page().waitForSelector($('palette-input'));
    assert.deepEqual(await findFailures(page(), 'dialog[open]'), [], 'the palette');
    await page().focus($('palette-input'));
    const only = await stops();
    assert.equal(only.length, 1, only.join(', '));
    assert.deepEqual(await walk('Tab', 2), [...only, ...only]);
    await page().keyboard.down('Shift');
    assert.deepEqual(await walk('Tab', 2), [...only, ...only]);
    await page().keyboard.up('Shift');
    await page().keyboard.press('Escape');
    await waitFor(() => document.querySelector('dialog[open]') === null && document.activeElement === window.opener_);
  });

  test('the palette keeps its search box when the results overflow', async () => {
    await resize(900, 560);
    await page().keyboard.down('Control');
    await page().keyboard.press('k');
    await page().keyboard.up('Control');
    await page().waitForSelector($('palette-input'));
    const [input, list] = await page().evaluate(() => {
      const el = document.querySelector('.palette-list');
      return [document.querySelector('[data-testid="palette-input"]').offsetHeight, el.scrollHeight > el.clientHeight];
    });
    await page().keyboard.press('Escape');
    assert.deepEqual([input, list], [52, true]);
  });

  test('plugin rows pass beneath the whole header band, and a long notice reads whole and hides nothing for good', async () => {
    await open('plugins');
    await waitFor(() => document.querySelectorAll('[data-testid="plugin-row"]').length > 20);
    for (const [width, height] of SIZES) {
      await resize(width, height);
      const seen = await page().evaluate(async () => {
        const wrap = document.querySelector('.plugins-table-wrap');
        wrap.scrollTop = 300;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        // The header cells stick, not their row.
        const head = document.querySelector('.plugins-table th').getBoundingClientRect();
        const top = wrap.getBoundingClientRect().top;
        const x = head.left + 40;
        const under = [];
        for (let y = top + 1; y < head.bottom - 1; y += 2) {
          if (document.elementFromPoint(x, y)?.closest('tbody')) under.push(Math.round(y - top));
        }
        wrap.scrollTop = 0;
        return under;
      });
      assert.deepEqual(seen, [], `rows show through the header band at ${width}x${height} (px from the top)`);
    }

    // The notice reads whole: the page stays put, its text shows in full inside the window without
    // scrolling, and no control of the header lies beneath it. A long one may lie over the top of
    // the page while it stays; closed, it leaves every control it lay over in reach again.
    const place = () =>
      page().evaluate(() => [document.querySelector('.pages').getBoundingClientRect().top, document.querySelector('.main-header').offsetHeight]);
    const home = await place();
    for (const [width, height] of SIZES) {
      await resize(width, height);
      await page().click('[data-testid="plugin-row"][data-status="failed"] [data-testid="plugin-load"]');
      const seen = await waitFor(
        () => {
          const el = document.querySelector('[data-testid="header-notice"]');
          if (!el?.textContent.includes('failed:')) return null;
          const r = el.getBoundingClientRect();
          const header = document.querySelector('.main-header').getBoundingClientRect();
          const meets = (b) => b.left < r.right && b.right > r.left && b.top < r.bottom && b.bottom > r.top;
          const beneath = [...document.querySelectorAll('.app button, .app input, .app select, .app a[href], .app [tabindex]')].filter(
            (c) => !el.contains(c) && c.getClientRects().length > 0 && meets(c.getBoundingClientRect()),
          );
          const label = (c) => (c.ariaLabel || c.textContent || c.placeholder || '').trim().slice(0, 30);
          // Marked, to be found again once the notice is closed.
          for (const c of beneath) c.dataset.underNotice = '';
          return {
            wraps: el.scrollHeight > 30,
            inWindow: r.top >= header.top - 0.5 && r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
            whole: el.scrollHeight <= el.clientHeight,
            headerCovered: beneath.filter((c) => c.closest('.main-header')).map(label),
          };
        },
        undefined,
        15_000,
      );
      assert.deepEqual(await place(), home, `the page moved at ${width}x${height}`);
      assert.deepEqual(await seen.jsonValue(), { wraps: true, inWindow: true, whole: true, headerCovered: [] }, `the notice at ${width}x${height}`);
      await page().click($('header-notice-close'));
      await waitFor(() => document.querySelector('[data-testid="header-notice"]') === null);
      const hidden = await page().evaluate(() =>
        [...document.querySelectorAll('[data-under-notice]')]
          .filter((c) => {
            delete c.dataset.underNotice;
            const r = c.getBoundingClientRect();
            return !c.contains(document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
          })
          .map((c) => c.textContent.trim().slice(0, 30)),
      );
      assert.deepEqual(hidden, [], `controls still hidden after the notice closed at ${width}x${height}`);
    }
  });
});
