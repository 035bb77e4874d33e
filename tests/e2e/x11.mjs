// The X11 desktop around the program: a tray host, the window tree, clicks and keys, and the close
// button's message. Tools: trayer (an XEmbed tray host), xdotool, xwininfo, xprop and the x11_close helper.
//
// Environment: X11_CLOSE_BIN (the helper, default the main build's).
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { buildPath } from './build_paths.mjs';

const run = promisify(execFile);
export const X11_CLOSE_BIN = process.env.X11_CLOSE_BIN || buildPath('tests', 'x11_close');
const APP_CLASS = 'brimvale';

// Tray hosts this process started; ended when it exits, whatever happened.
const liveHosts = new Set();
process.on('exit', () => {
  for (const host of liveHosts) {
    try {
      host.kill('SIGKILL');
    } catch {}
  }
});

async function x(display, file, args) {
  const { stdout } = await run(file, args, { env: { ...process.env, DISPLAY: display }, timeout: 10_000 });
  return stdout;
}

// Polls `probe` every 50 ms until it answers something truthy; throws with `what` after `timeoutMs`.
export async function waitFor(probe, what, timeoutMs = 30_000) {
  const deadline = performance.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e.message;
    }
    if (performance.now() > deadline) throw new Error(`${what} within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    await delay(50);
  }
}

// Every window of the display, parents before children:
// {id, name, classes, width, height, x, y (absolute), depth, parent (index or -1)}.
export async function windowTree(display) {
  const text = await x(display, 'xwininfo', ['-root', '-tree']);
  const nodes = [];
  const stack = []; // [depth, index]
  for (const line of text.split('\n')) {
    const m = /^(\s*)(0x[0-9a-f]+) (?:"((?:[^"\\]|\\.)*)"|\(has no name\)): \(([^)]*)\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line);
    if (!m) continue;
    const depth = m[1].length;
    while (stack.length && stack[stack.length - 1][0] >= depth) stack.pop();
    const classes = [...m[4].matchAll(/"([^"]*)"/g)].map((c) => c[1].toLowerCase());
    nodes.push({
      id: m[2],
      name: m[3] ?? null,
      classes,
      width: Number(m[5]),
      height: Number(m[6]),
      x: Number(m[7]),
      y: Number(m[8]),
      depth,
      parent: stack.length ? stack[stack.length - 1][1] : -1,
    });
    stack.push([depth, nodes.length - 1]);
  }
  return nodes;
}

function insideHost(nodes, index) {
  for (let i = nodes[index].parent; i >= 0; i = nodes[i].parent) {
    if (nodes[i].classes.includes('trayer')) return true;
  }
  return false;
}

// The program's icon as docked in the tray host, or null.
export async function trayIcon(display) {
  const nodes = await windowTree(display);
  const i = nodes.findIndex((n, k) => n.classes.includes(APP_CLASS) && n.width > 1 && insideHost(nodes, k));
  return i < 0 ? null : nodes[i];
}

// The main window (the program's large top-level window, mapped or not), or null.
export async function mainWindow(display) {
  const nodes = await windowTree(display);
  return nodes.find((n) => n.parent === -1 && n.classes.includes(APP_CLASS) && n.width >= 400) ?? null;
}

// The program's shown top-level windows other than the main one: an open menu.
export async function popupWindows(display) {
  const nodes = await windowTree(display);
  const main = await mainWindow(display);
  const candidates = nodes.filter((n) => n.parent === -1 && n.classes.includes(APP_CLASS) && n.id !== main?.id && n.width > 20);
  const shown = [];
  for (const n of candidates) if ((await mapState(display, n.id)) === 'IsViewable') shown.push(n);
  return shown;
}

// The shown top-level windows of process `pid` (by the _NET_WM_PID it gives them): [{id, name}].
export async function shownWindowsOf(display, pid) {
  let ids;
  try {
    ids = (await x(display, 'xdotool', ['search', '--onlyvisible', '--pid', String(pid)])).split('\n').filter(Boolean);
  } catch (e) {
    // xdotool ends with code 1 when nothing matches.
    if (e.code === 1) return [];
    throw e;
  }
  const windows = [];
  for (const id of ids) windows.push({ id, name: (await x(display, 'xdotool', ['getwindowname', id])).trim() });
  return windows;
}

// "IsViewable", "IsUnMapped" or "IsUnviewable".
export async function mapState(display, id) {
  const text = await x(display, 'xwininfo', ['-id', id]);
  return /Map State: (\w+)/.exec(text)?.[1] ?? null;
}

// What a window manager does when the user brings a minimized window back from the taskbar.
export async function restoreAsWindowManager(display, id) {
  await x(display, X11_CLOSE_BIN, ['--restore', id]);
}

// The initial state the window asks the window manager for when it is mapped: "Normal" or
// "Iconic" (a window manager shows an Iconic one minimized), or null without the hint.
export async function initialState(display, id) {
  const text = await x(display, 'xprop', ['-id', id, 'WM_HINTS']);
  return /initial state is (\w+) State/i.exec(text)?.[1] ?? null;
}

// Starts trayer, an XEmbed tray host, at the bottom right; resolves once its panel is up. A trayer
// that ends by itself before that (on a loaded machine GTK has been seen failing to open the
// display) is started again, three times at most.
export async function startTrayHost(display) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await launchTrayHost(display);
    } catch (e) {
      if (!e.trayerEnded || attempt === 3) throw e;
    }
  }
}

async function launchTrayHost(display) {
  const proc = spawn(
    'trayer',
    ['--edge', 'bottom', '--align', 'right', '--widthtype', 'pixel', '--width', '120', '--heighttype', 'pixel', '--height', '32'],
    { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  liveHosts.add(proc);
  let errors = '';
  proc.stderr.setEncoding('utf8').on('data', (s) => {
    if (errors.length < 8192) errors += s;
  });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  proc.once('error', () => {});
  const host = {
    proc,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
      liveHosts.delete(proc);
    },
  };
  const ended = () => proc.exitCode !== null || proc.signalCode !== null;
  try {
    await waitFor(async () => {
      if (ended()) return true;
      const nodes = await windowTree(display);
      return nodes.some((n) => n.classes.includes('trayer') && n.width > 20);
    }, 'no trayer panel');
    if (ended()) {
      throw Object.assign(new Error(`trayer ended (${proc.exitCode ?? proc.signalCode}): ${errors.trim()}`), { trayerEnded: true });
    }
  } catch (e) {
    await host.stop();
    throw e;
  }
  return host;
}

// A click with `button` (1 left, 3 right) on `node`: at its centre shifted by `dx` pixels, or
// `fromBottom` pixels above its lower edge.
export async function clickOn(display, node, button, { dx = 0, fromBottom = null } = {}) {
  const cx = node.x + Math.floor(node.width / 2) + dx;
  const cy = fromBottom === null ? node.y + Math.floor(node.height / 2) : node.y + node.height - fromBottom;
  await x(display, 'xdotool', ['mousemove', '--sync', String(cx), String(cy)]);
  await x(display, 'xdotool', ['click', String(button)]);
}

// What the window system sends when the user presses the window's close button.
export async function closeButton(display, id) {
  await x(display, X11_CLOSE_BIN, [id]);
}
