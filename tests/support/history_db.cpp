// A realistic database of recorded history, written the way the recorder writes it.
#include "support/history_db.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>

#include "db/database.hpp"
#include "extra/extra.hpp"
#include "platform/folders.hpp"
#include "players/players.hpp"
#include "profiles/profiles.hpp"
#include "stats/stats.hpp"

namespace brimvale::test {
namespace {

// Seconds in a day; timestamps are folded with it into a second of the day, and the history starts
// `spec.days` of them before `spec.now`.
constexpr std::int64_t day = 86400;
// The samples are committed every 50,000 rows, so no single transaction holds the whole history.
constexpr int rows_per_transaction = 50000;

// splitmix64: small, fast and the same everywhere, so a spec always gives the same file.
struct Random {
  std::uint64_t state;
  // Each call advances `state` by a fixed step and mixes the result, so the sequence depends only
  // on the starting seed.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Result lies in [0, n); `n` must be above zero.
  std::int64_t below(std::int64_t n) {
    return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n));
  }
};

// Unwraps a Result or throws std::runtime_error naming `what` and the error; for Result<void> it
// only checks.
template <class T>
T must(Result<T> result, std::string_view what) {
  if (!result) throw std::runtime_error(fmt::format("{}: {}", what, result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Names that exercise the page's sorting: case, letters outside ASCII, a final sigma.
constexpr const char* name_pool[] = {"Rusty Moose |EU Main|",
                                     "rustafied",
                                     "Ärger Island",
                                     "ΟΔΟΣ Vanilla",
                                     "alpha",
                                     "Alpha",
                                     "beta",
                                     "Bloo Lagoon"};

// Non-uniform names cycle through the pool with a running number, e.g. i = 9 gives "rustafied
// #10"; uniform ones are "Bench server 001" and so on.
std::string server_name(int i, bool uniform) {
  if (uniform) return fmt::format("Bench server {:03}", i + 1);
  return fmt::format("{} #{}", name_pool[i % std::size(name_pool)], i + 1);
}

// Non-uniform patterns repeat every six servers, steady twice: i = 4 is stopped, i = 5 never, i =
// 6 steady again.
SamplePattern pattern_of(int i, bool uniform) {
  if (uniform) return SamplePattern::steady;
  constexpr SamplePattern turns[] = {SamplePattern::steady, SamplePattern::gappy,   SamplePattern::fresh,
                                     SamplePattern::steady, SamplePattern::stopped, SamplePattern::never};
  return turns[i % std::size(turns)];
}

// One server while its samples are written.
struct Writer {
  // Points into `db.servers`, which is complete before any Writer is made, so these pointers stay
  // valid.
  GeneratedServer* out = nullptr;
  std::int64_t next = 0;     // time of its next sample
  std::int64_t slots = 0;    // max players
  double phase = 0;          // of its daily wave
  std::int64_t restart = 0;  // second of the day its daily restart begins
};

bool online(const Writer& w, std::int64_t ts, std::int64_t now) {
  // Folds a timestamp into [0, day) even when it is negative.
  const std::int64_t second = ((ts % day) + day) % day;
  switch (w.out->pattern) {
    case SamplePattern::steady:
      // Offline for the 300 s from `restart`; `restart` is below day - 300, so the gap never wraps
      // past midnight.
      return second < w.restart || second >= w.restart + 300;
    case SamplePattern::gappy:
      // Shifting by `restart` moves where the 43,200 online seconds fall in each day.
      return (second + w.restart) % day < day / 2;
    case SamplePattern::fresh:
      return ts >= now - 3 * day;
    case SamplePattern::stopped:
      // With the default 35 days this leaves four days of samples at the start of the window.
      return ts < now - 31 * day;
    case SamplePattern::never:
      return false;
  }
  // Reached only for a value outside the enum.
  return false;
}

std::int64_t players_at(const Writer& w, std::int64_t ts, Random& random) {
  // Fraction of the day in [0, 1), not an hour.
  const double hour = static_cast<double>(((ts % day) + day) % day) / day;
  // Ranges over 0.10 to 0.80 of the slots; for example, 100 slots at a sine of zero gives 45
  // players before the noise of -3 to +3.
  const double wave = 0.45 + 0.35 * std::sin(2 * std::numbers::pi * hour + w.phase);
  const auto count =
      static_cast<std::int64_t>(std::lround(static_cast<double>(w.slots) * wave)) + random.below(7) - 3;
  // The noise could take a count below zero or above the slots.
  return std::clamp<std::int64_t>(count, 0, w.slots);
}

}  // namespace

HistoryDb make_history_db(const std::filesystem::path& data_dir, const HistoryDbSpec& spec,
                          std::shared_ptr<const platform::SecretProtector> secrets) {
  if (auto err = platform::ensure_private_dir(data_dir)) throw std::runtime_error(*err);
  HistoryDb db;
  db.file = data_dir / db::database_file_name;
  // Set before any store opens the file, so every connection uses the write-ahead log.
  must(db::enable_wal(db.file), "journal mode");
  auto profiles = must(profiles::open_servers_store(db.file, std::move(secrets)), "servers store");
  // As a database that has been in use: the history's index is there (unless the caller asks for a file without it).
  auto stats = must(stats::open_stats_store(db.file), "stats store");
  // Built while the table is empty; the inserts below then keep it up to date.
  if (spec.history_index) must(stats::build_history_index(*stats), "history index");
  must(players::open_players_store(db.file), "players store");
  auto extra = must(extra::open_extra_store(db.file), "recording switches");
  // One generator serves every draw, so the order of the draws below fixes the whole file for a
  // seed.
  Random random{spec.seed};

  // Saved servers, as the page saves them.
  std::vector<Writer> writers;
  db.servers.reserve(spec.servers);
  for (int i = 0; i < spec.servers; ++i) {
    profiles::ProfileInput input;
    input.name = server_name(i, spec.uniform);
    // The key comes from the saved profile, so whatever `save_profile` makes of these spaced,
    // mixed-case hosts is what the samples name.
    input.host =
        spec.uniform ? fmt::format("play{}.example.net", i + 1) : fmt::format(" Play{}.Example.NET ", i + 1);
    // Ports cycle over 28015, 28016 and 28017.
    input.port = static_cast<std::uint16_t>(28015 + i % 3);
    if (!spec.uniform && i % 4 != 3) input.color = fmt::format("#{:06x}", random.below(0x1000000));
    auto saved = must(profiles::save_profile(*profiles, input), "saved server");
    GeneratedServer server;
    server.id = saved.id;
    server.name = saved.name;
    server.key = profiles::server_key(saved);
    server.pattern = pattern_of(i, spec.uniform);
    // Servers 9, 18 and so on are switched off, but the loop below still writes their samples.
    server.recording = spec.uniform || i % 9 != 8;
    if (!server.recording) must(extra::set_recorded(*extra, saved.id, false), "recording switch");
    // Every third server gets a last connect, 100 s earlier for each step of i.
    if (!spec.uniform && i % 3 == 0)
      must(profiles::mark_profile_used(*profiles, saved.id, spec.now - i * 100), "last connect");
    db.servers.push_back(std::move(server));
  }

  auto connection = must(db::open_store_connection(db.file), "connection");
  // Nothing else has the file open, and a crash leaves a file nobody wants: no syncs.
  connection.exec("PRAGMA synchronous = OFF");
  // A negative size is in KiB, here 256 MiB of page cache.
  connection.exec("PRAGMA cache_size = -262144");

  // The samples, minute by minute over every server, as the recorder interleaves them.
  const std::int64_t start = spec.now - spec.days * day;
  for (auto& server : db.servers) {
    Writer w;
    w.out = &server;
    // First sample 0–59 s after `start`; 50 to 300 slots in steps of 50; a phase of 0 to 6.27
    // radians, about one full turn.
    w.next = start + random.below(60);
    w.slots = std::int64_t{50} * (1 + random.below(6));
    w.phase = static_cast<double>(random.below(628)) / 100.0;
    w.restart = random.below(day - 300);
    writers.push_back(w);
  }
  SQLite::Statement insert(
      connection,
      "INSERT INTO stats_samples (server, ts, players, max_players, queued, fps, entities, memory)\n"
      "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  // Opened only when a sample is actually written, so a run with no online samples opens none.
  std::optional<SQLite::Transaction> transaction;
  int pending = 0;
  // Every writer emits the samples due within each minute before the loop moves on, so rows from
  // all servers go in interleaved and in time order.
  for (std::int64_t minute = start; minute <= spec.now; minute += 60) {
    for (auto& w : writers) {
      while (w.next < minute + 60 && w.next <= spec.now) {
        const std::int64_t ts = w.next;
        // The recorder's 15-second grid now and then puts 75 s between two samples.
        w.next += random.below(40) == 0 ? 75 : 60;
        if (!online(w, ts, spec.now)) continue;
        if (!transaction) transaction.emplace(connection);
        const std::int64_t players = players_at(w, ts, random);
        insert.reset();
        insert.bind(1, w.out->key);
        insert.bind(2, ts);
        insert.bind(3, players);
        insert.bind(4, w.slots);
        // Queued only above 95% full: with 100 slots, 96 or more players get 0–11 queued.
        insert.bind(5, players * 20 > w.slots * 19 ? random.below(12) : std::int64_t{0});
        insert.bind(6, 30.0 + static_cast<double>(random.below(310)) / 10.0);
        insert.bind(7, 120000 + players * 900 + random.below(5000));
        insert.bind(8, 5200 + players * 12 + random.below(300));
        insert.exec();
        // Each writer's times only increase, so its first written sample is its earliest.
        if (!w.out->first_sample) w.out->first_sample = ts;
        ++w.out->samples;
        ++db.samples;
        if (++pending == rows_per_transaction) {
          transaction->commit();
          transaction.reset();
          pending = 0;
        }
      }
    }
  }
  // Commits the final batch of fewer than 50,000 rows.
  if (transaction) transaction->commit();

  // Known players, seen now and then over the weeks.
  SQLite::Transaction players_transaction(connection);
  SQLite::Statement player(
      connection,
      "INSERT INTO players (server, steam_id, name, first_seen, last_seen, last_address,\n"
      "    total_seconds, session_seconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)");
  for (std::size_t s = 0; s < db.servers.size(); ++s) {
    const auto& server = db.servers[s];
    for (int p = 0; p < spec.known_players; ++p) {
      // `last` falls between `first` and `now`; the max keeps below's argument at least 1.
      const std::int64_t first = start + random.below(spec.days * day);
      const std::int64_t last = first + random.below(std::max<std::int64_t>(spec.now - first, 1));
      player.reset();
      player.bind(1, server.key);
      // A fixed prefix and a ten-digit number unique per server and player while p < 100000; s =
      // 2, p = 7 gives "76561190000200007".
      player.bind(2, fmt::format("7656119{:010}", s * 100000 + static_cast<std::size_t>(p)));
      player.bind(3, fmt::format("Player {}-{}", s + 1, p + 1));
      player.bind(4, first);
      player.bind(5, last);
      player.bind(6, fmt::format("203.0.113.{}", random.below(254) + 1));
      // Capped at the span between first and last seen, otherwise up to 199 hours.
      player.bind(7, std::min<std::int64_t>(last - first, random.below(200) * 3600));
      player.exec();
    }
  }
  players_transaction.commit();
  return db;
}

}  // namespace brimvale::test
