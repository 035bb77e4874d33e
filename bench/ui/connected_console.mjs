// The bench scripts' common start: the fake server saved and connected through the form, then the
// Console page open and settled.
import { setTimeout as delay } from 'node:timers/promises';
import { $ } from '../../tests/e2e/page_helpers.mjs';

export async function connectOnConsole(page, fake) {
  await page.waitForSelector($('server-form'));
  const fill = async (id, text) => {
    await page.$eval($(id), (el) => el.select());
    await page.keyboard.press('Backspace');
    await page.type($(id), text);
  };
  await fill('server-form-name', 'Bench');
  await fill('server-form-host', '127.0.0.1');
  await fill('server-form-port', String(fake.port));
  await fill('server-form-password', 'bench');
  await page.click($('server-form-save-connect'));
  await page.waitForFunction(() => document.querySelector('[data-testid="status-pill"]')?.dataset.state === 'connected', { timeout: 15_000 });
  await page.click($('rail-console'));
  await page.waitForFunction(() => !document.querySelector('[data-testid="console-input"]')?.disabled);
  await delay(1000); // backlog, polls and first paints settle
}
