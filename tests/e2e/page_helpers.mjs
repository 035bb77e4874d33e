// Waits and reads on the app's page that the UI tests share: the pill, console rows, form fields.
import { execFileSync } from 'node:child_process';

export const $ = (id) => `[data-testid="${id}"]`;

// `app()` gives the running App (harness.mjs); every wait fails with the program's output.
export function pageHelpers(app) {
  const page = () => app().page;
  const pillState = () => page().$eval($('status-pill'), (el) => ({ state: el.dataset.state, text: el.textContent.trim() }));
  // The default wait is far beyond what a passing run needs, also on a loaded machine.
  const waitFor = async (fn, arg, timeout = 30_000) => {
    try {
      return await page().waitForFunction(fn, { timeout, polling: 50 }, arg);
    } catch (e) {
      const pill = await page().$eval($('status-pill'), (el) => el.textContent).catch(() => '?');
      throw new Error(`${e.message} (pill: ${pill})\n${app().logs()}`);
    }
  };
  const waitForPill = (state, timeout) =>
    waitFor((s) => document.querySelector('[data-testid="status-pill"]')?.dataset.state === s, state, timeout);
  // Every row of the console in order, read as a user would: the log draws only the rows in and
  // near its view, so it is scrolled from the top to the bottom (half a view at a time) and left at
  // the bottom. A hidden log gives the rows it has drawn.
  const rows = () =>
    page().evaluate(async () => {
      const log = document.querySelector('[data-testid="console-log"]');
      const read = () => [...log.querySelectorAll('[data-testid="console-row"]')];
      const seen = new Map();
      const take = () => {
        for (const el of read()) if (!seen.has(el.dataset.line)) seen.set(el.dataset.line, { kind: el.dataset.kind, text: el.textContent });
      };
      if (log.clientHeight === 0) {
        take();
        return [...seen.values()];
      }
      // Two frames: the scroll event draws the rows, the next frame places them.
      const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      // Scrolled as a user drags the scroll bar: with the pointer held the log stops following, so
      // lines still arriving do not take the view back to the bottom halfway through the read.
      const pointer = (type) => log.dispatchEvent(new PointerEvent(type, { bubbles: true }));
      pointer('pointerdown');
      try {
        log.scrollTop = 0;
        await frames();
        for (;;) {
          take();
          if (log.scrollTop + log.clientHeight >= log.scrollHeight - 1) break;
          log.scrollTop += Math.max(1, Math.floor(log.clientHeight / 2));
          await frames();
        }
      } finally {
        pointer('pointerup');
      }
      return [...seen.values()];
    });
  // Waits for a console row of `kind` that contains `text` (rows start with their time).
  const waitForRow = (kind, text, timeout) =>
    waitFor(
      ([k, t]) => [...document.querySelectorAll('[data-testid="console-row"]')].some((el) => el.dataset.kind === k && el.textContent.includes(t)),
      [kind, text],
      timeout,
    );
  const setField = async (id, text) => {
    await page().$eval($(id), (el) => el.select());
    await page().keyboard.press('Backspace');
    if (text !== '') await page().type($(id), text);
  };
  // Fills the new-server form and saves and connects, until the pill says connected.
  const saveAndConnect = async ({ name, host, port, password }) => {
    await setField('server-form-name', name);
    await setField('server-form-host', host);
    await setField('server-form-port', String(port));
    await setField('server-form-password', password);
    await page().click($('server-form-save-connect'));
    await waitForPill('connected');
  };
  // Resizes the program's window (as a user would drag it) and waits until the page has its size
  // and layout has settled.
  const resize = async (width, height) => {
    const env = { ...process.env, DISPLAY: app().env.DISPLAY };
    const windows = execFileSync('xdotool', ['search', '--name', '^Brimvale$'], { env, encoding: 'utf8' }).trim().split('\n');
    for (const id of windows) execFileSync('xdotool', ['windowsize', id, String(width), String(height)], { env });
    await waitFor(([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
    // One more frame, so that layout has settled.
    await page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  };
  // Clicks the button labelled `label` in the row of the players table `table` that shows `id`.
  const clickInRow = async (table, id, label) => {
    const clicked = await page().$$eval(
      `${$(table)} .vt-row`,
      (rows, [id, label]) => {
        const row = rows.find((r) => r.querySelector('[data-testid="steam-id"]')?.textContent === id);
        const button = [...(row?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);
        button?.click();
        return Boolean(button);
      },
      [id, label],
    );
    if (!clicked) throw new Error(`no ${label} button for ${id} in ${table}`);
  };
  return { page, pillState, waitFor, waitForPill, rows, waitForRow, setField, saveAndConnect, resize, clickInRow };
}

// Waits until the shell listens to the program's events. The page drops an event that comes before
// its listeners exist (a close of the window just after start, for one), and the shell subscribes
// when it starts, after its first render; a round trip through the bridge ends after both.
export async function waitForShell(page, timeout = 30_000) {
  await page.waitForSelector('[data-testid="status-pill"]', { timeout });
  await page.evaluate(() => window.brimvaleDesktop.invoke('api_invoke', { cmd: 'profiles_list', args: {}, server: null }));
}
