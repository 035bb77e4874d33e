// Starts a fake-service program that prints "PORT <n>" and then takes one JSON command per stdin line,
// answering each with one JSON line.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';

// Resolves with { port, send(command), stop() } once the program prints its port.
export async function startScripted(bin, args = [], name = bin) {
  const proc = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'] });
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
    throw new Error(`${name} did not start: ${first}`);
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
