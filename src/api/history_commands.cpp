// Routed commands of player-count history and the recorder.
// Not served yet: each name answers as an unknown action until its domain is built.
#include "api/dispatch.hpp"
#include "api/routes.hpp"

namespace brimvale::api {

CommandResult stats_history(Call) { co_return fail(unknown_action_text("stats_history")); }
CommandResult history_all(Call) { co_return fail(unknown_action_text("history_all")); }
CommandResult recorder_status(Call) { co_return fail(unknown_action_text("recorder_status")); }

}  // namespace brimvale::api
