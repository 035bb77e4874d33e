// The scheduler under load: 100 fake servers (10 of which never answer "playerlist"), 1,000 tasks,
// 100 of them due at the same tick, and 200 players joining at once. Reports, per round, how long
// after the clock reached the due time each due run's command reached its server, how many runs
// were recorded as skipped, and when the 200 join runs were done. The periods are the real ones
// (5 s ticks, 10 s watch spacing, 10 s command time-out); only the Unix clock is the bench's own.
//
// Usage: scheduler_bench [rounds]   (default 3)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "base/server_app.hpp"
#include "links/links.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "profiles/profiles.hpp"
#include "scheduler/scheduler.hpp"
#include "support/fake_rcon.hpp"
#include "tasks/tasks.hpp"
#include "temp_folder.hpp"

namespace {

using namespace brimvale;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int server_count = 100;
constexpr int silent_count = 10;
constexpr int tasks_per_server = 10;  // 1 due each tick round, 1 join, 8 daily far ahead
constexpr std::int64_t start_clock = 1'800'000'000;  // a multiple of 60
constexpr const char* password = "bench";

using bench_support::TempFolder;

// When each kind of command reached a server, across all servers.
struct Arrivals {
  std::mutex mutex;
  std::vector<steady::time_point> due;
  std::vector<steady::time_point> joins;

  void add(bool is_due, steady::time_point at) {
    std::lock_guard lock(mutex);
    (is_due ? due : joins).push_back(at);
  }
  std::pair<std::vector<steady::time_point>, std::vector<steady::time_point>> take() {
    std::lock_guard lock(mutex);
    return {std::exchange(due, {}), std::exchange(joins, {})};
  }
};

std::string player_list(int server, int round, int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back({{"SteamID", std::to_string(76561198000000000LL + server * 1000 + round * 10 + i)},
                    {"DisplayName", "Player " + std::to_string(i)},
                    {"Ping", 30},
                    {"Address", "203.0.113.7:5000"},
                    {"ConnectedSeconds", 10},
                    {"Health", 100}});
  }
  return list.dump(2);
}

double ms(steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_spread(const char* what, std::vector<double> values) {
  if (values.empty()) {
    std::printf("  %s: none\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  std::printf("  %s: n=%zu min %.1f ms, median %.1f ms, max %.1f ms\n", what, values.size(), values.front(),
              values[values.size() / 2], values.back());
}

int run(int rounds) {
  TempFolder folder{"scheduler_bench"};
  auto built = build_server_app(SetupOptions{folder.path() / "data",
                                             platform::SecretProtector::create(folder.path() / "keys"),
                                             std::nullopt, std::nullopt});
  if (!built) throw std::runtime_error(built.error());
  std::shared_ptr<ServerApp> app = std::move(*built);

  auto arrivals = std::make_shared<Arrivals>();
  std::vector<std::unique_ptr<test::FakeRconServer>> servers;
  std::vector<profiles::Profile> profiles;
  links::ConnectOptions connect;
  connect.recheck_waits.clear();
  for (int s = 0; s < server_count; ++s) {
    auto server = test::FakeRconServer::create({.password = password, .json_indent = -1});
    server->set_default_reply(test::FakeReply{.message = "ok"});
    server->set_hook([arrivals](const test::FakeRequest& request) -> std::optional<std::vector<test::FakeReply>> {
      if (request.message.starts_with("due.run")) arrivals->add(true, steady::now());
      if (request.message.starts_with("welcome")) arrivals->add(false, steady::now());
      return std::nullopt;
    });
    const bool silent = s < silent_count;
    server->on_command("playerlist", silent ? test::FakeReply{.message = "", .copies = 0}
                                            : test::FakeReply{.message = player_list(s, 0, 0)});
    profiles::ProfileInput input{.name = "Server " + std::to_string(s), .host = "127.0.0.1", .port = server->port()};
    input.password = password;
    auto saved = profiles::save_profile(*app->profiles, input);
    if (!saved) throw std::runtime_error(saved.error());
    auto connected = platform::default_runtime().block_on(links::connect_link(app, *saved, std::nullopt, connect));
    if (!connected) throw std::runtime_error(connected.error());
    profiles.push_back(*saved);
    servers.push_back(std::move(server));
  }

  // 1,000 tasks: per server one interval task due at the first round, one join task, and eight
  // daily tasks that are not due during the run.
  std::vector<std::int64_t> due_ids;
  std::vector<std::int64_t> join_ids;
  for (int s = 0; s < server_count; ++s) {
    for (int k = 0; k < tasks_per_server; ++k) {
      tasks::Task task;
      task.server_id = profiles[static_cast<std::size_t>(s)].id;
      task.timezone = "Europe/Berlin";
      task.name = "Task " + std::to_string(k);
      if (k == 0) {
        task.trigger = tasks::Trigger{tasks::Trigger::Interval{1}};
        task.action = tasks::Action{tasks::Action::Commands{"due.run {server}"}};
      } else if (k == 1) {
        task.trigger = tasks::Trigger{tasks::Trigger::Join{}};
        task.action = tasks::Action{tasks::Action::Commands{"welcome {player} {steamid}"}};
      } else {
        task.trigger = tasks::Trigger{tasks::Trigger::Daily{{"03:00"}, {static_cast<std::uint8_t>(k % 7 + 1)}}};
        task.action = tasks::Action{tasks::Action::Say{"Daily notice " + std::to_string(k)}};
      }
      auto saved = tasks::save_task(*app->tasks, task, start_clock + 7200);
      if (!saved) throw std::runtime_error(saved.error());
      if (k == 0) due_ids.push_back(*saved->id);
      if (k == 1) join_ids.push_back(*saved->id);
    }
  }

  auto clock = std::make_shared<std::atomic<std::int64_t>>(start_clock);
  scheduler::SchedulerOptions options;
  options.run.now = [clock] { return clock->load(); };
  options.run.connect = connect;
  const steady::time_point loop_start = steady::now();
  platform::TaskHandle loop = scheduler::start_scheduler(app, options);

  // The first watch pass makes the baselines; it ends when the silent servers' requests time out.
  std::this_thread::sleep_for(options.run.command_timeout + 2s);

  std::vector<double> all_due;
  int skipped_total = 0;
  for (int round = 1; round <= rounds; ++round) {
    for (int s = silent_count; s < server_count; ++s) {
      const int players = s < silent_count + 20 ? 3 : 2;  // 20 x 3 + 70 x 2 = 200 joins
      servers[static_cast<std::size_t>(s)]->on_command(
          "playerlist", test::FakeReply{.message = player_list(s, round, players)});
    }
    (void)arrivals->take();
    // Move the clock to the due minute just before a tick of the loop's 5 s grid.
    const auto since = steady::now() - loop_start;
    const auto next_tick = loop_start + ((since / options.tick) + 1) * options.tick;
    std::this_thread::sleep_until(next_tick - 50ms);
    const std::int64_t due_at = start_clock + 60 * round;
    const steady::time_point moved = steady::now();
    clock->store(due_at);

    // Wait for the due runs and for the next watch pass's 200 join runs (passes take 10 s
    // because of the silent servers).
    std::this_thread::sleep_for(2 * options.watch_every + options.run.command_timeout + 2s);
    auto [due, joins] = arrivals->take();
    std::vector<double> due_ms, join_ms;
    for (const auto& at : due) due_ms.push_back(ms(at - moved));
    for (const auto& at : joins) join_ms.push_back(ms(at - moved));

    int done = 0, skipped = 0;
    for (const auto id : due_ids) {
      auto task = tasks::get_task(*app->tasks, id);
      if (!task || !task->last_result) continue;
      if (task->last_result->starts_with("Skipped")) ++skipped;
      if (*task->last_result == "Done" && task->last_run == due_at) ++done;
    }
    int join_done = 0;
    for (const auto id : join_ids) {
      auto task = tasks::get_task(*app->tasks, id);
      if (task && task->last_result && task->last_result->starts_with("Done for")) ++join_done;
    }
    skipped_total += skipped;
    std::printf("round %d: %d of %zu due runs done at the due tick, %d skipped; %zu join commands, %d join tasks "
                "recorded\n",
                round, done, due_ids.size(), skipped, joins.size(), join_done);
    print_spread("due command after the clock reached the due time", due_ms);
    print_spread("join command after the clock reached the due time", join_ms);
    all_due.insert(all_due.end(), due_ms.begin(), due_ms.end());
  }
  std::printf("all rounds:\n");
  print_spread("due command after the due time (target: every one within 1 s of its tick)", all_due);
  std::printf("  skipped: %d (target 0)\n", skipped_total);

  loop.abort();
  servers.clear();  // ends what still waits on a silent server
  std::this_thread::sleep_for(200ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  try {
    return run(rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scheduler_bench: %s\n", e.what());
    return 1;
  }
}
