// The bench scripts' common frame: the fake game server and the program started, the server saved
// and connected through the form, the Console page open and settled; everything stopped after.
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeServer } from '../../tests/e2e/fake_rcon.mjs';
import { makeProfileDirs, startApp } from '../../tests/e2e/harness.mjs';
import { $ } from '../../tests/e2e/page_helpers.mjs';

async function connectOnConsole(page, fake) {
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

// Runs `body({ page, cdp, fake, app })` on a connected Console page; its result (true: the figures
// missed their limits) becomes the exit code 1.
export async function withConnectedConsole(body) {
  const fake = await startFakeServer(['--password', 'bench', '--framework', 'oxide']);
  const dirs = await makeProfileDirs('brimvale-bench-');
  let app;
  let failed = false;
  try {
    app = await startApp({ dirs });
    const page = app.page;
    const cdp = await page.createCDPSession();
    await connectOnConsole(page, fake);
    failed = await body({ page, cdp, fake, app });
  } finally {
    await app?.stop();
    await dirs.remove();
    fake.stop();
  }
  process.exitCode = failed ? 1 : 0;
}
