// Routed commands of plugins.
// Not served yet: each name answers as an unknown action until its domain is built.
#include "api/dispatch.hpp"
#include "api/routes.hpp"

namespace brimvale::api {

CommandResult plugins_list(Call) { co_return fail(unknown_action_text("plugins_list")); }
CommandResult plugin_action(Call) { co_return fail(unknown_action_text("plugin_action")); }
CommandResult plugin_updates(Call) { co_return fail(unknown_action_text("plugin_updates")); }

}  // namespace brimvale::api
