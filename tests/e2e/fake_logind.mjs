// A private system bus with a stand-in for systemd-logind on it (tests/support/fake_logind_main.cpp).
// Give the program env { DBUS_SYSTEM_BUS_ADDRESS: logind.address } and it can keep the PC awake.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';
import { buildPath } from './build_paths.mjs';

export const FAKE_LOGIND_BIN = process.env.FAKE_LOGIND_BIN || buildPath('tests', 'fake_logind');

// The first line `proc` prints, or null when it prints none within 10 s.
function firstLine(proc) {
  const lines = readline.createInterface({ input: proc.stdout });
  return Promise.race([new Promise((resolve) => lines.once('line', resolve)), delay(10_000, null, { ref: false })]);
}

// Resolves with { address, lines(), stop() } once logind owns its name on the bus. lines() gives what
// logind has printed since: "INHIBIT <what> <who> <mode>" per request and "RELEASED" per release.
export async function startFakeLogind() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-logind-'));
  const address = `unix:path=${path.join(dir, 'bus')}`;
  const config = path.join(dir, 'bus.conf');
  fs.writeFileSync(
    config,
    `<busconfig><type>custom</type><listen>${address}</listen><auth>EXTERNAL</auth>` +
      '<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>' +
      '<allow receive_sender="*"/></policy></busconfig>\n',
  );
  // Its complaints (it cannot raise its descriptor limit, unprivileged) only matter when it fails.
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let busErrors = '';
  bus.stderr.on('data', (chunk) => (busErrors += chunk));
  const stop = () => {
    for (const proc of [logind, bus]) if (proc && proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    fs.rmSync(dir, { recursive: true, force: true });
  };
  let logind = null;
  if (!(await firstLine(bus))) {
    stop();
    throw new Error(`dbus-daemon did not start: ${busErrors}`);
  }
  logind = spawn(FAKE_LOGIND_BIN, [address], { stdio: ['ignore', 'pipe', 'inherit'] });
  const printed = [];
  const lines = readline.createInterface({ input: logind.stdout });
  lines.on('line', (line) => printed.push(line));
  for (let i = 0; i < 200 && !printed.includes('READY'); i++) await delay(50);
  if (!printed.includes('READY')) {
    stop();
    throw new Error(`the fake logind did not start: ${printed.join(' | ')}`);
  }
  return {
    address,
    lines: () => printed.filter((l) => l !== 'READY'),
    stop,
  };
}
