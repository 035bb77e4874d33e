// Runs the Brimvale binary under a private X server and drives its page through the DevTools endpoint.
//
// Environment: BRIMVALE_BIN (the program, default the main build), BRIMVALE_E2E_DISPLAY (use this X
// display instead of starting Xvfb), BRIMVALE_E2E_KEEP=1 (keep the temp folders for a post-mortem).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import puppeteer from 'puppeteer-core';
import { buildPath } from './build_paths.mjs';

export const BIN = process.env.BRIMVALE_BIN || buildPath('src', 'brimvale');
export const APP_ID = 'dev.tolvanex.client';
export const PAGE_PREFIX = 'brimvale://app/';

// Kept in the environment of every launch unless a test overrides it.
const LANG = hasLocale('en_US.utf8') ? 'en_US.UTF-8' : 'C.UTF-8';
// The web engine takes its language from Qt's locale, which Qt reads from LANG/LANGUAGE itself;
// without a real language Intl throws in the page.
const LANGUAGE = 'en_US:en';
const KEEP = process.env.BRIMVALE_E2E_KEEP === '1';
const LOG_CAP = 256 * 1024;

function hasLocale(name) {
  try {
    return execFileSync('locale', ['-a'], { encoding: 'utf8' }).split('\n').includes(name);
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Everything this process started, so that it is ended even when a test throws or the runner
// interrupts us.

const liveApps = new Set();
const liveDirs = new Set();
let xvfb = null; // { proc, display, logFile }
let xvfbStarting = null;

function cleanupSync() {
  for (const app of liveApps) killTreeSync(app.proc.pid, app.startTicks);
  liveApps.clear();
  if (xvfb && xvfb.proc.exitCode === null && xvfb.proc.signalCode === null) {
    try {
      process.kill(xvfb.proc.pid, 'SIGTERM');
    } catch {}
  }
  if (!KEEP) {
    for (const root of liveDirs) fs.rmSync(root, { recursive: true, force: true });
    if (xvfb) fs.rmSync(path.dirname(xvfb.logFile), { recursive: true, force: true });
  }
}

process.on('exit', cleanupSync);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => {
    cleanupSync();
    process.kill(process.pid, sig);
  });
}

// `promise`, or `fallback` after `ms`; the timer is cleared so it never holds the process open.
async function within(promise, ms, fallback = undefined) {
  const ac = new AbortController();
  try {
    return await Promise.race([promise, delay(ms, fallback, { signal: ac.signal })]);
  } finally {
    ac.abort();
  }
}

// ---------------------------------------------------------------------------------------------
// Process tree helpers (Linux /proc).

// One /proc/<pid>/stat, or null when the process is gone.
export function readStat(pid) {
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  const close = text.lastIndexOf(')');
  const comm = text.slice(text.indexOf('(') + 1, close);
  const f = text.slice(close + 2).split(' ');
  // f[0] is field 3 (state) of proc(5).
  return {
    pid,
    comm,
    state: f[0],
    ppid: Number(f[1]),
    utime: Number(f[11]),
    stime: Number(f[12]),
    starttime: Number(f[19]),
  };
}

// `pid` and all its descendants, parents first.
export function processTree(pid) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const st = readStat(Number(name));
    if (!st) continue;
    if (!children.has(st.ppid)) children.set(st.ppid, []);
    children.get(st.ppid).push(st.pid);
  }
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const p = queue.shift();
    if (!readStat(p)) continue;
    out.push(p);
    queue.push(...(children.get(p) ?? []));
  }
  return out;
}

// Kills the tree of a process we started, one pid at a time. `rootStart` guards against a
// recycled pid.
function killTreeSync(pid, rootStart) {
  const root = readStat(pid);
  if (!root || (rootStart !== undefined && root.starttime !== rootStart)) return;
  for (const p of processTree(pid).reverse()) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {}
  }
}

// ---------------------------------------------------------------------------------------------
// X server: one per test process, started on first use.

export function ensureDisplay() {
  if (process.env.BRIMVALE_E2E_DISPLAY) return Promise.resolve(process.env.BRIMVALE_E2E_DISPLAY);
  xvfbStarting ??= startXvfb().catch((e) => {
    xvfbStarting = null;
    throw e;
  });
  return xvfbStarting;
}

async function startXvfb() {
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-xvfb-'));
  const logFile = path.join(logDir, 'xvfb.log');
  const logFd = fs.openSync(logFile, 'w');
  const proc = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', logFd, logFd, 'pipe'] },
  );
  fs.closeSync(logFd);
  xvfb = { proc, display: null, logFile };
  const displayPipe = proc.stdio[3];
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error('Xvfb reported no display within 10 s')), 10_000);
    const fail = (err) => {
      clearTimeout(timer);
      let log = '';
      try {
        log = fs.readFileSync(logFile, 'utf8');
      } catch {}
      reject(new Error(`${err.message}\n--- Xvfb output ---\n${log}`));
    };
    displayPipe.on('data', (chunk) => {
      text += chunk.toString();
      const nl = text.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(`:${text.slice(0, nl).trim()}`);
      }
    });
    proc.once('error', fail);
    proc.once('exit', (code, sig) => fail(new Error(`Xvfb ended early (code ${code}, signal ${sig})`)));
  });
  displayPipe.destroy();
  proc.removeAllListeners('exit');
  proc.removeAllListeners('error');
  proc.on('error', () => {});
  // The X server must not keep the test process alive; the exit hook ends it.
  proc.unref();
  xvfb.display = display;
  return display;
}

// ---------------------------------------------------------------------------------------------
// Per-test home and XDG folders.

export async function makeProfileDirs(prefix = 'brimvale-e2e-') {
  const root = await fsp.mkdtemp(path.join(os.tmpdir(), prefix));
  const dirs = {
    root,
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_STATE_HOME: path.join(root, 'state'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
  };
  for (const key of Object.keys(dirs)) {
    if (key !== 'root') await fsp.mkdir(dirs[key], { mode: 0o700 });
  }
  await fsp.chmod(dirs.XDG_RUNTIME_DIR, 0o700);
  liveDirs.add(root);
  return Object.assign(dirs, {
    dataDir: path.join(dirs.XDG_DATA_HOME, APP_ID),
    logFile: path.join(dirs.XDG_STATE_HOME, APP_ID, 'logs', 'brimvale.log'),
    env() {
      const { HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR } = dirs;
      return { HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR };
    },
    // The program's log file, or '' when it wrote none.
    readLog() {
      try {
        return fs.readFileSync(dirs.logFile, 'utf8');
      } catch (e) {
        if (e.code === 'ENOENT') return '';
        throw e;
      }
    },
    async remove() {
      liveDirs.delete(root);
      if (!KEEP) await fsp.rm(root, { recursive: true, force: true });
    },
  });
}

// Crash records in a log text (each record starts a line with its "[date][time][LEVEL][target] ").
export function crashRecords(logText) {
  return logText.split('\n').filter((line) => /^\[[^\]]*\]\[[^\]]*\]\[ERROR\]\[[^\]]*\] Crash: /.test(line));
}

// ---------------------------------------------------------------------------------------------
// Launching the program.

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function appEnv(dirs, display, extra) {
  const env = {
    PATH: process.env.PATH ?? '/usr/local/bin:/usr/bin:/bin',
    DISPLAY: display,
    LANG,
    LANGUAGE,
    ...dirs.env(),
  };
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  for (const [k, v] of Object.entries(extra ?? {})) {
    if (v === undefined || v === null) delete env[k];
    else env[k] = String(v);
  }
  return env;
}

// Keeps the last LOG_CAP characters of what a process printed, prefixed by stream.
class OutputBuffer {
  constructor() {
    this.text = '';
  }
  attach(stream, tag) {
    let partial = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      const lines = (partial + chunk).split('\n');
      partial = lines.pop();
      for (const line of lines) this.push(`${tag} ${line}\n`);
    });
    stream.on('end', () => {
      if (partial) this.push(`${tag} ${partial}\n`);
      partial = '';
    });
  }
  push(s) {
    this.text += s;
    if (this.text.length > LOG_CAP) this.text = this.text.slice(this.text.length - LOG_CAP);
  }
}

class App {
  constructor({ proc, dirs, port, env, spawnedAt }) {
    this.proc = proc;
    this.dirs = dirs;
    this.port = port;
    this.env = env;
    this.spawnedAt = spawnedAt; // performance.now() at spawn
    this.spawnedAtEpoch = Date.now();
    this.browser = null;
    this.page = null;
    this.output = new OutputBuffer();
    this.output.attach(proc.stdout, '[out]');
    this.output.attach(proc.stderr, '[err]');
    this.startTicks = undefined;
    this.exitCode = undefined;
    this.exitSignal = undefined;
    this.exitedAt = undefined;
    this.spawnFailure = null;
    this.exited = new Promise((resolve) => {
      const ended = (code, signal) => {
        if (this.exitCode !== undefined) return;
        this.exitCode = code;
        this.exitSignal = signal;
        this.exitedAt = performance.now();
        liveApps.delete(this);
        resolve({ code, signal });
      };
      proc.once('exit', ended);
      // A binary that cannot be run never emits 'exit'.
      proc.once('error', (e) => {
        this.spawnFailure = e;
        this.output.push(`[harness] cannot run ${BIN}: ${e.message}\n`);
        ended(null, null);
      });
    });
    this.stopping = null;
  }

  get running() {
    return this.exitCode === undefined;
  }

  get devtoolsURL() {
    return `http://127.0.0.1:${this.port}`;
  }

  logs() {
    const log = this.dirs.readLog();
    return `--- program output ---\n${this.output.text}` + (log ? `--- brimvale.log ---\n${log}` : '');
  }

  // Rejects as soon as the program ends, so waits never outlive it.
  #whileRunning(promise) {
    const ended = this.exited.then(({ code, signal }) => {
      throw new Error(this.spawnFailure ? `cannot run ${BIN}: ${this.spawnFailure.message}` : `the program ended (code ${code}, signal ${signal})`);
    });
    return Promise.race([promise, ended]);
  }

  // Polls the DevTools HTTP endpoint until it lists a page of the app.
  async waitForTarget(timeoutMs) {
    const deadline = performance.now() + timeoutMs;
    let lastError = null;
    while (performance.now() < deadline) {
      if (!this.running) break;
      try {
        const res = await fetch(`${this.devtoolsURL}/json/list`, { signal: AbortSignal.timeout(2000) });
        const targets = await res.json();
        const target = targets.find((t) => t.type === 'page' && t.url.startsWith(PAGE_PREFIX));
        if (target) return target;
        lastError = new Error(`no ${PAGE_PREFIX} page yet; targets: ${JSON.stringify(targets.map((t) => t.url))}`);
      } catch (e) {
        lastError = e;
      }
      await delay(25);
    }
    if (!this.running) throw new Error(`the program ended (code ${this.exitCode}, signal ${this.exitSignal})`);
    throw new Error(`no DevTools page within ${timeoutMs} ms: ${lastError?.message}`);
  }

  // Connects puppeteer and waits until the app's page has finished loading.
  async connect({ timeoutMs = 30_000 } = {}) {
    const deadline = performance.now() + timeoutMs;
    await this.#whileRunning(this.waitForTarget(timeoutMs));
    this.browser = await this.#whileRunning(
      puppeteer.connect({ browserURL: this.devtoolsURL, defaultViewport: null, protocolTimeout: 20_000 }),
    );
    while (!this.page) {
      const pages = await this.#whileRunning(this.browser.pages());
      this.page = pages.find((p) => p.url().startsWith(PAGE_PREFIX)) ?? null;
      if (!this.page) {
        if (performance.now() > deadline) throw new Error('puppeteer sees no page of the app');
        await delay(25);
      }
    }
    for (;;) {
      let state = null;
      try {
        state = await this.#whileRunning(this.page.evaluate(() => document.readyState));
      } catch (e) {
        // A navigation in flight destroys the context; try again.
        if (!this.running) throw e;
      }
      if (state === 'complete') return this.page;
      if (performance.now() > deadline) throw new Error(`page not loaded within ${timeoutMs} ms (readyState ${state})`);
      await delay(25);
    }
  }

  // Ends the program: `signal`, up to `timeoutMs` for it to exit, then SIGKILL for the whole
  // tree. Resolves with the exit code (null when a signal ended it).
  stop({ signal = 'SIGTERM', timeoutMs = 10_000 } = {}) {
    this.stopping ??= (async () => {
      const browser = this.browser;
      this.browser = null;
      this.page = null;
      if (browser) await within(browser.disconnect().catch(() => {}), 2000);
      if (this.running) {
        // Remember the helpers: they must not outlive the main process.
        const tree = this.#treeWithStart();
        try {
          process.kill(this.proc.pid, signal);
        } catch {}
        const done = await within(this.exited.then(() => true), timeoutMs, false);
        if (!done) {
          this.killedAfterTimeout = true;
          killTreeSync(this.proc.pid, this.startTicks);
          await this.exited;
        }
        await this.#reapHelpers(tree);
      }
      return this.exitCode;
    })();
    return this.stopping;
  }

  #treeWithStart() {
    try {
      return processTree(this.proc.pid)
        .map((pid) => readStat(pid))
        .filter(Boolean);
    } catch {
      return [];
    }
  }

  async #reapHelpers(tree) {
    const alive = () =>
      tree.filter((st) => {
        const now = readStat(st.pid);
        // A zombie has ended; only its reaping is left to whoever adopted it.
        return st.pid !== this.proc.pid && now?.starttime === st.starttime && now.state !== 'Z';
      });
    const deadline = performance.now() + 3000;
    while (alive().length && performance.now() < deadline) await delay(50);
    const left = alive();
    for (const st of left) {
      try {
        process.kill(st.pid, 'SIGKILL');
      } catch {}
    }
    this.leftoverHelpers = left.map((st) => `${st.pid} ${st.comm}`);
  }
}

// Starts the program with `dirs` (from makeProfileDirs) and the DevTools endpoint on a free
// loopback port. With waitForPage it resolves once the app page is loaded and puppeteer is
// connected; on failure it ends the program and rejects with the program's output. `bin` runs
// another copy of the program (an installed one) instead of BIN.
export async function startApp({ dirs, env = {}, waitForPage = true, timeoutMs = 30_000, bin = BIN } = {}) {
  if (!dirs) throw new Error('startApp needs dirs');
  const display = await ensureDisplay();
  const port = await freePort();
  const fullEnv = appEnv(dirs, display, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...env });
  const spawnedAt = performance.now();
  const proc = spawn(bin, [], { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const app = new App({ proc, dirs, port, env: fullEnv, spawnedAt });
  liveApps.add(app);
  // Start time of the root, to recognise it later by more than its pid.
  app.startTicks = readStat(proc.pid)?.starttime;
  if (!waitForPage) return app;
  try {
    await app.connect({ timeoutMs });
  } catch (e) {
    await app.stop({ signal: 'SIGKILL' });
    throw new Error(`start failed: ${e.message}\n${app.logs()}`);
  }
  return app;
}

// Runs the program once without waiting for a page (second launches, failing starts). Kills the
// tree after `timeoutMs`. Resolves { code, signal, ms, stdout, stderr, timedOut }.
export async function runOnce({ dirs, env = {}, timeoutMs = 15_000 } = {}) {
  if (!dirs) throw new Error('runOnce needs dirs');
  const display = await ensureDisplay();
  const fullEnv = appEnv(dirs, display, env);
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const proc = spawn(BIN, [], { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    const tracked = { proc, startTicks: readStat(proc.pid)?.starttime };
    liveApps.add(tracked);
    let stdout = '';
    let stderr = '';
    proc.stdout.setEncoding('utf8').on('data', (s) => (stdout += s));
    proc.stderr.setEncoding('utf8').on('data', (s) => (stderr += s));
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      killTreeSync(proc.pid, tracked.startTicks);
    }, timeoutMs);
    proc.once('error', (e) => {
      clearTimeout(timer);
      liveApps.delete(tracked);
      reject(e);
    });
    proc.once('exit', (code, signal) => {
      const ms = performance.now() - start;
      clearTimeout(timer);
      liveApps.delete(tracked);
      // Helpers that inherited the pipes may hold them open; don't wait long for them.
      const finish = () => resolve({ code, signal, ms, stdout, stderr, timedOut });
      const t = setTimeout(finish, 1000);
      proc.once('close', () => {
        clearTimeout(t);
        finish();
      });
    });
  });
}

// Root attributes of the app page.
export function rootState(page) {
  return page.evaluate(() => ({
    title: document.title,
    lang: document.documentElement.getAttribute('lang'),
    theme: document.documentElement.getAttribute('data-theme'),
    mode: document.documentElement.getAttribute('data-mode'),
    hasRoot: document.getElementById('root') !== null,
  }));
}

// GET `url` (relative to the page) from inside the page. XMLHttpRequest, because this engine's
// fetch() refuses custom schemes while XHR honours the scheme's CORS flag.
export function requestFromPage(page, url) {
  return page.evaluate(
    (u) =>
      new Promise((resolve) => {
        const xhr = new XMLHttpRequest();
        xhr.open('GET', u);
        xhr.onload = () =>
          resolve({ status: xhr.status, type: xhr.getResponseHeader('content-type'), text: xhr.responseText });
        xhr.onerror = () => resolve({ status: 0, type: null, text: '', error: 'network error' });
        xhr.send();
      }),
    url,
  );
}

// Runs one window.brimvaleDesktop.invoke in the page and reports how it settled:
// {ok: true, value} or {ok: false, error}.
export function invoke(page, command, args) {
  return page.evaluate(
    (c, a) =>
      window.brimvaleDesktop.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: String(error) }),
      ),
    command,
    args,
  );
}
