// The recorder at scale: hundreds of recorded fake game servers, a tenth of them never answering,
// with the real 15-second tick. Reports how far each tick fell behind its grid point, the database
// work of each tick (the time SQLite spent in every statement on the stores' connections, from
// its own statement trace), the samples stored, and the most files this process had open, under
// the default limit of 1,024.
//
//   recorder_bench [--servers N] [--ticks T] [--players K]
//
// The fake servers run in a child process forked before anything else starts, so their own
// sockets are not counted against this process's limit.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "base/server_app.hpp"
#include "extra/extra.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "players/players.hpp"
#include "profiles/profiles.hpp"
#include "recorder/recorder.hpp"
#include "stats/stats.hpp"
#include "support/fake_rcon.hpp"
#include "support/fake_rcon_players.hpp"
#include "temp_folder.hpp"

namespace {

using namespace brimvale;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fake servers and the saved profiles both use this, so every answering server accepts the
// recorder's login.
constexpr const char* password = "bench";

// Converts to fractional milliseconds, e.g. 1500 µs gives 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The child: `count` fake servers, every tenth one silent after the TCP accept; their ports go
// to `out`, one a line; it ends when `control` reaches its end.
[[noreturn]] void run_fakes(int count, int players, int out, int control) {
  // Raises the child's soft limit on open files to its hard limit, so all the fakes' sockets fit
  // in the child.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // The serverinfo reply of every answering fake; its Players value follows --players.
  const std::string info = R"({"Hostname": "Bench", "MaxPlayers": 200, "Players": )" +
                           std::to_string(players) +
                           R"(, "Queued": 0, "EntityCount": 180000, "Framerate": 60.0, "Memory": 6000})";
  const std::string list = test::fake_player_list(players);
  std::vector<std::unique_ptr<test::FakeRconServer>> fakes;
  std::string ports;
  for (int i = 0; i < count; ++i) {
    auto fake = test::FakeRconServer::create({.password = password, .json_indent = -1});
    // Indices 9, 19, 29 and so on stay silent, so 500 servers give 50 silent ones, as servers / 10
    // in the banner counts.
    if (i % 10 == 9) {
      fake->set_handshake(test::HandshakeMode::silent);
    } else {
      fake->on_command("serverinfo", test::FakeReply{.message = info});
      fake->on_command("playerlist", test::FakeReply{.message = list});
    }
    // All ports are gathered first and sent in one write. A short write makes the child exit with
    // 1, and the parent then sees too few ports.
    ports += std::to_string(fake->port()) + "\n";
    fakes.push_back(std::move(fake));
  }
  if (::write(out, ports.data(), ports.size()) != static_cast<ssize_t>(ports.size())) _exit(1);
  ::close(out);
  // Closing out gives the parent end of file on the port list. This loop then keeps the fakes
  // alive until the parent closes its end of the control pipe.
  char byte = 0;
  while (::read(control, &byte, 1) > 0) {
  }
  _exit(0);
}

// Statement times from SQLite's trace on the stores' connections.
struct Statement {
  Clock::time_point end;
  double ms = 0;
  std::string kind;  // the statement's first words
};

struct Trace {
  std::mutex mutex;
  std::vector<Statement> statements;
};

// SQLite calls this on whatever thread finished the statement, hence the lock. For a profile
// event, p is the statement and x points to its run time in nanoseconds, divided here into
// milliseconds.
int on_profile(unsigned, void* context, void* p, void* x) {
  auto* trace = static_cast<Trace*>(context);
  const double elapsed = static_cast<double>(*static_cast<sqlite3_int64*>(x)) / 1e6;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  // The statement's first 40 characters, with newlines turned into spaces, become the key by which
  // statements are grouped later.
  std::string kind = sql ? std::string(sql).substr(0, 40) : "";
  std::replace(kind.begin(), kind.end(), '\n', ' ');
  std::lock_guard lock(trace->mutex);
  // The end time is when the callback runs, which is when the statement finished.
  trace->statements.push_back(Statement{Clock::now(), elapsed, std::move(kind)});
  return 0;
}

// Installs the hook through with(), so it runs under the connection's own lock. The trace must
// outlive the hook.
void watch(db::LockedConnection& connection, Trace* trace) {
  connection.with([&](SQLite::Database& db) {
    sqlite3_trace_v2(db.getHandle(), SQLITE_TRACE_PROFILE, on_profile, trace);
  });
}

void unwatch(db::LockedConnection& connection) {
  // A mask of 0 with no callback removes the hook. This must happen before the Trace it points to
  // goes out of scope.
  connection.with([&](SQLite::Database& db) { sqlite3_trace_v2(db.getHandle(), 0, nullptr, nullptr); });
}

struct OpenFiles {
  int files = 0;
  int sockets = 0;
};

// Reads /proc/self/fd, so it works on Linux only, and the count includes the directory iterator's
// own descriptor. A descriptor closed while being read fails read_symlink and is counted only as a
// file.
OpenFiles open_files() {
  OpenFiles out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++out.files;
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) ++out.sockets;
  }
  return out;
}

// Takes a copy, so the caller's order is kept. Element size / 2 then gives the median.
std::vector<double> sorted(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults are 500 servers, 13 ticks and 50 players. A non-numeric value reads as 0 through
  // atoi.
  int servers = 500;
  int ticks = 13;
  int players = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--servers" && has_value) {
      servers = std::atoi(argv[++i]);
    } else if (arg == "--ticks" && has_value) {
      ticks = std::atoi(argv[++i]);
    } else if (arg == "--players" && has_value) {
      players = std::atoi(argv[++i]);
    } else {
      // Any unknown argument, or a flag with no value after it, ends the run with the usage line
      // and exit code 2.
      std::fprintf(stderr, "usage: recorder_bench [--servers N] [--ticks T] [--players K]\n");
      return 2;
    }
  }

  int ports_pipe[2];
  int control_pipe[2];
  // Both pipes exist before the fork, so the parent and the child share them.
  if (::pipe(ports_pipe) != 0 || ::pipe(control_pipe) != 0) return 1;
  const pid_t child = ::fork();
  // Each side closes the ends it does not use. Otherwise the parent's read of ports would never
  // see end of file, nor would the child's read of control.
  if (child == 0) {
    ::close(ports_pipe[0]);
    ::close(control_pipe[1]);
    run_fakes(servers, players, ports_pipe[1], control_pipe[0]);
  }
  ::close(ports_pipe[1]);
  ::close(control_pipe[0]);
  std::string text;
  char buffer[4096];
  // Reads until the child closes its write end, then splits the text into one port per line.
  for (ssize_t n; (n = ::read(ports_pipe[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(ports_pipe[0]);
  std::vector<std::uint16_t> ports;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    ports.push_back(static_cast<std::uint16_t>(std::stoi(text.substr(at, end - at))));
  }
  // Fewer ports than servers means the child failed before or while writing them.
  if (static_cast<int>(ports.size()) != servers) {
    std::fprintf(stderr, "recorder_bench: the fake servers did not start\n");
    return 1;
  }

  // The default limit of a desktop session.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Lowered only after the fork, so the child's raised limit is not affected. The result is 1024,
  // or the hard limit if that is lower.
  limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);

  int status = 0;
  {
    bench_support::TempFolder folder("recorder_bench");
    if (auto err = log::install_file_log(folder.path() / "logs")) {
      std::fprintf(stderr, "recorder_bench: %s\n", err->c_str());
      return 1;
    }
    auto built = build_server_app(SetupOptions{
        folder.path() / "data", platform::SecretProtector::create(folder.path() / "keys"), {}, {}});
    if (!built) {
      std::fprintf(stderr, "recorder_bench: %s\n", built.error().c_str());
      return 1;
    }
    std::shared_ptr<ServerApp> app = std::move(*built);
    for (int i = 0; i < servers; ++i) {
      auto saved = profiles::save_profile(
          *app->profiles,
          {std::nullopt, fmt::format("Bench {:03}", i + 1), "127.0.0.1", ports[i], password, {}});
      if (!saved) {
        std::fprintf(stderr, "recorder_bench: %s\n", saved.error().c_str());
        return 1;
      }
    }

    Trace trace;
    watch(app->profiles->connection, &trace);
    watch(app->extra->connection, &trace);
    watch(app->stats->connection, &trace);
    watch(app->players->connection, &trace);

    std::mutex tick_mutex;
    std::vector<Clock::time_point> tick_times;
    std::atomic<bool> stop = false;
    OpenFiles most;
    // Samples every 100 ms, so a peak that rises and falls between two samples is missed.
    std::thread watcher([&] {
      while (!stop) {
        const auto now = open_files();
        most.files = std::max(most.files, now.files);
        most.sockets = std::max(most.sockets, now.sockets);
        std::this_thread::sleep_for(100ms);
      }
    });

    recorder::RecorderOptions options;
    // Runs on the runtime's threads while the main thread polls below, hence the mutex.
    options.after_tick = [&] {
      std::lock_guard lock(tick_mutex);
      tick_times.push_back(Clock::now());
    };
    std::printf("%d recorded fake servers (%d never answering), %d online players each; %d ticks of %lld s\n",
                servers, servers / 10, players, ticks, static_cast<long long>(options.tick.count() / 1000));
    const Clock::time_point start = Clock::now();
    auto loop = platform::default_runtime().spawn(recorder::recorder_loop(app, options));
    // Checks every 200 ms until the recorder has reported the requested number of ticks.
    while (true) {
      std::this_thread::sleep_for(200ms);
      std::lock_guard lock(tick_mutex);
      if (static_cast<int>(tick_times.size()) >= ticks) break;
    }
    // Let the last tick's runs finish before counting.
    std::this_thread::sleep_for(10s);
    // The order matters: the loop stops first, then the watcher, and the trace hooks are removed
    // last, before trace is read without its lock.
    loop.abort();
    stop = true;
    watcher.join();
    for (auto* connection : {&app->profiles->connection, &app->extra->connection, &app->stats->connection,
                             &app->players->connection}) {
      unwatch(*connection);
    }

    // Lateness of each tick against its grid point (measured when the tick had started its runs).
    std::vector<double> late;
    std::vector<double> db_work;
    std::vector<double> db_span;
    for (std::size_t k = 0; k < tick_times.size(); ++k) {
      // Tick k's grid point is start + k × tick. With a 15 s tick, tick 2 stamped at start + 30.4
      // s is 400 ms late.
      late.push_back(ms(tick_times[k] - (start + k * options.tick)));
      const Clock::time_point from = start + k * options.tick;
      const Clock::time_point to = from + options.tick;
      double sum = 0;
      std::optional<Clock::time_point> last;
      for (const auto& statement : trace.statements) {
        // A statement belongs to the tick whose window [grid point, next grid point) holds its end
        // time.
        if (statement.end < from || statement.end >= to) continue;
        sum += statement.ms;
        last = std::max(last.value_or(statement.end), statement.end);
      }
      db_work.push_back(sum);
      // The span runs from the grid point to the end of the window's last statement, and is 0 when
      // the window had none.
      db_span.push_back(last ? ms(*last - from) : 0);
    }
    const auto late_s = sorted(late);
    const auto work_s = sorted(db_work);
    // With the default 13 ticks, index 6 is the median.
    std::printf("ticks: %zu in %.1f s; lateness against the grid: median %.1f ms, max %.1f ms\n",
                tick_times.size(), ms(tick_times.back() - start) / 1000, late_s[late_s.size() / 2],
                late_s.back());
    std::printf(
        "database work per tick (sum of statement times): median %.1f ms, max %.1f ms (target <= 1000 ms: "
        "%s)\n",
        work_s[work_s.size() / 2], work_s.back(), work_s.back() <= 1000 ? "met" : "NOT met");
    std::printf("  per tick:");
    for (std::size_t k = 0; k < db_work.size(); ++k) std::printf(" %.0f/%.0f", db_work[k], db_span[k]);
    std::printf("  (ms of work / ms from the grid point to its last statement)\n");
    // Where the heaviest tick's time went, by statement.
    const auto heaviest =
        static_cast<std::size_t>(std::max_element(db_work.begin(), db_work.end()) - db_work.begin());
    // Statements of the heaviest tick, grouped by their first words, with a count and a total in
    // ms for each. The six largest totals are printed, largest first.
    std::map<std::string, std::pair<int, double>> kinds;
    for (const auto& statement : trace.statements) {
      const Clock::time_point from = start + heaviest * options.tick;
      if (statement.end < from || statement.end >= from + options.tick) continue;
      auto& [n, total] = kinds[statement.kind];
      ++n;
      total += statement.ms;
    }
    std::vector<std::pair<double, std::string>> by_time;
    for (const auto& [kind, v] : kinds) by_time.emplace_back(v.second, fmt::format("{} x {}", v.first, kind));
    std::sort(by_time.rbegin(), by_time.rend());
    for (std::size_t i = 0; i < std::min<std::size_t>(6, by_time.size()); ++i) {
      std::printf("    tick %zu: %8.1f ms  %s\n", heaviest, by_time[i].first, by_time[i].second.c_str());
    }

    // A separate read-only connection, opened after the recorder stopped, counts what it stored.
    auto db = SQLite::Database(app->stats->file, SQLite::OPEN_READONLY);
    const auto samples = db.execAndGet("SELECT COUNT(*) FROM stats_samples").getInt64();
    const auto keys = db.execAndGet("SELECT COUNT(DISTINCT server) FROM stats_samples").getInt64();
    const auto sightings = db.execAndGet("SELECT COUNT(*) FROM players").getInt64();
    int failing = 0;
    // Counts the links to profile ids 1 to servers that recorded at least one failed connect.
    for (std::int64_t id = 1; id <= servers; ++id) {
      if (auto link = links::find_link(*app->links, id); link && links::status_snapshot(*link).failures > 0)
        ++failing;
    }
    std::printf("samples stored: %lld of %lld servers; known players: %lld; links with failed connects: %d\n",
                static_cast<long long>(samples), static_cast<long long>(keys),
                static_cast<long long>(sightings), failing);
    std::printf("open files at most: %d (%d sockets), limit %llu: %s\n", most.files, most.sockets,
                static_cast<unsigned long long>(limit.rlim_cur),
                most.files < static_cast<int>(limit.rlim_cur) ? "within" : "NOT within");

    // The same work once more, alone and in a row: every store call of one sampling tick (the two
    // reads, then a sample and the sightings of each answering server), three times a minute apart.
    {
      auto newest = SQLite::Database(app->stats->file, SQLite::OPEN_READONLY);
      // Each round's timestamp comes 60 after the previous one, starting from the newest stored
      // sample, so it is always later than anything already saved.
      std::int64_t now = newest.execAndGet("SELECT MAX(ts) FROM stats_samples").getInt64();
      stats::ServerInfo info;
      info.Players = players;
      info.MaxPlayers = 200;
      // value() throws if the list does not parse, which ends the run.
      auto online = players::parse_playerlist(test::fake_player_list(players)).value();
      auto list = profiles::list_profiles(*app->profiles).value();
      std::vector<double> rounds;
      for (int round = 0; round < 3; ++round) {
        now += 60;
        // Each round's time covers both reads and every save, one after another on this thread.
        const auto t = Clock::now();
        auto again = profiles::list_profiles(*app->profiles);
        auto flags = extra::load_recording_flags(*app->extra);
        if (!again || !flags) throw std::runtime_error("reads failed");
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (i % 10 == 9) continue;  // the servers that never answer
          const auto key = profiles::server_key(list[i]);
          if (!stats::save_stats_sample(*app->stats, key, info, now))
            throw std::runtime_error("sample failed");
          if (!players::save_player_history(*app->players, key, online, now))
            throw std::runtime_error("save failed");
        }
        rounds.push_back(ms(Clock::now() - t));
      }
      // With three rounds, r[1] is the median.
      const auto r = sorted(rounds);
      std::printf(
          "one sampling tick's store work, alone and in a row: min %.1f  median %.1f  max %.1f ms "
          "(target <= 1000 ms: %s)\n",
          r.front(), r[1], r.back(), r.back() <= 1000 ? "met" : "NOT met");
    }

    // Links are removed before the app is released, and the log is uninstalled last.
    for (std::int64_t id = 1; id <= servers; ++id) links::remove_link(*app->links, id);
    app.reset();
    log::uninstall();
  }
  ::close(control_pipe[1]);
  ::waitpid(child, &status, 0);
  // By this point the control pipe is closed, so the child's read sees end of file and the child
  // exits, and waitpid has reaped it.
  return 0;
}
