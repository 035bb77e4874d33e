// The Players page left open on a large player list: the window connected to the fake game server
// as a user connects, on the Players page, while the server answers "playerlist" with 10,000
// players whose names fill 16 MiB, each with the ten fields a game server writes, the message sent
// in frames of 8 MiB. For 60 s the window's own 5 s polls read the list again and again; the bench
// prints the program process's peak resident growth, its growth at the end and 10 s after the last
// large answer, the lateness of `profiles_list` asked from the page every 100 ms, how many
// "playerlist" requests the server got and when the window first showed the 10,000 (see
// poll_memory.mjs).
//
// Run: cd tests/e2e && node ../../bench/ui/players_poll_memory.mjs  (BRIMVALE_BIN and FAKE_RCON_BIN
// as for the e2e tests; ROUNDS=n rounds, each on a program of its own, default 3; SECONDS=s on
// the page, default 60)
// Exit code 1 when a goal is missed: a peak growth above 128 MiB, more than 32 MiB held 10 s after
// the last large answer, a `profiles_list` answer 1 s or more after it was due, or the list not
// shown in the window.
import { FRAME_BYTES, MiB, pollMemoryRounds, printPollMemory } from './poll_memory.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const SECONDS = Number(process.env.SECONDS ?? 60);
const PLAYERS = 10_000;

const badge = (page) => page.evaluate(() => document.querySelector('[data-testid="rail-players-badge"]')?.textContent ?? null);

const results = await pollMemoryRounds(
  {
    name: 'players',
    framework: 'oxide',
    rail: 'players',
    command: 'playerlist',
    // The fake game server's own list has two players.
    ready: async (page) => (await badge(page)) === '2',
    async large(fake) {
      const generated = await fake.send({
        op: 'generate',
        command: 'playerlist',
        shape: 'players_named',
        count: PLAYERS,
        bytes: 16 * MiB,
        frame: FRAME_BYTES,
      });
      if (generated.entries !== PLAYERS) throw new Error(`the fake made ${generated.entries} players`);
    },
    usual: (fake) => fake.send({ op: 'generate', command: 'playerlist', shape: null }),
    shown: async (page) => (await badge(page)) === String(PLAYERS),
    seconds: SECONDS,
  },
  ROUNDS,
);
const missed = printPollMemory(
  `${ROUNDS} round(s) of ${SECONDS} s on the Players page, 10,000 players with ten fields each, 16 MiB of names, frames of 8 MiB`,
  'playerlist',
  results,
);
console.log(`RESULT ${JSON.stringify({ missed })}`);
process.exitCode = missed ? 1 : 0;
