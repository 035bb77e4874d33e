// Cost of the player-count history on a generated month of samples, through the page's edge (JSON
// text included): history_all over every saved server for "30d" and "7d", stats_history "30d" for
// one server. With --prune, then the daily prune of the oldest day: its longest write
// transaction, a command round trip on a connected link meanwhile against its idle p99, and
// player-history and profile saves running beside it.
//
//   history_bench [--servers N] [--days D] [--data DIR] [--rounds R] [--prune [--chunk ROWS] [--pause MS]]
//
// --data reuses DIR/fenmark.db when it exists (made by an earlier run or by
// `make_history_db DIR --uniform --servers N --days D`), else writes it there; without --data a
// temporary folder is used and removed. The file stays in the page cache after it is written or
// read once: the figures are warm-cache figures.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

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
  auto to_ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000;
  };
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
  app->profiles =
      unwrap(profiles::open_servers_store(file, platform::SecretProtector::create(data / "keys")));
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
  if (auto first = invoke(app, cmd, json{{"range", range}}, server); !first)
    throw std::runtime_error(first.error());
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
      target_ms ? fmt::format("target <= {:.0f} ms: {}", *target_ms, f.max <= *target_ms ? "met" : "NOT met")
                : "no target";
  std::printf("%-34s min %8.1f  median %8.1f  max %8.1f ms  (%s)\n", label, f.min, f.median, f.max,
              verdict.c_str());
  std::printf("%-34s CPU time min %6.1f  median %6.1f  max %6.1f ms; %zu bytes of JSON, %d rounds\n", "",
              fc.min, fc.median, fc.max, bytes, rounds);
}

// How long each write transaction of a connection holds the write lock: from the end of its
// BEGIN (the lock taken) to the write-ahead-log hook, which SQLite calls once the commit is done
// and the lock released. The hook takes the place of the automatic checkpoint, so it runs that
// checkpoint itself, as the library's own hook does (passive, once the log holds 1,000 pages).
struct TransactionTimes {
  std::mutex mutex;
  std::optional<Clock::time_point> open;
  double open_cpu = 0;
  std::vector<double> durations;
  std::vector<double> cpu;  // the committing thread's CPU time over the same span
};

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

int trace(unsigned type, void* context, void* p, void*) {
  auto* times = static_cast<TransactionTimes*>(context);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  if (type != SQLITE_TRACE_PROFILE || !sql || !std::string_view(sql).starts_with("BEGIN")) return 0;
  std::lock_guard lock(times->mutex);
  times->open = Clock::now();
  times->open_cpu = thread_cpu_ms();
  return 0;
}

int on_commit(void* context, sqlite3* db, const char* name, int pages) {
  auto* times = static_cast<TransactionTimes*>(context);
  {
    std::lock_guard lock(times->mutex);
    if (times->open) {
      times->durations.push_back(ms(Clock::now() - *times->open));
      times->cpu.push_back(thread_cpu_ms() - times->open_cpu);
    }
    times->open.reset();
  }
  if (pages >= 1000) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

std::int64_t count_rows(const std::filesystem::path& file, const std::string& where) {
  auto db = SQLite::Database(file, SQLite::OPEN_READONLY);
  return db.execAndGet("SELECT COUNT(*) FROM stats_samples " + where).getInt64();
}

// One prune of the oldest day present, with command round trips on a connected link throughout,
// and beside it player-history saves every 50 ms and, when `profile_saves`, profile saves every
// 100 ms (each of those holds the servers store's lock while it waits for the file, and the round
// trip reads the saved server under that lock).
void prune_day(const std::shared_ptr<ServerApp>& app, const std::filesystem::path& file,
               const stats::PruneOptions& options, std::int64_t id, std::uint16_t port, double idle_p99,
               bool profile_saves) {
  // The day after the oldest sample's day goes, as it does each day.
  const std::int64_t oldest = SQLite::Database(file, SQLite::OPEN_READONLY)
                                  .execAndGet("SELECT MIN(ts) FROM stats_samples")
                                  .getInt64();
  const std::int64_t prune_at = oldest + stats::retention_seconds + 86400;
  const std::int64_t cutoff = prune_at - stats::retention_seconds;
  const auto rows_before = count_rows(file, "");
  const auto old_rows = count_rows(file, fmt::format("WHERE ts < {}", cutoff));

  TransactionTimes transactions;
  app->stats->connection.with([&](SQLite::Database& db) {
    sqlite3_trace_v2(db.getHandle(), SQLITE_TRACE_PROFILE, trace, &transactions);
    sqlite3_wal_hook(db.getHandle(), on_commit, &transactions);
  });

  std::atomic<bool> done = false;
  Clock::duration prune_time{};
  std::string prune_error;
  std::thread prune([&] {
    const auto t = Clock::now();
    // prune_stats with the given chunks: the prune time first, then the deletion.
    app->stats->set_last_prune(prune_at);
    auto pruned = stats::delete_samples_before(*app->stats, cutoff, options);
    prune_time = Clock::now() - t;
    if (!pruned) prune_error = pruned.error();
    done = true;
  });

  std::atomic<int> player_ok = 0, player_failed = 0, profile_ok = 0, profile_failed = 0;
  std::mutex failure_mutex;
  std::string last_failure;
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
      auto saved =
          players::save_player_history(*app->players, "busy.example.net:28015", online, prune_at + round);
      (saved ? player_ok : player_failed)++;
      if (!saved) {
        std::lock_guard lock(failure_mutex);
        last_failure = saved.error();
      }
      if (profile_saves && round % 2 == 0) {
        auto profile = profiles::save_profile(
            *app->profiles, {id, fmt::format("Console {}", round), "127.0.0.1", port, std::nullopt, {}});
        (profile ? profile_ok : profile_failed)++;
        if (!profile) {
          std::lock_guard lock(failure_mutex);
          last_failure = profile.error();
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  });

  std::vector<double> busy;
  while (!done) {
    const auto t = Clock::now();
    auto r = platform::default_runtime().block_on(
        api::api_dispatch(app, "rcon_command", json{{"command", "status"}}, id, actor));
    if (!r) throw std::runtime_error(r.error());
    busy.push_back(ms(Clock::now() - t));
  }
  prune.join();
  savers.join();
  app->stats->connection.with([&](SQLite::Database& db) {
    sqlite3_trace_v2(db.getHandle(), 0, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(db.getHandle(), 1000);
  });
  if (!prune_error.empty()) throw std::runtime_error("prune: " + prune_error);

  const auto rows_after = count_rows(file, "");
  const auto tx = figures(transactions.durations);
  const auto tx_cpu = figures(transactions.cpu);
  const auto b = figures(busy);
  std::printf(
      "prune of a day%s: %lld of %lld rows old, %lld deleted, in %.1f s; %zu write transactions "
      "(chunks of %lld rows, %lld ms apart)\n",
      profile_saves ? ", with profile saves beside it" : "", static_cast<long long>(old_rows),
      static_cast<long long>(rows_before), static_cast<long long>(rows_before - rows_after),
      ms(prune_time) / 1000, transactions.durations.size(), static_cast<long long>(options.chunk_rows),
      static_cast<long long>(options.pause.count()));
  std::printf(
      "  write lock held       min %6.1f  median %6.1f  p99 %6.1f  max %6.1f ms  (target max <= 250 ms: "
      "%s)\n",
      tx.min, tx.median, tx.p99, tx.max, tx.max <= 250 ? "met" : "NOT met");
  std::printf("    its CPU time        min %6.1f  median %6.1f  p99 %6.1f  max %6.1f ms\n", tx_cpu.min,
              tx_cpu.median, tx_cpu.p99, tx_cpu.max);
  std::printf(
      "  round trip meanwhile  min %6.2f  median %6.2f  p99 %6.2f  max %6.2f ms  (%zu calls; target max <= "
      "idle p99 + 50 = %.2f ms: %s)\n",
      b.min, b.median, b.p99, b.max, busy.size(), idle_p99 + 50, b.max <= idle_p99 + 50 ? "met" : "NOT met");
  std::printf("  saves beside it: player history %d ok, %d failed; profile %d ok, %d failed%s%s\n",
              player_ok.load(), player_failed.load(), profile_ok.load(), profile_failed.load(),
              last_failure.empty() ? "" : "; last: ", last_failure.c_str());
}

void prune_experiment(const std::shared_ptr<ServerApp>& app, const std::filesystem::path& file,
                      const stats::PruneOptions& options) {
  auto fake = test::FakeRconServer::create({.password = "bench", .json_indent = -1});
  fake->on_command("status", test::FakeReply{.message = "hostname: Bench\nplayers : 50 (100 max)\n"});
  auto saved = profiles::save_profile(*app->profiles,
                                      {std::nullopt, "Console", "127.0.0.1", fake->port(), "bench", {}});
  if (!saved) throw std::runtime_error(saved.error());
  const std::int64_t id = saved->id;
  if (auto c = platform::default_runtime().block_on(
          api::api_dispatch(app, "profile_connect", json{{"id", id}}, {}, actor));
      !c)
    throw std::runtime_error(c.error());

  std::vector<double> idle;
  for (int i = 0; i < 5000; ++i) {
    const auto t = Clock::now();
    auto r = platform::default_runtime().block_on(
        api::api_dispatch(app, "rcon_command", json{{"command", "status"}}, id, actor));
    if (!r) throw std::runtime_error(r.error());
    idle.push_back(ms(Clock::now() - t));
  }
  const auto f = figures(idle);
  std::printf("round trip idle         min %6.2f  median %6.2f  p99 %6.2f  max %6.2f ms  (%zu calls)\n",
              f.min, f.median, f.p99, f.max, idle.size());
  prune_day(app, file, options, id, fake->port(), f.p99, false);
  prune_day(app, file, options, id, fake->port(), f.p99, true);
  links::remove_link(*app->links, id);
  (void)profiles::delete_profile(*app->profiles, id);
}

}  // namespace

int main(int argc, char** argv) {
  int servers = 50;
  int days = 36;
  int rounds = 7;
  bool prune = false;
  stats::PruneOptions prune_options;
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
    } else if (arg == "--chunk" && has_value) {
      prune_options.chunk_rows = std::atoll(argv[++i]);
    } else if (arg == "--pause" && has_value) {
      prune_options.pause = std::chrono::milliseconds(std::atoll(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: history_bench [--servers N] [--days D] [--data DIR] [--rounds R] [--prune "
                   "[--chunk ROWS] [--pause MS]]\n");
      return 2;
    }
  }
  try {
    std::optional<bench_support::TempFolder> temp;
    if (!data) data = temp.emplace("history_bench").path() / "data";
    const auto file = *data / db::database_file_name;
    if (std::filesystem::exists(file)) {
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
      std::printf("generated %lld samples of %d servers over %d days in %.1f s\n",
                  static_cast<long long>(made.samples), servers, days, ms(Clock::now() - t) / 1000);
    }
    std::printf("file: %.0f MiB\n", static_cast<double>(std::filesystem::file_size(file)) / (1 << 20));

    auto app = open_app(*data);
    auto list = profiles::list_profiles(*app->profiles);
    if (!list || list->empty()) throw std::runtime_error("no saved servers in the file");
    const auto sampled =
        std::find_if(list->begin(), list->end(), [](const auto& p) { return p.name.starts_with("Bench"); });
    const std::int64_t one = sampled != list->end() ? sampled->id : list->front().id;
    const auto n = list->size();
    measure(app, fmt::format("history_all 30d, {} servers", n).c_str(), "history_all", "30d", std::nullopt,
            rounds, n <= 50 ? 500.0 : 5000.0);
    measure(app, fmt::format("history_all 7d, {} servers", n).c_str(), "history_all", "7d", std::nullopt,
            rounds, n >= 500 ? std::optional<double>(2000) : std::nullopt);
    measure(app, "stats_history 30d, one server", "stats_history", "30d", one, rounds * 5, 20);

    // The store's share of history_all 30d: the same reads without the commands's JSON.
    {
      std::vector<std::string> keys;
      for (const auto& p : *list) keys.push_back(profiles::server_key(p));
      const auto range = stats::parse_history_range("30d").value();
      std::vector<double> wall, cpu;
      for (int i = 0; i < rounds; ++i) {
        const auto t = Clock::now();
        const double c = cpu_ms();
        auto loaded = stats::load_histories(*app->stats, keys, range, now_unix(), 4);
        if (!loaded) throw std::runtime_error(loaded.error());
        wall.push_back(ms(Clock::now() - t));
        cpu.push_back(cpu_ms() - c);
      }
      const auto w = figures(wall);
      const auto c = figures(cpu);
      std::printf("%-34s min %8.1f  median %8.1f  max %8.1f ms; CPU time median %.1f ms\n",
                  "  of which the reads (4 readers)", w.min, w.median, w.max, c.median);
    }
    if (prune) prune_experiment(app, file, prune_options);
    app.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
