// Waits and reads on the app's page that the UI tests share: the pill, console rows, form fields.

export const $ = (id) => `[data-testid="${id}"]`;

// `app()` gives the running App (harness.mjs); every wait fails with the program's output.
export function pageHelpers(app) {
  const page = () => app().page;
  const pillState = () => page().$eval($('status-pill'), (el) => ({ state: el.dataset.state, text: el.textContent.trim() }));
  const waitFor = async (fn, arg, timeout = 10_000) => {
    try {
      return await page().waitForFunction(fn, { timeout, polling: 50 }, arg);
    } catch (e) {
      const pill = await page().$eval($('status-pill'), (el) => el.textContent).catch(() => '?');
      throw new Error(`${e.message} (pill: ${pill})\n${app().logs()}`);
    }
  };
  const waitForPill = (state, timeout) =>
    waitFor((s) => document.querySelector('[data-testid="status-pill"]')?.dataset.state === s, state, timeout);
  const rows = () => page().$$eval($('console-row'), (els) => els.map((el) => ({ kind: el.dataset.kind, text: el.textContent })));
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
  return { page, pillState, waitFor, waitForPill, rows, waitForRow, setField };
}
