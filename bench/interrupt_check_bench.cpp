// What the program's-end check costs a long read: every store connection asks, every
// db::interrupt_check_steps steps of a statement, whether store work was stopped. Reads a month
// of samples of every server, as the history of all servers does, on two connections to the same
// generated file: one as the program opens it (with the check) and one with the check taken off,
// alternating sides in every round. Reports each side's time and the ratio with/without per
// round (min/median/max).
//
//   interrupt_check_bench [--servers N] [--days D] [--rounds R]
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "platform/secret.hpp"
#include "spread.hpp"
#include "support/history_db.hpp"
#include "temp_folder.hpp"

namespace {

using namespace brimvale;
using bench_support::ms;
using Clock = std::chrono::steady_clock;

// One pass over every key's samples of the last 30 days; returns the rows read (kept, so the
// work cannot be dropped).
std::int64_t read_month(SQLite::Database& db, const std::vector<std::string>& keys, std::int64_t now) {
  SQLite::Statement query(db,
                          "SELECT ts, players, max_players FROM stats_samples INDEXED BY stats_samples_history\n"
                          "    WHERE server = ?1 AND ts >= ?2 AND ts <= ?3");
  std::int64_t rows = 0;
  for (const auto& key : keys) {
    query.reset();
    query.bind(1, key);
    query.bind(2, now - 30 * 86400);
    query.bind(3, now);
    while (query.executeStep()) rows += query.getColumn(1).getInt64() >= 0 ? 1 : 0;
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  test::HistoryDbSpec spec;
  spec.servers = 100;
  spec.days = 31;
  spec.uniform = true;
  spec.known_players = 1;
  int rounds = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--servers") spec.servers = std::atoi(argv[i + 1]);
    else if (arg == "--days") spec.days = std::atoi(argv[i + 1]);
    else if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  bench_support::TempFolder folder("brimvale_interrupt_bench");
  const auto made = test::make_history_db(folder.path(), spec, platform::SecretProtector::create(folder.path() / "keys"));
  std::vector<std::string> keys;
  for (const auto& server : made.servers) keys.push_back(server.key);

  auto checked = db::open_store_connection(made.file).value();
  auto unchecked = db::open_store_connection(made.file).value();
  sqlite3_progress_handler(unchecked.getHandle(), 0, nullptr, nullptr);
  std::printf("%lld samples of %d servers over %d days; %d rounds, sides alternating\n",
              static_cast<long long>(made.samples), spec.servers, spec.days, rounds);

  // Warm both: the file's pages in the cache, each connection's schema read.
  const std::int64_t want = read_month(checked, keys, spec.now);
  if (read_month(unchecked, keys, spec.now) != want) return 1;

  std::vector<double> with, without, ratio;
  for (int round = 0; round < rounds; ++round) {
    double times[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const bool check_first = round % 2 == 0;
      const bool check = (side == 0) == check_first;
      const auto started = Clock::now();
      const std::int64_t rows = read_month(check ? checked : unchecked, keys, spec.now);
      times[check ? 0 : 1] = ms(Clock::now() - started);
      if (rows != want) return 1;
    }
    with.push_back(times[0]);
    without.push_back(times[1]);
    ratio.push_back(times[0] / times[1]);
    std::printf("round %d: with the check %.1f ms, without %.1f ms, ratio %.3f\n", round + 1, times[0], times[1],
                times[0] / times[1]);
  }
  const auto w = bench_support::spread_of(with);
  const auto wo = bench_support::spread_of(without);
  const auto r = bench_support::spread_of(ratio);
  std::printf("%lld rows a read\n", static_cast<long long>(want));
  std::printf("with the check (ms):    min %.1f  median %.1f  max %.1f\n", w.min, w.median, w.max);
  std::printf("without the check (ms): min %.1f  median %.1f  max %.1f\n", wo.min, wo.median, wo.max);
  std::printf("ratio with/without:     min %.3f  median %.3f  max %.3f\n", r.min, r.median, r.max);
  return 0;
}
