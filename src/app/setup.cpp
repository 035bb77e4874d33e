// The set-up: the database file, every store, the empty link hub, and the background loops.
#include "app/setup.hpp"

#include <chrono>
#include <functional>

#include "app/machine_name.hpp"
#include "db/database.hpp"
#include "extra/extra.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/folders.hpp"
#include "platform/lane.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "players/players.hpp"
#include "profiles/profiles.hpp"
#include "recorder/recorder.hpp"
#include "scheduler/scheduler.hpp"
#include "stats/stats.hpp"
#include "steam/steam.hpp"
#include "tasks/tasks.hpp"

namespace brimvale {
namespace {

// How long the start-up prune may hold up the set-up; what is left is pruned right after start
// (start_background_loops), so a long time away never keeps the window waiting.
constexpr std::chrono::milliseconds startup_prune_budget{1000};

constexpr std::string_view log_target = "brimvale_lib";

}  // namespace

Result<std::shared_ptr<ServerApp>> build_server_app(const SetupOptions& options) {
  if (auto err = platform::ensure_private_dir(options.data_dir)) return fail(*err);
  const auto path = options.data_dir / db::database_file_name;
  if (auto wal = db::enable_wal(path); !wal) return fail(wal.error());

  auto secrets = options.secrets ? options.secrets : platform::user_secret_protector();
  auto app = std::make_shared<ServerApp>();

  auto profiles = profiles::open_servers_store(path, secrets);
  if (!profiles) return fail(profiles.error());
  app->profiles = std::move(*profiles);

  auto stats = stats::open_stats_store(path);
  if (!stats) return fail(stats.error());
  app->stats = std::move(*stats);
  // Never fatal: a file that another process holds (an instance still ending, say) only puts the
  // prune off until after start (finish_prune), like the daily one.
  if (auto pruned = stats::prune_stats_for(*app->stats, now_unix(), startup_prune_budget); !pruned)
    log::warn(log_target, "Could not prune old stats samples: {}", pruned.error());
  // A save's daily prune goes to the store lane, never to the blocking threads that page commands
  // use; the store stays alive while one is queued.
  app->stats->run_in_background = [store = std::weak_ptr<stats::StatsStore>(app->stats)](
                                      std::function<void()> prune) {
    platform::store_lane().post([keep = store.lock(), prune = std::move(prune)] {
      if (keep) prune();
    });
  };

  auto players = players::open_players_store(path);
  if (!players) return fail(players.error());
  app->players = std::move(*players);

  auto extra = extra::open_extra_store(path);
  if (!extra) return fail(extra.error());
  app->extra = std::move(*extra);

  auto tasks = tasks::open_tasks_store(path);
  if (!tasks) return fail(tasks.error());
  app->tasks = std::move(*tasks);
  // Read once here, so no task save or due run pays for the scan of the zone files.
  tasks::load_time_zones();

  app->links = std::make_shared<links::LinkHub>();

  auto steam =
      steam::open_steam_store(path, secrets, options.steam_client.value_or(steam::steam_client_options()));
  if (!steam) return fail(steam.error());
  app->steam = std::move(*steam);

  auto updates = updates::new_updates_state(options.update_sites.value_or(updates::UpdateSites{}));
  if (!updates) return fail(updates.error());
  app->updates = std::move(*updates);

  app->started_at = now_unix();
  app->host_name = machine_name();
  return app;
}

void start_background_loops(const std::shared_ptr<ServerApp>& app) {
  // Detached: each loop holds its own reference to the app and runs until the process ends; the
  // recorder first, then the scheduler.
  (void)recorder::start_recorder(app);
  (void)scheduler::start_scheduler(app);
  // The window is up by now: the history's index, seconds of work on a large file that lacks it,
  // is built beside it, on the store lane; the history reads without it until then. Then what the
  // start-up prune had no time for, in chunks beside everything else. One after the other: each
  // holds the file's write lock for long, and side by side one would give up on the other.
  platform::store_lane().post([stats = app->stats] {
    auto built = stats::build_history_index(*stats);
    // Cut short by the program's end it is built again at the next start; nothing to tell.
    if (!built && !db::store_work_stopped())
      log::warn(log_target, "Could not build the index of the stats history: {}", built.error());
    if (auto done = stats::finish_prune(*stats); !done)
      log::warn(log_target, "Could not prune old stats samples: {}", done.error());
  });
}

}  // namespace brimvale
