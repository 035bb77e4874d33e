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
#include "profiles/profiles.hpp"
#include "scheduler/scheduler.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;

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
  auto list = tasks::list_tasks(*call.app->tasks);
  if (!list) co_return fail(list.error());
  co_return tasks::tasks_to_json(*list);
}

CommandResult task_save(Call call) {
  auto task = read_task(call.args);
  if (!task) co_return fail(task.error());
  auto profile = profiles::get_profile(*call.app->profiles, task->server_id);
  if (!profile) co_return fail(profile.error());
  auto saved = tasks::save_task(*call.app->tasks, std::move(*task), now_unix());
  if (!saved) co_return fail(saved.error());
  log::info(log_target, "{} saved task \"{}\"", call.actor, saved->name);
  co_return tasks::task_to_json(*saved);
}

CommandResult task_delete(Call call) {
  auto id = arg_id(call.args);
  if (!id) co_return fail(id.error());
  auto deleted = tasks::delete_task(*call.app->tasks, *id);
  if (!deleted) co_return fail(deleted.error());
  co_return json(nullptr);
}

CommandResult task_run_now(Call call) {
  auto id = arg_id(call.args);
  if (!id) co_return fail(id.error());
  auto task = tasks::get_task(*call.app->tasks, *id);
  if (!task) co_return fail(task.error());
  auto profile = profiles::get_profile(*call.app->profiles, task->server_id);
  if (!profile) co_return fail(profile.error());

  tasks::Placeholders values;
  if (task->trigger.is_join_or_leave()) values.player = call.actor;
  values.server = profile->name;
  log::info(log_target, "{} ran task \"{}\" by hand", call.actor, task->name);

  std::shared_ptr<ServerApp> app = call.app;
  tasks::Task copy = *task;
  scheduler::RunOptions options;
  auto outcome = co_await scheduler::run_task(std::move(app), std::move(copy), std::move(values), std::move(options));
  // Only the result: the next run may have moved on (a due run, an edit) while this one ran.
  const std::string recorded =
      outcome ? fmt::format("{} (run by hand)", *outcome) : fmt::format("Failed: {}", outcome.error());
  tasks::record_run_result(*call.app->tasks, *id, now_unix(), recorded);
  if (!outcome) co_return fail(outcome.error());
  co_return json(std::move(*outcome));
}

}  // namespace brimvale::api
