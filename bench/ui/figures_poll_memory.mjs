// A long text in the server's figures, polled on every page: the window connected to the fake game
// server as a user connects, while the server answers "serverinfo" with figures whose Hostname (or
// FIELD: Map, SaveCreatedTime, Protocol, GameTime) is 16 MiB long, the message sent in frames of
// 8 MiB. The window's figures poll runs every 5 s on any page; on Server stats the frame-rate card,
// set as a user who watches the frame rate sets it, reads the figures every second as well. Two cases, each round on a program of its own: the
// window on the Console page, and on Server stats. The bench prints the program process's peak
// resident growth, its growth at the end of the polls and 10 s after the last large answer, the
// lateness of `profiles_list` asked from the page every 100 ms and how many "serverinfo" requests
// the server got (see poll_memory.mjs).
//
// Run: cd tests/e2e && node ../../bench/ui/figures_poll_memory.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN
// as for the e2e tests; ROUNDS=n rounds per case, default 3; SECONDS=s of polls, default 40;
// FIELD=<serverinfo text>, default Hostname; ONLY=console|stats runs one case)
// Exit code 1 when a goal is missed: a peak growth above 128 MiB, more than 32 MiB held 10 s after
// the last large answer, a `profiles_list` answer 1 s or more after it was due, or the figures not
// shown in the window.
import { FRAME_BYTES, MiB, pollMemoryRounds, printPollMemory } from './poll_memory.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const SECONDS = Number(process.env.SECONDS ?? 40);
const FIELD = process.env.FIELD ?? 'Hostname';
const ONLY = process.env.ONLY ?? '';
const TEXTS = ['Hostname', 'Map', 'SaveCreatedTime', 'Protocol', 'GameTime'];
if (!TEXTS.includes(FIELD)) throw new Error(`FIELD is one of ${TEXTS.join(', ')}`);

// The large figures say 7 players, the fake game server's own 2: the server card shows which came last.
const INFO = {
  Hostname: 'Rust',
  MaxPlayers: 100,
  Players: 7,
  Queued: 0,
  Joining: 0,
  EntityCount: 184327,
  GameTime: '11/07/2024 14:32:05',
  Uptime: 5423,
  Map: 'Procedural Map',
  Framerate: 60.0,
  Memory: 6214,
  NetworkIn: 48211,
  NetworkOut: 183734,
  Restarting: false,
  SaveCreatedTime: '11/07/2024 06:00:12',
  Version: 2589,
  Protocol: '2589.249.1',
};
const text = JSON.stringify({ ...INFO, [FIELD]: `${INFO[FIELD]} {fill}` }, null, 2);
const figure = (page) => page.evaluate(() => document.querySelector('[data-testid="server-card-figure"]')?.textContent ?? null);

const CASES = [
  { name: 'console', rail: 'console', title: 'Console page,' },
  {
    name: 'stats',
    rail: 'stats',
    title: 'Server stats page, the frame-rate card set to read every second,',
    // As a user who watches the frame rate sets the card.
    onPage: (page) => page.waitForSelector('[data-testid="stats-fps-rate"]').then(() => page.select('[data-testid="stats-fps-rate"]', '1')),
  },
].filter((c) => c.name.includes(ONLY));

let missed = 0;
for (const c of CASES) {
  const results = await pollMemoryRounds(
    {
      name: c.name,
      framework: 'oxide',
      rail: c.rail,
      onPage: c.onPage,
      command: 'serverinfo',
      ready: async (page) => (await figure(page)) === '2 of 100',
      async large(fake) {
        await fake.send({ op: 'generate', command: 'serverinfo', text, fill: 'x', count: 16 * MiB, frame: FRAME_BYTES });
      },
      usual: (fake) => fake.send({ op: 'generate', command: 'serverinfo', shape: null }),
      shown: async (page) => (await figure(page)) === '7 of 100',
      seconds: SECONDS,
    },
    ROUNDS,
  );
  missed += printPollMemory(
    `${ROUNDS} round(s) of ${SECONDS} s on the ${c.title} "serverinfo" with a ${FIELD} of 16 MiB, frames of 8 MiB`,
    'serverinfo',
    results,
  );
}
console.log(`RESULT ${JSON.stringify({ missed })}`);
process.exitCode = missed ? 1 : 0;
