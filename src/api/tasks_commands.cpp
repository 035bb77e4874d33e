// Routed commands of scheduled tasks.
// Not served yet: each name answers as an unknown action until its domain is built.
#include "api/dispatch.hpp"
#include "api/routes.hpp"

namespace brimvale::api {

CommandResult tasks_list(Call) { co_return fail(unknown_action_text("tasks_list")); }
CommandResult task_save(Call) { co_return fail(unknown_action_text("task_save")); }
CommandResult task_delete(Call) { co_return fail(unknown_action_text("task_delete")); }
CommandResult task_run_now(Call) { co_return fail(unknown_action_text("task_run_now")); }

}  // namespace brimvale::api
