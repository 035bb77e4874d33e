// Program self-update against a loopback feed: checks, refused installs, and a full install that
// switches the installed copy to the new version and starts it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { BIN, invoke, makeProfileDirs, processTree, startApp } from './harness.mjs';

const PACKAGE_SCRIPT = fileURLToPath(new URL('../../scripts/package.sh', import.meta.url));
const BUILD_DIR = process.env.BRIMVALE_BUILD_DIR || path.dirname(path.dirname(BIN));
const KEEP = process.env.BRIMVALE_E2E_KEEP === '1';

// A minisign key pair without a password; `pubkey` is the Base64 text of the public-key file.
function makeKey(dir, name) {
  const pub = path.join(dir, `${name}.pub`);
  const sec = path.join(dir, `${name}.key`);
  execFileSync('minisign', ['-G', '-f', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return { sec, pubkey: fs.readFileSync(pub).toString('base64') };
}

// The Base64 text of the signature file of `file` made with `key`.
function sign(key, file, sigFile) {
  execFileSync('minisign', ['-S', '-s', key.sec, '-m', file, '-x', sigFile, '-t', `file:${path.basename(file)}`], {
    stdio: 'ignore',
  });
  return fs.readFileSync(sigFile).toString('base64');
}

function makePackage(version, out) {
  return execFileSync('bash', [PACKAGE_SCRIPT, '--build', BUILD_DIR, '--version', version, '--out', out], {
    encoding: 'utf8',
  }).trim();
}

// The loopback feed: `feed.answer` decides what /brimvale/latest.json gives ('down' hangs up).
async function startFeed(files) {
  const feed = { answer: null, requests: [] };
  const server = http.createServer((req, res) => {
    feed.requests.push({ url: req.url, accept: req.headers.accept });
    if (req.url === '/brimvale/latest.json') {
      if (feed.answer === 'down') return req.socket.destroy();
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(feed.answer));
    }
    const file = files[req.url];
    if (!file) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  feed.origin = `http://127.0.0.1:${server.address().port}`;
  feed.close = () => new Promise((resolve) => server.close(resolve));
  return feed;
}

// Another running copy's install working in `dir`: util-linux flock holds the folder's lock as an
// install does, until `release()`.
async function holdFolder(dir) {
  const child = spawn('flock', ['-x', '-n', dir, 'sh', '-c', 'echo held && exec cat'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let said = '';
  for await (const chunk of child.stdout) {
    said += chunk;
    if (said.includes('\n')) break;
  }
  assert.equal(said, 'held\n', `flock did not take ${dir}`);
  return {
    release: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

function offer(feed, version, signature) {
  feed.answer = {
    version,
    notes: 'Fixes',
    pub_date: '2026-03-01T12:00:00Z',
    platforms: { 'linux-x86_64': { url: `${feed.origin}/packages/brimvale-${version}.tar.gz`, signature } },
  };
}

// Processes whose program lies inside `dir`.
function processesIn(dir) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`).startsWith(dir + path.sep)) found.push(Number(name));
    } catch {}
  }
  return found;
}

function killAllIn(dir) {
  for (const pid of processesIn(dir)) {
    for (const p of processTree(pid).reverse()) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {}
    }
  }
}

describe('program update', { timeout: 240_000 }, () => {
  let work;
  let root;
  let feed;
  let key;
  let goodSignature;
  let otherSignature;
  let dirs;
  let app = null;
  let holder = null;

  before(async () => {
    work = await fsp.mkdtemp(path.join(os.tmpdir(), 'brimvale-update-'));
    key = makeKey(work, 'maker');
    const other = makeKey(work, 'other');
    const dist = path.join(work, 'dist');
    const current = makePackage('0.9.4', dist);
    const next = makePackage('0.9.5', dist);
    goodSignature = sign(key, next, `${next}.minisig`);
    otherSignature = sign(other, next, `${next}.other.minisig`);

    // An installed copy of 0.9.4: the package unpacked under versions/, current pointing at it.
    root = path.join(work, 'opt', 'brimvale');
    await fsp.mkdir(path.join(root, 'versions', '0.9.4'), { recursive: true });
    execFileSync('tar', ['-xzf', current, '-C', path.join(root, 'versions', '0.9.4')]);
    await fsp.symlink('versions/0.9.4', path.join(root, 'current'));

    feed = await startFeed({ '/packages/brimvale-0.9.5.tar.gz': next });
    dirs = await makeProfileDirs();
  });

  after(async () => {
    await app?.stop();
    await holder?.release();
    if (root) killAllIn(root);
    await feed?.close();
    await dirs?.remove();
    if (work && !KEEP) await fsp.rm(work, { recursive: true, force: true });
  });

  const env = () => ({
    BRIMVALE_UPDATE_ENDPOINT: `${feed.origin}/brimvale/latest.json`,
    BRIMVALE_UPDATE_PUBKEY: key.pubkey,
  });
  const installed = () => path.join(root, 'current', 'brimvale');

  test('check and install answer the feed; a package signed with another key is not installed', async () => {
    // What an install killed part-way leaves behind is cleared when the installed copy starts;
    // what the install of another running copy works in is left to it.
    for (const left of ['.incoming-Ab12Cd', '.replaced-Ef34Gh', '.incoming-Held00']) {
      await fsp.mkdir(path.join(root, 'versions', left, 'bin'), { recursive: true });
      await fsp.writeFile(path.join(root, 'versions', left, 'bin', 'brimvale'), 'x');
    }
    holder = await holdFolder(path.join(root, 'versions', '.incoming-Held00'));
    app = await startApp({ dirs, env: env(), bin: installed() });
    assert.deepEqual(fs.readdirSync(path.join(root, 'versions')).sort(), ['.incoming-Held00', '0.9.4']);
    assert.deepEqual(fs.readdirSync(path.join(root, 'versions', '.incoming-Held00', 'bin')), ['brimvale']);
    // Let go: the next start or install sweeps it (the full install below sees it gone).
    await holder.release();
    holder = null;
    const call = (command) => invoke(app.page, command, {});

    offer(feed, '0.9.4', goodSignature);
    assert.deepEqual(await call('app_update_check'), { ok: true, value: null });
    assert.deepEqual(await call('app_update_install'), { ok: false, error: 'Brimvale is already up to date.' });
    assert.equal(feed.requests.at(-1).accept, 'application/json');

    offer(feed, '0.9.5', otherSignature);
    assert.deepEqual(await call('app_update_check'), {
      ok: true,
      value: { version: '0.9.5', current: '0.9.4', canInstall: true },
    });
    const refused = await call('app_update_install');
    assert.equal(refused.ok, false);
    assert.equal(refused.error, "The update didn't install: the package was signed with another key");
    assert.equal(app.running, true, app.logs());
    assert.equal(await app.page.evaluate(() => document.readyState), 'complete');
    assert.equal(fs.readlinkSync(path.join(root, 'current')), 'versions/0.9.4');
    assert.deepEqual(fs.readdirSync(path.join(root, 'versions')).sort(), ['.incoming-Held00', '0.9.4']);

    feed.answer = 'down';
    for (const command of ['app_update_check', 'app_update_install']) {
      const down = await call(command);
      assert.equal(down.ok, false);
      assert.match(down.error, /^Couldn't check for updates: /);
    }
    await app.stop();
    app = null;
  });

  test('a copy run from the build folder is never changed', async () => {
    await app?.stop();
    offer(feed, '0.9.5', goodSignature);
    const before = feed.requests.length;
    app = await startApp({ dirs, env: env() });
    const refused = await invoke(app.page, 'app_update_install', {});
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^The update didn't install: .*can only be updated by rebuilding it$/);
    // Only the feed was asked (the page checks it by itself at start too), never the package.
    assert.deepEqual(new Set(feed.requests.slice(before).map((r) => r.url)), new Set(['/brimvale/latest.json']));
    await app.stop();
    app = null;
  });

  test('a full install switches current, ends with 0 and starts the new version', async () => {
    await app?.stop();
    offer(feed, '0.9.5', goodSignature);
    app = await startApp({ dirs, env: env(), bin: installed() });
    const port = app.port;
    // No answer ever comes: the program ends.
    await app.page.evaluate(() => {
      window.brimvaleDesktop.invoke('app_update_install', {}).then(
        (v) => (window.__updateAnswer = { ok: true, v }),
        (e) => (window.__updateAnswer = { ok: false, e: String(e) }),
      );
    });
    const ended = await Promise.race([app.exited, delay(60_000, 'timeout', { ref: false })]);
    assert.notEqual(ended, 'timeout', `the program did not end\n${app.logs()}`);
    assert.deepEqual(ended, { code: 0, signal: null }, app.logs());
    assert.match(dirs.readLog(), /\[INFO\]\[brimvale_lib::app_update::imp\] Installing Brimvale 0\.9\.5\n/);
    assert.equal(fs.readlinkSync(path.join(root, 'current')), 'versions/0.9.5');
    assert.deepEqual(fs.readdirSync(path.join(root, 'versions')).sort(), ['0.9.4', '0.9.5']);
    const mode = (v) => fs.statSync(path.join(root, 'versions', v)).mode & 0o7777;
    assert.equal(mode('0.9.5').toString(8), mode('0.9.4').toString(8), 'the new version is as readable as the old');
    assert.deepEqual(fs.readdirSync(path.join(dirs.dataDir, 'updates')), [], 'the download is removed');
    app = null;

    // The new version comes up on the same DevTools port (it inherits the environment) once the
    // old one has gone, with the page loaded.
    const newProgram = path.join(root, 'versions', '0.9.5');
    const deadline = Date.now() + 60_000;
    let page = null;
    while (!page && Date.now() < deadline) {
      try {
        const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
        page = targets.find((t) => t.type === 'page' && t.url.startsWith('brimvale://app/')) ?? null;
      } catch {}
      if (!page) await delay(100);
    }
    const running = processesIn(newProgram);
    assert.ok(page, 'the new version shows no page');
    assert.equal(running.length, 1, `processes of the new version: ${running}`);

    process.kill(running[0], 'SIGTERM');
    const stopBy = Date.now() + 15_000;
    while (processesIn(newProgram).length && Date.now() < stopBy) await delay(100);
    assert.deepEqual(processesIn(newProgram), [], 'the new version did not end on SIGTERM');
  });
});
