// The window while another program holds the database: recorded fake game servers sampled by the
// recorder on its real tick, another process holding the database's write lock (BEGIN IMMEDIATE)
// for a while, and the window's commands sent one after the other all along: profiles_list,
// recorder_status and a console command to a live server (and once, during the lock, a connect of
// another server, whose last-used time cannot be written then). Reports each command's answer time
// before, during and after the lock (min/median/max; goal: at most 250 ms throughout), and
// whether every sample a server gave after the lock was released was stored.
//
//   store_lock_bench [--servers N] [--lock S] [--before S] [--after S]
//
// The lock is held by a child process forked before anything else starts.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "app/setup.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "log/log.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "profiles/profiles.hpp"
#include "recorder/recorder.hpp"
#include "support/fake_rcon.hpp"
#include "support/fake_rcon_players.hpp"
#include "spread.hpp"
#include "temp_folder.hpp"

namespace {

using namespace brimvale;
using namespace std::chrono_literals;
using bench_support::ms;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* password = "bench";

// The child: holds the write lock of the database named on the first line it reads from
// `control` while it reads "lock" lines, answering each order with one byte on `out`.
[[noreturn]] void run_locker(int control, int out) {
  std::string line;
  std::optional<SQLite::Database> db;
  char byte = 0;
  while (::read(control, &byte, 1) == 1) {
    if (byte != '\n') {
      line.push_back(byte);
      continue;
    }
    try {
      if (line == "lock") {
        db->exec("BEGIN IMMEDIATE");
      } else if (line == "unlock") {
        db->exec("COMMIT");
      } else {
        db.emplace(line, SQLite::OPEN_READWRITE, 0);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "store_lock_bench locker: %s\n", e.what());
      _exit(1);
    }
    line.clear();
    if (::write(out, "k", 1) != 1) _exit(1);
  }
  _exit(0);
}

struct Locker {
  int control = -1;
  int answers = -1;
  pid_t pid = -1;

  bool order(const std::string& line) {
    const std::string text = line + "\n";
    char byte = 0;
    return ::write(control, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
           ::read(answers, &byte, 1) == 1;
  }
};

struct Probe {
  Clock::time_point at;
  int command = 0;
  double ms = 0;
  bool ok = false;
};

}  // namespace

int main(int argc, char** argv) {
  int servers = 20;
  int lock_s = 60;
  int before_s = 10;
  int after_s = 90;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--servers" && has_value) {
      servers = std::atoi(argv[++i]);
    } else if (arg == "--lock" && has_value) {
      lock_s = std::atoi(argv[++i]);
    } else if (arg == "--before" && has_value) {
      before_s = std::atoi(argv[++i]);
    } else if (arg == "--after" && has_value) {
      after_s = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: store_lock_bench [--servers N] [--lock S] [--before S] [--after S]\n");
      return 2;
    }
  }

  int control_pipe[2];
  int answer_pipe[2];
  if (::pipe(control_pipe) != 0 || ::pipe(answer_pipe) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(control_pipe[1]);
    ::close(answer_pipe[0]);
    run_locker(control_pipe[0], answer_pipe[1]);
  }
  ::close(control_pipe[0]);
  ::close(answer_pipe[1]);
  Locker locker{control_pipe[1], answer_pipe[0], child};

  int status = 0;
  {
    bench_support::TempFolder folder("store_lock_bench");
    if (auto err = log::install_file_log(folder.path() / "logs")) {
      std::fprintf(stderr, "store_lock_bench: %s\n", err->c_str());
      return 1;
    }
    auto built = build_server_app(SetupOptions{
        folder.path() / "data", platform::SecretProtector::create(folder.path() / "keys"), {}, {}});
    if (!built) {
      std::fprintf(stderr, "store_lock_bench: %s\n", built.error().c_str());
      return 1;
    }
    std::shared_ptr<ServerApp> app = std::move(*built);

    // Each fake notes when it was asked for its figures (Unix milliseconds).
    std::mutex asked_mutex;
    std::map<std::string, std::vector<std::pair<Clock::time_point, std::int64_t>>> asked;  // by server key
    const std::string info =
        R"({"Hostname": "Bench", "MaxPlayers": 200, "Players": 50, "Queued": 0, "EntityCount": 180000, )"
        R"("Framerate": 60.0, "Memory": 6000})";
    const std::string list = test::fake_player_list(50);
    std::vector<std::unique_ptr<test::FakeRconServer>> fakes;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < servers; ++i) {
      auto fake = test::FakeRconServer::create({.password = password, .json_indent = -1});
      const std::string key = "127.0.0.1:" + std::to_string(fake->port());
      fake->on_command("serverinfo", test::FakeReply{.message = info});
      fake->on_command("playerlist", test::FakeReply{.message = list});
      fake->set_hook([&asked_mutex, &asked, key](const test::FakeRequest& request)
                         -> std::optional<std::vector<test::FakeReply>> {
        if (request.message == "serverinfo") {
          const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
          std::lock_guard lock(asked_mutex);
          asked[key].emplace_back(Clock::now(), unix_ms);
        }
        return std::nullopt;
      });
      auto saved = profiles::save_profile(
          *app->profiles, {std::nullopt, fmt::format("Bench {:02}", i + 1), "127.0.0.1", fake->port(), password, {}});
      if (!saved) {
        std::fprintf(stderr, "store_lock_bench: %s\n", saved.error().c_str());
        return 1;
      }
      ids.push_back(saved->id);
      fakes.push_back(std::move(fake));
    }

    auto call = [&](std::string cmd, json args, std::optional<std::int64_t> server) {
      return platform::default_runtime().block_on(
          api::api_dispatch(app, std::move(cmd), std::move(args), server, "bench"));
    };
    // The window's live server: the first one, connected by the window.
    const json connect_args = {{"id", ids[0]}};
    if (auto connected = call("profile_connect", connect_args, std::nullopt); !connected) {
      std::fprintf(stderr, "store_lock_bench: %s\n", connected.error().c_str());
      return 1;
    }

    std::printf("%d recorded fake servers on the recorder's own tick; the write lock held %d s after %d s, "
                "then %d s more\n",
                servers, lock_s, before_s, after_s);
    auto loop = recorder::start_recorder(app, {});

    // The window: the three commands one after the other, ten rounds a second.
    const char* names[] = {"profiles_list", "recorder_status", "rcon_command"};
    std::mutex probes_mutex;
    std::vector<Probe> probes;
    std::atomic<bool> stop = false;
    std::thread window([&] {
      const json console = {{"command", "status"}};
      while (!stop) {
        for (int c = 0; c < 3; ++c) {
          const auto started = Clock::now();
          Result<json> answer = c == 0   ? call("profiles_list", json(), std::nullopt)
                                : c == 1 ? call("recorder_status", json::object(), ids[0])
                                         : call("rcon_command", console, ids[0]);
          const Probe probe{started, c, ms(Clock::now() - started), static_cast<bool>(answer)};
          std::lock_guard lock(probes_mutex);
          probes.push_back(probe);
        }
        std::this_thread::sleep_for(100ms);
      }
    });

    std::this_thread::sleep_for(std::chrono::seconds(before_s));
    if (!locker.order((folder.path() / "data" / "fenmark.db").string()) || !locker.order("lock")) {
      std::fprintf(stderr, "store_lock_bench: the other process could not take the lock\n");
      return 1;
    }
    const Clock::time_point locked = Clock::now();
    // A few seconds in, the window connects a second server: its answer must not wait for its
    // write of the last-used time.
    double connect_ms = -1;
    if (servers > 1 && lock_s > 5) {
      std::this_thread::sleep_for(5s);
      const json second = {{"id", ids[1]}};
      const auto started = Clock::now();
      auto connected = call("profile_connect", second, std::nullopt);
      connect_ms = connected ? ms(Clock::now() - started) : -1;
    }
    std::this_thread::sleep_until(locked + std::chrono::seconds(lock_s));
    if (!locker.order("unlock")) {
      std::fprintf(stderr, "store_lock_bench: the other process could not let the lock go\n");
      return 1;
    }
    const Clock::time_point released = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(after_s));
    stop = true;
    window.join();
    loop.abort();
    // Saves of runs still under way land within a few seconds.
    std::this_thread::sleep_for(8s);

    const char* phases[] = {"before the lock", "during the lock", "after the lock"};
    double worst = 0;
    int failed = 0;
    for (int phase = 0; phase < 3; ++phase) {
      std::printf("%s:\n", phases[phase]);
      for (int c = 0; c < 3; ++c) {
        std::vector<double> times;
        for (const auto& p : probes) {
          const int in = p.at < locked ? 0 : p.at < released ? 1 : 2;
          if (in != phase || p.command != c) continue;
          times.push_back(p.ms);
          failed += p.ok ? 0 : 1;
          worst = std::max(worst, p.ms);
        }
        const auto s = bench_support::spread_of(times);
        std::printf("  %-16s %4zu answers: min %7.1f ms, median %7.1f ms, max %7.1f ms\n", names[c], s.count,
                    s.min, s.median, s.max);
      }
    }
    std::printf("slowest answer %.1f ms (goal <= 250 ms: %s); failed answers: %d\n", worst,
                worst <= 250 ? "met" : "NOT met", failed);
    std::printf("profile_connect of a second server 5 s into the lock: %.1f ms (-1: failed or not sent)\n",
                connect_ms);

    // Every figures request answered after the release has its sample: the recorder stamps a
    // sample with the time its run began, a moment before it asked.
    SQLite::Database db(folder.path() / "data" / "fenmark.db", SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, "SELECT ts FROM stats_samples WHERE server = ?1");
    int given = 0;
    int stored = 0;
    int during = 0;
    for (const auto& [key, times] : asked) {
      rows.reset();
      rows.bind(1, key);
      std::vector<std::int64_t> stamps;
      while (rows.executeStep()) stamps.push_back(rows.getColumn(0).getInt64());
      for (const auto& [at, unix_ms] : times) {
        if (at < released) {
          during += at >= locked ? 1 : 0;
          continue;
        }
        ++given;
        const std::int64_t asked_s = unix_ms / 1000;
        const bool found = std::any_of(stamps.begin(), stamps.end(),
                                       [&](std::int64_t ts) { return ts <= asked_s && ts >= asked_s - 10; });
        stored += found ? 1 : 0;
      }
    }
    std::printf("samples given after the release: %d, stored: %d (%s); figures asked during the lock: %d\n",
                given, stored, given == stored ? "every one" : "NOT every one", during);

    // Saves the recorder reported as failed, with the first reason given.
    std::ifstream log_file(folder.path() / "logs" / "brimvale.log");
    int failed_saves = 0;
    std::string first_reason;
    for (std::string line; std::getline(log_file, line);) {
      const auto at = line.find("Could not save stats sample for ");
      if (at == std::string::npos) continue;
      ++failed_saves;
      if (first_reason.empty()) first_reason = line.substr(at);
    }
    std::printf("stats saves the recorder logged as failed: %d%s%s\n", failed_saves, first_reason.empty() ? "" : "; first: ",
                first_reason.c_str());

    app.reset();
    fakes.clear();
  }
  ::close(locker.control);
  ::waitpid(locker.pid, &status, 0);
  return 0;
}
