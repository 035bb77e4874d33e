// Starts the fake game server program and scripts it over its stdin, one JSON line per command.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';

export const FAKE_RCON_BIN = process.env.FAKE_RCON_BIN || '/work/main/build/tests/fake_rcon_server';

// Resolves with { port, send(command), stop() } once the program prints its port.
export async function startFakeServer(args = []) {
  const proc = spawn(FAKE_RCON_BIN, ['--port', '0', ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: proc.stdout });
  const waiting = [];
  const queued = [];
  lines.on('line', (line) => {
    const next = waiting.shift();
    if (next) next(line);
    else queued.push(line);
  });
  const nextLine = () =>
    queued.length ? Promise.resolve(queued.shift()) : new Promise((resolve) => waiting.push(resolve));
  const first = await Promise.race([nextLine(), delay(10_000, null)]);
  const match = /^PORT (\d+)$/.exec(first ?? '');
  if (!match) {
    proc.kill('SIGTERM');
    throw new Error(`fake server did not start: ${first}`);
  }
  return {
    port: Number(match[1]),
    // Sends one command and resolves with its answer; an answer without ok fails the caller.
    async send(command) {
      proc.stdin.write(`${JSON.stringify(command)}\n`);
      const answer = JSON.parse(await nextLine());
      assert.equal(answer.ok, true, JSON.stringify(answer));
      return answer;
    },
    stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    },
  };
}
