// The console log under floods and scrolling, in the real window against the fake game server. The
// log draws only the rows near its view; what the user reads must not show it: every line once and
// in order, the newest line while following, the same lines in place while scrolled up.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { startFakeServer } from './fake_rcon.mjs';
import { ensureDisplay, invoke, makeProfileDirs, startApp } from './harness.mjs';
import { $, pageHelpers } from './page_helpers.mjs';

describe('console log', { timeout: 240_000 }, () => {
  let dirs;
  let app;
  let fake;
  const page = () => app.page;
  const { waitFor, waitForPill, rows, waitForRow } = pageHelpers(() => app);

  before(async () => {
    fake = await startFakeServer(['--password', 'right']);
    dirs = await makeProfileDirs();
    app = await startApp({ dirs });
    const saved = await invoke(page(), 'api_invoke', { cmd: 'profile_save', args: { name: 'Flood', host: '127.0.0.1', port: fake.port, password: 'right' }, server: null });
    assert.equal(saved.ok, true, saved.error);
    await page().reload({ waitUntil: 'load' });
    await page().waitForSelector('[title="Connect to Flood"]');
    await page().click('[title="Connect to Flood"]');
    await waitForPill('connected');
    await page().click($('rail-console'));
    await waitFor(() => !document.querySelector('[data-testid="console-input"]')?.disabled);
    // Counts the pushed events that reached the page.
    await page().evaluate(() => {
      window.__pushed = 0;
      window.brimvaleDesktop.listen('brimvale://push', () => window.__pushed++);
    });
  });

  after(async () => {
    await app?.stop();
    await dirs?.remove();
    fake?.stop();
  });

  const frames = () => page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // Sends `ops` to the fake server one after the other and waits until the page has received every
  // line they push and the console has drawn them. The console takes a line in the same dispatch as
  // the counter and shows it with its next batch, 50 ms after the batch's first line: a page timer of
  // 50 ms set once the count is reached fires after that batch, whatever the machine's pace; then a
  // frame draws it.
  const pushAll = async (ops, lines = ops.length) => {
    const before = await page().evaluate(() => window.__pushed);
    for (const op of ops) await fake.send(op);
    await waitFor((n) => window.__pushed >= n, before + lines, 20_000);
    await page().evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    await frames();
  };
  // Bursts of at most 500, each waited for, so the lines of each part arrive before the next is sent.
  const burst = async (count, tag) => {
    for (let from = 0; from < count; from += 500) {
      await pushAll([{ op: 'burst', count: Math.min(500, count - from), message: `${tag} ${from / 500} line {n}.` }], Math.min(500, count - from));
    }
  };
  // What the view shows: the row at its top (text, and how far the view's top lies below the row's
  // top), the text of the last row if it is fully in view, the space below the view, the rows drawn.
  const view = () =>
    page().evaluate(() => {
      const log = document.querySelector('[data-testid="console-log"]');
      const box = log.getBoundingClientRect();
      const drawn = [...log.querySelectorAll('[data-testid="console-row"]')];
      const top = drawn.find((el) => el.getBoundingClientRect().bottom > box.top + 8);
      const last = drawn.at(-1);
      const lastRect = last?.getBoundingClientRect();
      return {
        top: top && { text: top.textContent, below: box.top + 8 - top.getBoundingClientRect().top },
        lastShown: last && lastRect.top >= box.top && lastRect.bottom <= box.bottom + 1 ? last.textContent : null,
        under: log.scrollHeight - log.scrollTop - log.clientHeight,
        drawn: drawn.length,
      };
    });
  // The user turns the wheel over the log by `px` upwards; the wheel scrolls smoothly, so this waits
  // until the view stands still.
  const wheelUp = async (px) => {
    const box = await (await page().$($('console-log'))).boundingBox();
    await page().mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page().mouse.wheel({ deltaY: -px });
    for (let last = -1; ; ) {
      await frames();
      const top = await page().$eval($('console-log'), (el) => el.scrollTop);
      if (top === last) break;
      last = top;
    }
  };
  const clear = async () => {
    await page().click($('console-clear'));
    await waitFor(() => document.querySelectorAll('[data-testid="console-row"]').length === 0);
  };

  test('a flood keeps a following log at its newest line, drawing only the rows near the view', async () => {
    await burst(1500, 'a');
    const shown = await view();
    assert.ok(shown.lastShown?.endsWith('a 2 line 500.'), JSON.stringify(shown));
    assert.ok(shown.under < 2, JSON.stringify(shown));
    assert.ok(shown.drawn < 200, `${shown.drawn} rows drawn for a log of 1,500 lines`);
  });

  test('a log the user scrolled up keeps its lines in place while lines come below and go above', async () => {
    await wheelUp(2000);
    const before = await view();
    assert.ok(before.under > 1000, JSON.stringify(before));
    // 700 more lines take the log past 2,000: the oldest go, the line at the top stays.
    await burst(700, 'b');
    const after = await view();
    assert.equal(after.top.text, before.top.text);
    assert.ok(Math.abs(after.top.below - before.top.below) <= 1, `${JSON.stringify(before.top)} → ${JSON.stringify(after.top)}`);
    assert.ok(after.under > 10_000, JSON.stringify(after));

    // End brings the user back to the bottom, and the log follows again.
    await page().focus($('console-log'));
    await page().keyboard.press('End');
    await waitFor(() => {
      const el = document.querySelector('[data-testid="console-log"]');
      return el.scrollHeight - el.scrollTop - el.clientHeight < 2;
    });
    await burst(10, 'c');
    assert.ok((await view()).lastShown?.endsWith('c 0 line 10.'));
  });

  // Long lines wrap, messages with line breaks take several lines, chat lines carry a name: the
  // log's estimates of such rows are off until they are drawn, which must never show.
  const variedOps = (count) =>
    Array.from({ length: count }, (_, i) =>
      i % 5 === 0
        ? { op: 'chat', message: `v${i} hello`, username: 'Ann' }
        : { op: 'push', message: i % 7 === 0 ? `v${i} ${'lorem ipsum dolor '.repeat(25)}` : i % 11 === 0 ? `v${i} first\nsecond\nthird` : `v${i}` },
    );
  // The numbers of the varied lines among texts of rows (each starts with its time).
  const numbers = (texts) =>
    texts
      .map((t) => /^\d\d:\d\d:\d\d(?:Ann: )?v(\d+)/.exec(t)?.[1])
      .filter((n) => n !== undefined)
      .map(Number);

  test('rows of many heights: scrolling through shows every line once, in order, never an empty stretch', async () => {
    await clear();
    await pushAll(variedOps(300));
    // Scrolled from the top to the bottom half a view at a time: at every stop the drawn rows fill the view.
    const gaps = await page().evaluate(async () => {
      const log = document.querySelector('[data-testid="console-log"]');
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const found = [];
      log.scrollTop = 0;
      await frames();
      for (;;) {
        const box = log.getBoundingClientRect();
        const drawn = [...log.querySelectorAll('[data-testid="console-row"]')].map((el) => el.getBoundingClientRect());
        const from = Math.min(...drawn.map((r) => r.top));
        const to = Math.max(...drawn.map((r) => r.bottom));
        // The log's own padding is 8 px at either end.
        if (from > box.top + 8 + 1 || to < Math.min(box.bottom, box.top + log.scrollHeight - log.scrollTop) - 8 - 1) found.push({ at: log.scrollTop, from: from - box.top, to: to - box.top });
        if (log.scrollTop + log.clientHeight >= log.scrollHeight - 1) break;
        log.scrollTop += Math.floor(log.clientHeight / 2);
        await frames();
      }
      return found;
    });
    assert.deepEqual(gaps, []);
    const all = await rows();
    assert.deepEqual(numbers(all.map((r) => r.text)), Array.from({ length: 300 }, (_, i) => i));
    assert.equal(all.filter((r) => r.kind === 'chat').length, 60);
  });

  test('a selection that reaches past the drawn rows keeps them all, and select-all takes every line', async () => {
    // Select from the first line and scroll far away: the first row stays in the page.
    const held = await page().evaluate(async () => {
      const log = document.querySelector('[data-testid="console-log"]');
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      log.scrollTop = 0;
      await frames();
      // A row's last text: a chat row holds its message in an element of its own.
      const lastText = (row) => {
        const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
        let last = null;
        for (let node = walker.nextNode(); node; node = walker.nextNode()) last = node;
        return last;
      };
      const first = log.querySelector('[data-testid="console-row"]');
      const selection = document.getSelection();
      selection.setBaseAndExtent(first, 0, lastText(first), 2);
      await frames();
      log.scrollTop = log.scrollHeight;
      await frames();
      await frames();
      const lastRow = [...log.querySelectorAll('[data-testid="console-row"]')].at(-1);
      const stillThere = first.isConnected;
      const end = lastText(lastRow);
      selection.extend(end, end.length);
      await frames();
      return { stillThere, text: selection.toString() };
    });
    assert.equal(held.stillThere, true);
    // The selection begins at the first row's text (its time is not selectable), then whole rows.
    assert.ok(held.text.startsWith('Ann: v0 hello\n'), held.text.slice(0, 100));
    assert.deepEqual(numbers(held.text.split('\n')), Array.from({ length: 299 }, (_, i) => i + 1));

    await page().evaluate(() => document.getSelection().removeAllRanges());
    await page().focus($('console-log'));
    await page().keyboard.down('Control');
    await page().keyboard.press('a');
    await page().keyboard.up('Control');
    await frames();
    const text = await page().evaluate(() => document.getSelection().toString());
    assert.deepEqual(numbers(text.split('\n')), Array.from({ length: 300 }, (_, i) => i));
    await page().evaluate(() => document.getSelection().removeAllRanges());
  });

  test('filter and search show their lines in order; a log scrolled up keeps its place through them', async () => {
    // The line at the log's top edge (rows scroll through its padding) and how far the edge lies
    // below its top; scroll positions are whole pixels, so a row that shows 1 px or less does not count.
    const atEdge = () =>
      page().evaluate(() => {
        const el = document.querySelector('[data-testid="console-log"]');
        const edge = el.getBoundingClientRect().top;
        const row = [...el.querySelectorAll('[data-testid="console-row"]')].find((r) => r.getBoundingClientRect().bottom > edge + 1);
        return { text: row.textContent, below: edge - row.getBoundingClientRect().top, under: el.scrollHeight - el.scrollTop - el.clientHeight };
      });
    const lineOf = (shown) => numbers([shown.text])[0];
    // Following: the chat filter shows the 60 chat lines and the newest of them at the bottom.
    await page().focus($('console-log'));
    await page().keyboard.press('End');
    await page().click($('console-filter-chat'));
    await frames();
    assert.equal(numbers([(await view()).lastShown ?? ''])[0], 295);
    assert.deepEqual(numbers((await rows()).map((r) => r.text)), Array.from({ length: 60 }, (_, i) => i * 5));
    await page().click($('console-filter-all'));
    await frames();
    assert.equal(numbers([(await view()).lastShown ?? ''])[0], 299);

    // Scrolled up by the user to a quarter of the log (enough chat lines below to fill the view
    // with chat only), a line that is not chat at the top, 3 px into it.
    await wheelUp(1500);
    await page().$eval($('console-log'), (el) => void (el.scrollTop = el.scrollHeight / 4));
    await frames();
    await page().evaluate(() => {
      const el = document.querySelector('[data-testid="console-log"]');
      const edge = el.getBoundingClientRect().top;
      const row = [...el.querySelectorAll('[data-testid="console-row"]')].find((r) => r.getBoundingClientRect().top >= edge && r.dataset.kind !== 'chat');
      el.scrollTop += row.getBoundingClientRect().top - edge + 3;
    });
    await frames();
    const before = await atEdge();
    const at = lineOf(before);
    assert.ok(at % 5 !== 0 && Math.abs(before.below - 3) <= 1 && before.under > 1000, JSON.stringify(before));

    // The chat filter drops that line: the next chat line goes to the top; back to all, it stays there.
    const next = Math.ceil(at / 5) * 5;
    await page().click($('console-filter-chat'));
    await frames();
    const chat = await atEdge();
    assert.ok(lineOf(chat) === next && Math.abs(chat.below) <= 1, `${at} → ${JSON.stringify(chat)}`);
    await page().click($('console-filter-all'));
    await frames();
    const all = await atEdge();
    assert.ok(lineOf(all) === next && Math.abs(all.below) <= 1 && all.under > 1000, `${next} → ${JSON.stringify(all)}`);

    // A search narrows the lines to its matches; emptied, every line is back.
    await page().type($('console-search'), 'v29');
    await frames();
    assert.deepEqual(numbers((await rows()).map((r) => r.text)), [29, ...Array.from({ length: 10 }, (_, i) => 290 + i)]);
    await page().$eval($('console-search'), (el) => el.select());
    await page().keyboard.press('Backspace');
    await frames();
    assert.deepEqual(numbers((await rows()).map((r) => r.text)), Array.from({ length: 300 }, (_, i) => i));
  });

  test('a burst of 10,000 lines in one go reaches the page whole, without a note of skipped lines', async () => {
    await clear();
    await page().evaluate(() => {
      window.__burst = { lines: 0, skipped: 0 };
      window.brimvaleDesktop.listen('brimvale://push', ({ payload }) => {
        const event = JSON.parse(payload);
        if (event.event === 'rcon://skipped') window.__burst.skipped += event.payload.count;
        else if (event.event === 'rcon://message' && event.payload.Message.startsWith('whole ')) window.__burst.lines++;
      });
    });
    await fake.send({ op: 'burst', count: 10_000, message: 'whole line {n}.' });
    await waitFor(() => window.__burst.lines + window.__burst.skipped >= 10_000, undefined, 60_000);
    assert.deepEqual(await page().evaluate(() => window.__burst), { lines: 10_000, skipped: 0 });
    await waitFor(() => [...document.querySelectorAll('[data-testid="console-row"]')].at(-1)?.textContent.endsWith('whole line 10000.'));
    const notes = await page().$$eval('[data-testid="console-row"]', (els) => els.filter((el) => el.textContent.includes('were skipped')).length);
    assert.equal(notes, 0);
  });

  test('a console that was hidden during a flood shows its newest line when it is opened', async () => {
    await page().click($('rail-stats'));
    await burst(1000, 'h');
    await page().click($('rail-console'));
    await waitFor(() => {
      const log = document.querySelector('[data-testid="console-log"]');
      const last = [...log.querySelectorAll('[data-testid="console-row"]')].at(-1);
      return log.scrollHeight - log.scrollTop - log.clientHeight < 2 && last?.textContent.endsWith('h 1 line 500.') && last.getBoundingClientRect().bottom <= log.getBoundingClientRect().bottom + 1;
    });
  });

  // Calls a routed command over and over until stopped and notes how long each answer took; one
  // that has not come within a second ends the asking (the page is stuck) and counts as Infinity.
  const keepAsking = () => {
    const took = [];
    let stopped = false;
    const asking = (async () => {
      while (!stopped) {
        const start = performance.now();
        const ac = new AbortController();
        const answered = await Promise.race([
          invoke(page(), 'api_invoke', { cmd: 'profiles_list', args: {}, server: null }).then((r) => r.ok),
          delay(1000, false, { signal: ac.signal }).catch(() => false),
        ]);
        ac.abort();
        took.push(answered ? performance.now() - start : Infinity);
        if (!answered) return;
      }
    })();
    return {
      took,
      async stop() {
        stopped = true;
        await asking;
      },
    };
  };
  const bigCount = 20 * 1024 * 1024;
  const cutSuffix = ` \u2026 (${bigCount - 65536} more characters not shown)`;
  // The row of the big line: its time, then the first 64 KiB of the line, then the suffix.
  const bigRowShown = (suffix) =>
    [...document.querySelectorAll('[data-testid="console-row"]')].some((el) => {
      const text = el.textContent;
      return text.endsWith(suffix) && /^\d\d:\d\d:\d\d$/.test(text.slice(0, -suffix.length - 65536)) && /^x{65536}$/.test(text.slice(-suffix.length - 65536, -suffix.length));
    });

  test('a console line of 20 MiB reaches the page cut, live and in the backlog, and the page keeps answering', async () => {
    await clear();
    const asking = keepAsking();
    try {
      await fake.send({ op: 'push', message: '', repeat: 'x', count: bigCount, fragment: 1016 });
      await fake.send({ op: 'push', message: 'small after big' });
      await waitForRow('log', 'small after big', 30_000);
      await waitFor(bigRowShown, cutSuffix);
    } finally {
      await asking.stop();
    }
    assert.ok(asking.took.length >= 2, `${asking.took.length} answers`);
    assert.ok(Math.max(...asking.took) < 1000, `answers took ${asking.took.map(Math.round).join(', ')} ms`);
    const rowsNow = await rows();
    assert.equal(rowsNow.filter((r) => r.text.endsWith(cutSuffix)).length, 1);
    assert.ok(rowsNow.at(-1).text.endsWith('small after big'), rowsNow.at(-1).text.slice(-100));

    // The backlog that a newly opened console loads carries the line cut too.
    const [flood] = (await invoke(page(), 'api_invoke', { cmd: 'profiles_list', args: {}, server: null })).value;
    const backlog = await invoke(page(), 'api_invoke', { cmd: 'console_backlog', args: {}, server: flood.id });
    assert.equal(backlog.ok, true, backlog.error);
    const bigEntry = backlog.value.find((e) => e.msg?.Message.endsWith(cutSuffix));
    assert.equal(bigEntry?.msg.Message.length, 65536 + cutSuffix.length);
    // A reloaded page connects again at start and loads the backlog; it is asked from its first moment.
    await page().reload({ waitUntil: 'load' });
    await waitFor(() => window.brimvaleDesktop !== undefined);
    const again = keepAsking();
    try {
      await waitForPill('connected', 30_000);
      await page().click($('rail-console'));
      await waitFor(bigRowShown, cutSuffix, 30_000);
      await waitForRow('log', 'small after big');
    } finally {
      await again.stop();
    }
    assert.ok(Math.max(...again.took) < 1000, `answers took ${again.took.map(Math.round).join(', ')} ms`);
  });

  // A chat message of many megabytes is still a chat line: its speaker, then its words cut as every
  // long text is, live and in the backlog a reloaded page loads.
  test('a chat message of 16 MiB shows its speaker and the cut words, live and in the backlog', async () => {
    await clear();
    const count = 16 * 1024 * 1024;
    const words = `c${'c'.repeat(65535)} \u2026 (${count - 65536} more characters not shown)`;
    // The chat rows as the user reads them: the speaker's name and the words after it.
    const chatRows = () =>
      page().$$eval('[data-testid="console-row"][data-kind="chat"]', (els) =>
        els.map((el) => {
          const [user, text] = el.querySelectorAll('bdi');
          return { user: user?.textContent, text: text?.textContent };
        }),
      );
    const chatShown = (want) =>
      [...document.querySelectorAll('[data-testid="console-row"][data-kind="chat"]')].some((el) => {
        const [user, text] = el.querySelectorAll('bdi');
        return user?.textContent === 'Ann' && text?.textContent === want;
      });
    const asking = keepAsking();
    try {
      await fake.send({ op: 'chat', message: 'c'.repeat(count), username: 'Ann' });
      await fake.send({ op: 'push', message: 'small after chat' });
      await waitForRow('log', 'small after chat', 30_000);
      await waitFor(chatShown, words, 30_000);
    } finally {
      await asking.stop();
    }
    assert.ok(asking.took.length >= 2, `${asking.took.length} answers`);
    assert.ok(Math.max(...asking.took) < 1000, `answers took ${asking.took.map(Math.round).join(', ')} ms`);
    const live = await chatRows();
    assert.equal(live.length, 1);
    assert.equal(live[0].user, 'Ann');
    assert.ok(live[0].text === words, `${live[0].text?.length} characters: …${live[0].text?.slice(-60)}`);

    await page().reload({ waitUntil: 'load' });
    await waitFor(() => window.brimvaleDesktop !== undefined);
    await waitForPill('connected', 30_000);
    await page().click($('rail-console'));
    await waitForRow('log', 'small after chat', 30_000);
    await waitFor(chatShown, words, 30_000);
  });

  // Scripts and emoji that change the font every few characters: drawn whole, one such line of
  // 64 KiB held the page for seconds. The log draws its start; "Show all" opens all of it.
  test('lines of mixed scripts keep the page answering, and each whole line is one click away', async () => {
    await clear();
    // Just under the 64 KiB the program lets through whole, so the page has all of each.
    const fill = (unit) => unit.repeat(Math.floor(65_000 / Buffer.byteLength(unit)));
    const mixed = `${fill('é€😀')} zebra`;
    const chat = fill('a\u3042');
    const lines = [
      { op: { op: 'push', message: mixed }, whole: mixed },
      { op: { op: 'chat', message: chat, username: 'Ann' }, whole: `Ann: ${chat}` },
      ...['a👩‍👩‍👧‍👦', 'a\u0301\u0431\u0302', '\u05d0a\u0628b', 'aあ한ب😀ᚠไक'].map((unit) => ({ op: { op: 'push', message: fill(unit) }, whole: fill(unit) })),
    ];
    const showAll = () => page().$$($('console-show-all'));
    const asking = keepAsking();
    try {
      // One at a time, each drawn before the next comes.
      for (const [i, line] of lines.entries()) {
        await fake.send(line.op);
        await waitFor((n) => document.querySelectorAll('[data-testid="console-show-all"]').length >= n, i + 1, 30_000);
      }
    } finally {
      await asking.stop();
    }
    assert.ok(asking.took.length >= 2, `${asking.took.length} answers`);
    assert.ok(Math.max(...asking.took) < 1000, `answers took ${asking.took.map(Math.round).join(', ')} ms`);

    // Each row draws a start of its line, then the control.
    const drawn = await page().$$eval('[data-testid="console-row"]', (els) =>
      els.map((el) => {
        const [user, text] = el.querySelectorAll('bdi');
        const clone = el.cloneNode(true);
        clone.querySelector('.line-time')?.remove();
        clone.querySelector('.line-more')?.remove();
        return { kind: el.dataset.kind, user: user?.textContent, text: text ? text.textContent : clone.textContent, more: el.querySelector('.line-more')?.textContent };
      }),
    );
    assert.equal(drawn.length, lines.length);
    for (const [i, row] of drawn.entries()) {
      const whole = lines[i].op.message;
      assert.ok(row.text.length > 100 && row.text.length < whole.length / 4 && whole.startsWith(row.text), `row ${i}: ${row.text.length} of ${whole.length}`);
      assert.equal(row.more, ' … Show all');
    }
    assert.deepEqual([drawn[1].kind, drawn[1].user], ['chat', 'Ann']);

    // The whole line, drawn in pieces while the page goes on answering, and copied as it came.
    for (const i of [0, 1]) {
      const again = keepAsking();
      try {
        await (await showAll())[i].click();
        await waitFor(() => document.querySelector('[data-testid="whole-line-text"]')?.dataset.drawn === 'all', undefined, 60_000);
      } finally {
        await again.stop();
      }
      assert.ok(Math.max(...again.took) < 1000, `answers took ${again.took.map(Math.round).join(', ')} ms while the whole line was drawn`);
      const shown = await page().$eval($('whole-line-text'), (el) => el.textContent);
      assert.ok(shown === lines[i].whole, `${shown.length} characters shown of ${lines[i].whole.length}`);
      await page().click($('whole-line-copy'));
      await waitFor(() => document.querySelector('[data-testid="whole-line-copy"]')?.textContent === 'Copied!');
      const copied = execFileSync('xclip', ['-display', await ensureDisplay(), '-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 30_000 });
      assert.ok(copied === lines[i].whole, `${copied.length} characters copied of ${lines[i].whole.length}`);
      await page().click($('whole-line-close'));
      await waitFor(() => document.querySelector('[data-testid="whole-line"]') === null);
    }

    // A word beyond the drawn start still finds its line.
    await page().type($('console-search'), 'zebra');
    await waitFor(() => document.querySelectorAll('[data-testid="console-row"]').length === 1);
    assert.ok((await rows())[0].text.includes('é€😀'));
    await page().$eval($('console-search'), (el) => el.select());
    await page().keyboard.press('Backspace');
    await waitFor((n) => document.querySelectorAll('[data-testid="console-row"]').length === n, lines.length);
  });

  // The reply to a command typed in the console is a console line too: it crosses cut, and the page
  // keeps answering while it comes.
  test('the reply of 20 MiB to a typed command is shown cut, and the page keeps answering', async () => {
    await waitFor(() => !document.querySelector('[data-testid="console-input"]')?.disabled);
    await clear();
    const made = await fake.send({ op: 'generate', command: 'dump.big', shape: 'player_arrays', bytes: bigCount });
    const suffix = ` \u2026 (${made.bytes - 65536} more characters not shown)`;
    const asking = keepAsking();
    try {
      await page().type($('console-input'), 'dump.big');
      await page().keyboard.press('Enter');
      await waitFor(
        (s) => [...document.querySelectorAll('[data-testid="console-row"]')].some((el) => el.dataset.kind === 'reply' && el.textContent.endsWith(s)),
        suffix,
        30_000,
      );
    } finally {
      await asking.stop();
      await fake.send({ op: 'generate', command: 'dump.big', shape: null });
    }
    assert.ok(asking.took.length >= 2, `${asking.took.length} answers`);
    assert.ok(Math.max(...asking.took) < 1000, `answers took ${asking.took.map(Math.round).join(', ')} ms`);
    const shown = await rows();
    assert.deepEqual(shown.map((r) => r.kind), ['command', 'reply']);
    const reply = shown[1];
    assert.ok(reply.text.includes(`[[1],[1],[1],`) && reply.text.length < 65536 + 100, `${reply.text.length} characters`);
  });
});
