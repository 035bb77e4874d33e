// Cost of the player-count history on a generated month of samples, through the page's edge (JSON
// text included): history_all over every saved server for "30d" and "7d", stats_history "30d" for
// one server. With --prune, then the daily prune of the oldest day: its longest write
// transaction, a command round trip on a connected link meanwhile against its idle p99, and
// player-history and profile saves running beside it.
//
//   history_bench [--servers N] [--days D] [--data DIR] [--rounds R] [--prune]
//
// --data reuses DIR/fenmark.db when it exists (made by an earlier run or by
// `make_history_db DIR --uniform --servers N --days D`), else writes it there; without --data a
// temporary folder is used and removed. The file stays in the page cache after it is written or
// read once: the figures are warm-cache figures.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "db/database.hpp"
#include "extra/extra.hpp"
#include "links/links.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "players/players.hpp"
#include "profiles/profiles.hpp"
#include "stats/stats.hpp"
#include "support/fake_rcon.hpp"
#include "support/history_db.hpp"
#include "temp_folder.hpp"

namespace {

using namespace brimvale;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* actor = "bench";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the whole process (every thread) so far, in milliseconds: on a machine shared with
// other work the wall time of a call says as much about the neighbours as about the call.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto to_ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; };
  return to_ms(usage.ru_utime) + to_ms(usage.ru_stime);
}

struct Figures {
  double min = 0, median = 0, p99 = 0, max = 0;
};

Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  Figures f;
  if (values.empty()) return f;
  f.min = values.front();
  f.median = values[values.size() / 2];
  f.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  f.max = values.back();
  return f;
}

// ServerApp with just the stores these commands use. Built by hand rather than by the set-up,
// whose start-up prune would already cut the oldest day the prune measurement needs.
std::shared_ptr<ServerApp> open_app(const std::filesystem::path& data) {
  const auto file = data / db::database_file_name;
  auto app = std::make_shared<ServerApp>();
  auto unwrap = [](auto result) {
    if (!result) throw std::runtime_error(result.error());
    return std::move(*result);
  };
  app->profiles = unwrap(profiles::open_servers_store(file, platform::SecretProtector::create(data / "keys")));
  app->stats = unwrap(stats::open_stats_store(file));
  app->players = unwrap(players::open_players_store(file));
  app->extra = unwrap(extra::open_extra_store(file));
  app->links = std::make_shared<links::LinkHub>();
  app->started_at = now_unix();
  app->host_name = "bench";
  return app;
}

Result<std::string> invoke(const std::shared_ptr<ServerApp>& app, std::string cmd, json args,
                           std::optional<std::int64_t> server = std::nullopt) {
  return platform::default_runtime().block_on(api::api_invoke(app, std::move(cmd), std::move(args), server));
}

void measure(const std::shared_ptr<ServerApp>& app, const char* label, const char* cmd, const char* range,
             std::optional<std::int64_t> server, int rounds, std::optional<double> target_ms) {
  std::vector<double> times;
  std::vector<double> cpu;
  std::size_t bytes = 0;
  // One call first, not counted: the first read of each page from the page cache.
  if (auto first = invoke(app, cmd, json{{"range", range}}, server); !first) throw std::runtime_error(first.error());
  for (int i = 0; i < rounds; ++i) {
    const auto t = Clock::now();
    const double c = cpu_ms();
    auto got = invoke(app, cmd, json{{"range", range}}, server);
    times.push_back(ms(Clock::now() - t));
    cpu.push_back(cpu_ms() - c);
    if (!got) throw std::runtime_error(got.error());
    bytes = got->size();
  }
  const auto f = figures(times);
  const auto fc = figures(cpu);
  const std::string verdict =
      target_ms ? fmt::format("target <= {:.0f} ms: {}", *target_ms, f.max <= *target_ms ? "met" : "NOT met") : "no target";
  std::printf("%-34s min %8.1f  median %8.1f  max %8.1f ms  (%s)\n", label, f.min, f.median, f.max,
              verdict.c_str());
  std::printf("%-34s CPU time min %6.1f  median %6.1f  max %6.1f ms; %zu bytes of JSON, %d rounds\n", "", fc.min,
              fc.median, fc.max, bytes, rounds);
}

// Start and end of every write transaction on a connection, from SQLite's statement trace.
struct TransactionTimes {
  std::mutex mutex;
  std::optional<Clock::time_point> open;
  std::vector<double> durations;
};

int trace(unsigned type, void* context, void* p, void*) {
  auto* times = static_cast<TransactionTimes*>(context);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  if (!sql) return 0;
  const std::string_view text(sql);
  std::lock_guard lock(times->mutex);
  if (type == SQLITE_TRACE_STMT && text.starts_with("BEGIN")) times->open = Clock::now();
  if (type == SQLITE_TRACE_PROFILE && (text.starts_with("COMMIT") || text.starts_with("ROLLBACK")) && times->open) {
    times->durations.push_back(ms(Clock::now() - *times->open));
    times->open.reset();
  }
  return 0;
}

void prune_experiment(const std::shared_ptr<ServerApp>& app, std::int64_t generated_now, const std::filesystem::path& file) {
  auto fake = test::FakeRconServer::create({.password = "bench", .json_indent = -1});
  fake->on_command("status", test::FakeReply{.message = "hostname: Bench\nplayers : 50 (100 max)\n"});
  auto saved = profiles::save_profile(*app->profiles, {std::nullopt, "Console", "127.0.0.1", fake->port(), "bench"});
  if (!saved) throw std::runtime_error(saved.error());
  const std::int64_t id = saved->id;
  if (auto c = platform::default_runtime().block_on(api::api_dispatch(app, "profile_connect", json{{"id", id}}, {}, actor)); !c)
    throw std::runtime_error(c.error());

  auto round_trip = [&] {
    const auto t = Clock::now();
    auto r = platform::default_runtime().block_on(api::api_dispatch(app, "rcon_command", json{{"command", "status"}}, id, actor));
    if (!r) throw std::runtime_error(r.error());
    return ms(Clock::now() - t);
  };
  std::vector<double> idle;
  for (int i = 0; i < 2000; ++i) idle.push_back(round_trip());
  const auto idle_f = figures(idle);

  auto count_rows = [&](const char* where) {
    auto db = SQLite::Database(file, SQLite::OPEN_READONLY);
    return db.execAndGet(fmt::format("SELECT COUNT(*) FROM stats_samples {}", where)).getInt64();
  };
  const std::int64_t cutoff = generated_now - stats::retention_seconds;
  const auto rows_before = count_rows("");
  const auto old_rows = count_rows(fmt::format("WHERE ts < {}", cutoff).c_str());

  TransactionTimes transactions;
  app->stats->connection.with([&](SQLite::Database& db) {
    sqlite3_trace_v2(db.getHandle(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, trace, &transactions);
  });

  std::atomic<bool> done = false;
  Clock::duration prune_time{};
  std::string prune_error;
  std::thread prune([&] {
    const auto t = Clock::now();
    auto pruned = stats::prune_stats(*app->stats, generated_now);
    prune_time = Clock::now() - t;
    if (!pruned) prune_error = pruned.error();
    done = true;
  });

  // Beside it: player-history saves of a busy server every 50 ms, profile saves every 100 ms.
  std::atomic<int> player_ok = 0, player_failed = 0, profile_ok = 0, profile_failed = 0;
  std::string last_failure;
  std::mutex failure_mutex;
  std::thread savers([&] {
    std::vector<players::OnlinePlayer> online;
    for (int i = 0; i < 100; ++i) {
      players::OnlinePlayer p;
      p.steam_id = fmt::format("7656119900{:07}", i);
      p.name = fmt::format("Online {}", i);
      p.address = "203.0.113.7";
      p.connected_seconds = 600 + i;
      online.push_back(p);
    }
    for (int round = 0; !done; ++round) {
      auto saved_players = players::save_player_history(*app->players, "busy.example.net:28015", online, generated_now + round);
      (saved_players ? player_ok : player_failed)++;
      if (!saved_players) {
        std::lock_guard lock(failure_mutex);
        last_failure = saved_players.error();
      }
      if (round % 2 == 0) {
        auto saved_profile = profiles::save_profile(
            *app->profiles, {id, fmt::format("Console {}", round), "127.0.0.1", fake->port(), std::nullopt});
        (saved_profile ? profile_ok : profile_failed)++;
        if (!saved_profile) {
          std::lock_guard lock(failure_mutex);
          last_failure = saved_profile.error();
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  });

  std::vector<double> busy;
  while (!done) busy.push_back(round_trip());
  prune.join();
  savers.join();
  app->stats->connection.with([&](SQLite::Database& db) { sqlite3_trace_v2(db.getHandle(), 0, nullptr, nullptr); });
  if (!prune_error.empty()) throw std::runtime_error("prune: " + prune_error);

  const auto rows_after = count_rows("");
  const auto tx = figures(transactions.durations);
  const auto busy_f = figures(busy);
  std::printf("prune of the oldest day: %lld of %lld rows (%lld deleted) in %.1f s, %zu write transactions\n",
              static_cast<long long>(old_rows), static_cast<long long>(rows_before),
              static_cast<long long>(rows_before - rows_after), ms(prune_time) / 1000, transactions.durations.size());
  std::printf("  write transaction     min %6.1f  median %6.1f  max %6.1f ms  (target max <= 250 ms: %s)\n", tx.min,
              tx.median, tx.max, tx.max <= 250 ? "met" : "NOT met");
  std::printf("  round trip idle       min %6.2f  median %6.2f  p99 %6.2f  max %6.2f ms  (%zu calls)\n", idle_f.min,
              idle_f.median, idle_f.p99, idle_f.max, idle.size());
  std::printf("  round trip in prune   min %6.2f  median %6.2f  p99 %6.2f  max %6.2f ms  (%zu calls; target max <= idle "
              "p99 + 50 = %.2f ms: %s)\n",
              busy_f.min, busy_f.median, busy_f.p99, busy_f.max, busy.size(), idle_f.p99 + 50,
              busy_f.max <= idle_f.p99 + 50 ? "met" : "NOT met");
  std::printf("  saves beside it: player history %d ok, %d failed; profile %d ok, %d failed%s%s\n", player_ok.load(),
              player_failed.load(), profile_ok.load(), profile_failed.load(), last_failure.empty() ? "" : "; last: ",
              last_failure.c_str());
  links::remove_link(*app->links, id);
}

}  // namespace

int main(int argc, char** argv) {
  int servers = 50;
  int days = 36;
  int rounds = 7;
  bool prune = false;
  std::optional<std::filesystem::path> data;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--servers" && has_value) {
      servers = std::atoi(argv[++i]);
    } else if (arg == "--days" && has_value) {
      days = std::atoi(argv[++i]);
    } else if (arg == "--rounds" && has_value) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--data" && has_value) {
      data = argv[++i];
    } else if (arg == "--prune") {
      prune = true;
    } else {
      std::fprintf(stderr, "usage: history_bench [--servers N] [--days D] [--data DIR] [--rounds R] [--prune]\n");
      return 2;
    }
  }
  try {
    std::optional<bench_support::TempFolder> temp;
    if (!data) data = temp.emplace("history_bench").path() / "data";
    const auto file = *data / db::database_file_name;
    std::int64_t generated_now = 0;
    if (std::filesystem::exists(file)) {
      auto db = SQLite::Database(file, SQLite::OPEN_READONLY);
      generated_now = db.execAndGet("SELECT MAX(ts) FROM stats_samples").getInt64();
      std::printf("reusing %s\n", file.c_str());
    } else {
      test::HistoryDbSpec spec;
      spec.servers = servers;
      spec.days = days;
      spec.uniform = true;
      spec.now = now_unix();
      spec.known_players = 200;
      const auto t = Clock::now();
      const auto made = test::make_history_db(*data, spec, platform::SecretProtector::create(*data / "keys"));
      generated_now = spec.now;
      std::printf("generated %lld samples of %d servers over %d days in %.1f s\n",
                  static_cast<long long>(made.samples), servers, days, ms(Clock::now() - t) / 1000);
    }
    std::printf("file: %.0f MiB\n", static_cast<double>(std::filesystem::file_size(file)) / (1 << 20));

    auto app = open_app(*data);
    auto list = profiles::list_profiles(*app->profiles);
    if (!list || list->empty()) throw std::runtime_error("no saved servers in the file");
    const std::int64_t one = list->front().id;
    const auto n = list->size();
    measure(app, fmt::format("history_all 30d, {} servers", n).c_str(), "history_all", "30d", std::nullopt, rounds,
            n <= 50 ? 500.0 : 5000.0);
    measure(app, fmt::format("history_all 7d, {} servers", n).c_str(), "history_all", "7d", std::nullopt, rounds,
            n >= 500 ? std::optional<double>(2000) : std::nullopt);
    measure(app, "stats_history 30d, one server", "stats_history", "30d", one, rounds * 5, 20);
    if (prune) prune_experiment(app, generated_now, file);
    app.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
