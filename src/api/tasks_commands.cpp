// Routed commands of scheduled tasks: list, save, delete, and run by hand.
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/args.hpp"
#include "api/dispatch.hpp"
#include "api/routes.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "log/log.hpp"
#include "platform/runtime.hpp"
#include "profiles/profiles.hpp"
#include "scheduler/scheduler.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;

// Builds a tasks::Task from the parsed command arguments, moving the strings out of `read`, which
// is spent afterwards; an argument error from arg_task comes back unchanged as the failure.
Result<tasks::Task> read_task(const json& args) {
  auto read = arg_task(args, tasks::trigger_from_json, tasks::action_from_json);
  if (!read) return fail(read.error());
  TaskFields& fields = read->fields;
  tasks::Task task;
  task.id = fields.id;
  task.server_id = fields.server_id;
  task.name = std::move(fields.name);
  task.enabled = fields.enabled;
  task.trigger = std::move(read->trigger);
  task.action = std::move(read->action);
  task.timezone = std::move(fields.timezone);
  task.last_run = fields.last_run;
  task.last_result = std::move(fields.last_result);
  task.next_run = fields.next_run;
  return task;
}

}  // namespace

CommandResult tasks_list(Call call) {
  // Store work runs on the blocking pool: a database locked by another process makes it wait,
  // and a task worker that waited would hold up every other page command and console reply.
  auto job = [store = call.app->tasks] { return tasks::list_tasks(*store); };
  auto list = co_await platform::default_runtime().run_blocking(std::move(job));
  // A failed read of the store becomes the command's failure; otherwise every listed task goes out
  // through tasks_to_json.
  if (!list) co_return fail(list.error());
  co_return tasks::tasks_to_json(*list);
}

// The profile of the task's server is looked up before the save, so a failing look-up ends the
// command before anything is written.
CommandResult task_save(Call call) {
  auto task = read_task(call.args);
  if (!task) co_return fail(task.error());
  auto load = [store = call.app->profiles, server = task->server_id] { return profiles::get_profile(*store, server); };
  auto profile = co_await platform::default_runtime().run_blocking(std::move(load));
  if (!profile) co_return fail(profile.error());
  // `task` is captured by reference and moved from inside the job; the co_await keeps this frame
  // alive until the job returns, and `task` is not read again. `now` is taken when the lambda is
  // built, before the job is queued.
  auto save = [store = call.app->tasks, &task, now = now_unix()] { return tasks::save_task(*store, std::move(*task), now); };
  auto saved = co_await platform::default_runtime().run_blocking(std::move(save));
  if (!saved) co_return fail(saved.error());
  // Logs the name from the saved task the store returned, not from the arguments.
  log::info(log_target, "{} saved task \"{}\"", call.actor, saved->name);
  co_return tasks::task_to_json(*saved);
}

// Answers null on success; a failed argument or delete is the command's failure.
CommandResult task_delete(Call call) {
  auto id = arg_id(call.args);
  if (!id) co_return fail(id.error());
  auto job = [store = call.app->tasks, task = *id] { return tasks::delete_task(*store, task); };
  auto deleted = co_await platform::default_runtime().run_blocking(std::move(job));
  if (!deleted) co_return fail(deleted.error());
  co_return json(nullptr);
}

// Reads the task and its server's profile on the blocking pool, runs the task at once through the
// scheduler, then records the outcome before answering.
CommandResult task_run_now(Call call) {
  auto id = arg_id(call.args);
  if (!id) co_return fail(id.error());
  auto read = [store = call.app->tasks, task = *id] { return tasks::get_task(*store, task); };
  auto task = co_await platform::default_runtime().run_blocking(std::move(read));
  if (!task) co_return fail(task.error());
  auto load = [store = call.app->profiles, server = task->server_id] { return profiles::get_profile(*store, server); };
  auto profile = co_await platform::default_runtime().run_blocking(std::move(load));
  if (!profile) co_return fail(profile.error());

  tasks::Placeholders values;
  // The player placeholder is filled only for join or leave triggers, and then with the caller who
  // ran the task; the server placeholder is always the profile's name.
  if (task->trigger.is_join_or_leave()) values.player = call.actor;
  values.server = profile->name;
  log::info(log_target, "{} ran task \"{}\" by hand", call.actor, task->name);

  // A separate reference to the app and a copy of the task are handed to run_task, because
  // `call.app` and `id` are still needed for the record step below.
  std::shared_ptr<ServerApp> app = call.app;
  tasks::Task copy = *task;
  scheduler::RunOptions options;
  auto outcome = co_await scheduler::run_task(std::move(app), std::move(copy), std::move(values), std::move(options));
  // Only the result: the next run may have moved on (a due run, an edit) while this one ran.
  const std::string recorded =
      outcome ? fmt::format("{} (run by hand)", *outcome) : fmt::format("Failed: {}", outcome.error());
  // The result is recorded whether the run succeeded or failed: an outcome of "done" is stored as
  // "done (run by hand)", an error "x" as "Failed: x". The return of record_run_result is not
  // checked.
  auto record = [store = call.app->tasks, task = *id, now = now_unix(), &recorded] {
    tasks::record_run_result(*store, task, now, recorded);
  };
  co_await platform::default_runtime().run_blocking(std::move(record));
  // The failure is returned only after recording, so a failed run still leaves its "Failed: ..."
  // text in the store.
  if (!outcome) co_return fail(outcome.error());
  co_return json(std::move(*outcome));
}

}  // namespace brimvale::api
