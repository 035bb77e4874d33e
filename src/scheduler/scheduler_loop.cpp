// The scheduler loop: the start-up pass over next runs, the tick that starts due runs, and the
// watch loop beside it.
#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/server_app.hpp"
#include "log/log.hpp"
#include "platform/lane.hpp"
#include "platform/runtime.hpp"
#include "profiles/profiles.hpp"
#include "scheduler/scheduler.hpp"

namespace brimvale::scheduler {
namespace {

namespace asio = boost::asio;
using steady = std::chrono::steady_clock;

bool is_timed(const tasks::Task& task) {
  return std::holds_alternative<tasks::Trigger::Daily>(task.trigger.value) ||
         std::holds_alternative<tasks::Trigger::Interval>(task.trigger.value);
}

// Whether a run due at `due` is still in time at `now`; safe for any two values.
bool in_time(std::int64_t due, std::int64_t now) {
  return static_cast<__int128>(now) - static_cast<__int128>(due) <= late_limit_seconds;
}

// Aborts the watch loop when the scheduler loop's frame goes, also when it is aborted itself.
struct StopWithLoop {
  platform::TaskHandle handle;
  ~StopWithLoop() { handle.abort(); }
};

asio::awaitable<void> wait_until(asio::steady_timer& timer, steady::time_point when) {
  if (steady::now() >= when) co_return;
  timer.expires_at(when);
  co_await timer.async_wait(asio::use_awaitable);
}

// Player-watch passes, each starting at least `every` after the previous one started.
asio::awaitable<void> watch_loop(std::shared_ptr<ServerApp> app, SchedulerOptions options) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  PlayerWatch watch;
  for (;;) {
    const steady::time_point started = steady::now();
    std::shared_ptr<ServerApp> holder = app;
    RunOptions run = options.run;
    co_await watch.pass(std::move(holder), std::move(run));
    co_await wait_until(timer, started + options.watch_every);
  }
}

// One tick: every due task gets its own detached run.
asio::awaitable<void> start_due_runs(std::shared_ptr<ServerApp> app, RunOptions options) {
  const std::int64_t now = options.current_time();
  auto query = [store = app->tasks, now] { return tasks::due_tasks(*store, now); };
  auto due = co_await platform::store_lane().run(std::move(query));
  if (!due) co_return;
  for (auto& task : *due) {
    platform::default_runtime().spawn(run_due_task(app, std::move(task), now, options));
  }
}

// Whether `error` is to be told: it is not the failure last told for the same write. The pass
// is tried at every tick, and a file held (or read-only) for hours would otherwise fill the log,
// which keeps about 2 MiB.
bool first_telling(std::string& last_told, const std::string& error) {
  if (error == last_told) return false;
  last_told = error;
  return true;
}

}  // namespace

bool StartupPass::run(tasks::TaskStore& store, std::int64_t now) {
  // Nothing of this process ran before the first read, so a run still shown as running then was
  // cut off by the last exit.
  if (!cut_off_) {
    auto running = tasks::runs_showing(store, running_text);
    if (running) cut_off_ = std::move(*running);
  }
  if (cut_off_ && !cut_off_->empty()) {
    if (auto written = tasks::replace_run_results(store, *cut_off_, running_text, interrupted_text)) {
      cut_off_->clear();
    } else if (first_telling(cut_off_failure_, written.error())) {
      log::warn(log_target, "Could not mark interrupted task runs: {}", written.error());
    }
  }
  if (!next_runs_) {
    if (auto all = tasks::list_tasks(store)) {
      std::vector<tasks::NextRunWrite> writes;
      for (const auto& task : *all) {
        if (!task.id || !task.enabled || !is_timed(task)) continue;
        if (task.next_run && *task.next_run <= now) {
          // Already due: the first tick runs it (or records it as skipped); the value stays.
          writes.push_back({*task.id, task.next_run, task.next_run});
        } else {
          writes.push_back({*task.id, task.next_run, tasks::compute_next_run(task, now)});
        }
      }
      next_runs_ = std::move(writes);
    }
  }
  if (next_runs_ && !next_runs_->empty()) {
    if (auto written = tasks::set_next_runs(store, *next_runs_)) {
      next_runs_->clear();
    } else if (first_telling(next_runs_failure_, written.error())) {
      log::warn(log_target, "Could not update the next runs of tasks: {}", written.error());
    }
  }
  return cut_off_ && cut_off_->empty() && next_runs_ && next_runs_->empty();
}

bool reconcile_next_runs(tasks::TaskStore& store, std::int64_t now) {
  StartupPass pass;
  return pass.run(store, now);
}

asio::awaitable<void> run_due_task(std::shared_ptr<ServerApp> app, tasks::Task task, std::int64_t now,
                                   RunOptions options) {
  if (!task.id) co_return;
  const std::int64_t id = *task.id;
  const std::int64_t due = task.next_run.value_or(now);
  const std::optional<std::int64_t> next = tasks::compute_next_run(task, std::max(due, now));

  // The task's row and its server are read and written on the store lane, so a database held by
  // another process delays the run, never the workers that serve the window.
  auto& stores = platform::store_lane();
  const bool late = !in_time(due, now);
  auto claim = [store = app->tasks, id, was = task.next_run, now, late, next] {
    return tasks::claim_due_run(*store, id, was, now, late ? skipped_text : running_text, next);
  };
  const bool claimed = co_await stores.run(std::move(claim));
  // The claim is what keeps a second tick, a slow write or an edit from running the task twice.
  if (late || !claimed) co_return;

  tasks::Placeholders values;
  auto load = [store = app->profiles, server = task.server_id] { return profiles::get_profile(*store, server); };
  if (auto profile = co_await stores.run(std::move(load))) values.server = profile->name;
  const std::string name = task.name;
  auto outcome = co_await run_task(app, std::move(task), std::move(values), std::move(options));
  std::string result;
  if (outcome) {
    result = std::move(*outcome);
  } else {
    log::warn(log_target, "Task \"{}\" failed: {}", name, outcome.error());
    result = fmt::format("Failed: {}", outcome.error());
  }
  auto record = [store = app->tasks, id, now, result = std::move(result)] {
    tasks::record_run_result(*store, id, now, result);
  };
  co_await stores.run(std::move(record));
}

// Tries what is left of the start-up pass on the store lane; true once nothing is left.
asio::awaitable<bool> try_startup_pass(std::shared_ptr<ServerApp> app, std::shared_ptr<StartupPass> pass,
                                       std::int64_t now) {
  std::function<bool()> step = [store = app->tasks, pass, now] { return pass->run(*store, now); };
  co_return co_await platform::store_lane().run(std::move(step));
}

asio::awaitable<void> scheduler_loop(std::shared_ptr<ServerApp> app, SchedulerOptions options) {
  // Its writes are not dropped: what fails (a file held by another process or by the history
  // index's build) is tried again at every tick until it goes through.
  auto pass = std::make_shared<StartupPass>();
  bool pass_done = false;
  {
    std::shared_ptr<ServerApp> holder = app;
    std::shared_ptr<StartupPass> state = pass;
    pass_done = co_await try_startup_pass(std::move(holder), std::move(state), options.run.current_time());
  }

  StopWithLoop watch{platform::default_runtime().spawn(watch_loop(app, options))};

  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto period = std::max(options.tick, std::chrono::milliseconds(1));
  steady::time_point next = steady::now();
  for (;;) {
    co_await wait_until(timer, next);
    if (!pass_done) {
      std::shared_ptr<ServerApp> holder = app;
      std::shared_ptr<StartupPass> state = pass;
      pass_done = co_await try_startup_pass(std::move(holder), std::move(state), options.run.current_time());
    }
    std::shared_ptr<ServerApp> holder = app;
    RunOptions run = options.run;
    if (pass->cut_off_runs_known()) co_await start_due_runs(std::move(holder), std::move(run));
    if (options.after_tick) options.after_tick();
    next += period;
    const steady::time_point now = steady::now();
    // Missed ticks are not made up: the latest one that came due fires at once, and the grid of
    // steps from the start holds after it.
    if (now >= next) next += ((now - next) / period) * period;
  }
}

platform::TaskHandle start_scheduler(std::shared_ptr<ServerApp> app, SchedulerOptions options) {
  return platform::default_runtime().spawn(scheduler_loop(std::move(app), std::move(options)));
}

}  // namespace brimvale::scheduler
