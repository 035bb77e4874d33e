// The player watch: who joined or left each watched server since the last pass, and their runs.
#include <set>

#include <fmt/format.h>

#include "base/server_app.hpp"
#include "platform/lane.hpp"
#include "platform/runtime.hpp"
#include "players/players.hpp"
#include "profiles/profiles.hpp"
#include "scheduler/scheduler.hpp"

namespace brimvale::scheduler {
namespace {

namespace asio = boost::asio;

// What one server's poll did to its baseline.
struct Poll {
  enum class Outcome { keep, forget, replace } outcome = Outcome::keep;
  PlayerList players;
};

// Runs each of the server's tasks for each player who came (join tasks) or went (leave tasks),
// task by task in list order, recording each run on its task.
asio::awaitable<void> run_player_tasks(std::shared_ptr<ServerApp> app, std::vector<tasks::Task> server_tasks,
                                       PlayerChanges changes, std::string server_name, RunOptions options) {
  for (const auto& task : server_tasks) {
    const bool join = std::holds_alternative<tasks::Trigger::Join>(task.trigger.value);
    const auto& players = join ? changes.joined : changes.left;
    for (const auto& [steam_id, name] : players) {
      tasks::Placeholders values{name, steam_id, server_name};
      std::shared_ptr<ServerApp> holder = app;
      tasks::Task copy = task;
      RunOptions run = options;
      auto outcome = co_await run_task(std::move(holder), std::move(copy), std::move(values), std::move(run));
      // A name that shows nothing would read "Done for " on the page: the Steam ID stands in.
      const std::string who = players::player_label(name, steam_id);
      std::string result = outcome ? fmt::format("Done for {}", who)
                                   : fmt::format("Failed for {}: {}", who, outcome.error());
      auto record = [store = app->tasks, id = *task.id, at = options.current_time(), result = std::move(result)] {
        tasks::record_run_result(*store, id, at, result);
      };
      co_await platform::store_lane().run(std::move(record));
    }
  }
}

// One server of a pass, as a task of its own; `previous` is its baseline, if any.
asio::awaitable<void> poll_server(std::shared_ptr<ServerApp> app, std::int64_t server_id,
                                  std::vector<tasks::Task> server_tasks, std::optional<PlayerList> previous,
                                  RunOptions options, std::shared_ptr<Poll> poll) {
  std::shared_ptr<links::Link> link = links::find_link(*app->links, server_id);
  if (!link || !links::is_connected(*link)) {
    poll->outcome = Poll::Outcome::forget;
    co_return;
  }
  std::string command = "playerlist";
  auto reply = co_await links::link_command(link, std::move(command), options.command_timeout);
  if (!reply) co_return;
  auto read = [](const std::string& text) -> std::optional<PlayerList> {
    auto online = players::parse_playerlist(text);
    if (!online) return std::nullopt;
    PlayerList current;
    for (auto& player : *online) current[player.steam_id] = std::move(player.name);  // the later entry wins
    return current;
  };
  // The list holds all that is used of the reply.
  auto read_list = co_await platform::read_reply_once(std::move(reply->Message), std::move(read));
  if (!read_list) co_return;

  PlayerList current = std::move(*read_list);
  poll->outcome = Poll::Outcome::replace;
  poll->players = current;
  if (!previous) co_return;  // a first list only becomes the baseline

  PlayerChanges changes = compare_players(*previous, current);
  if (changes.joined.empty() && changes.left.empty()) co_return;
  std::string server_name;
  auto load = [store = app->profiles, server_id] { return profiles::get_profile(*store, server_id); };
  if (auto profile = co_await platform::store_lane().run(std::move(load))) server_name = std::move(profile->name);
  co_await run_player_tasks(std::move(app), std::move(server_tasks), std::move(changes), std::move(server_name),
                            std::move(options));
}

}  // namespace

PlayerChanges compare_players(const PlayerList& before, const PlayerList& now) {
  PlayerChanges changes;
  for (const auto& [steam_id, name] : now) {
    if (!before.contains(steam_id)) changes.joined.emplace_back(steam_id, name);
  }
  for (const auto& [steam_id, name] : before) {
    if (!now.contains(steam_id)) changes.left.emplace_back(steam_id, name);
  }
  return changes;
}

asio::awaitable<void> PlayerWatch::pass(std::shared_ptr<ServerApp> app, RunOptions options) {
  // The watch's store work runs on the store lane, like the rest of the scheduler's.
  auto list = [store = app->tasks] { return tasks::list_tasks(*store); };
  auto all = co_await platform::store_lane().run(std::move(list));
  if (!all) co_return;
  std::map<std::int64_t, std::vector<tasks::Task>> by_server;
  for (auto& task : *all) {
    if (task.id && task.enabled && task.trigger.is_join_or_leave()) by_server[task.server_id].push_back(std::move(task));
  }
  std::erase_if(baselines_, [&](const auto& entry) { return !by_server.contains(entry.first); });

  // Every server at once, so one silent server costs the pass its time-out, not one per server.
  std::vector<std::pair<std::int64_t, std::shared_ptr<Poll>>> polls;
  std::vector<platform::TaskHandle> running;
  for (auto& [server_id, server_tasks] : by_server) {
    auto poll = std::make_shared<Poll>();
    std::optional<PlayerList> previous;
    if (auto it = baselines_.find(server_id); it != baselines_.end()) previous = it->second;
    running.push_back(platform::default_runtime().spawn(
        poll_server(app, server_id, std::move(server_tasks), std::move(previous), options, poll)));
    polls.emplace_back(server_id, std::move(poll));
  }
  for (const auto& handle : running) co_await handle.join();

  for (auto& [server_id, poll] : polls) {
    switch (poll->outcome) {
      case Poll::Outcome::keep:
        break;
      case Poll::Outcome::forget:
        baselines_.erase(server_id);
        break;
      case Poll::Outcome::replace:
        baselines_[server_id] = std::move(poll->players);
        break;
    }
  }
}

}  // namespace brimvale::scheduler
