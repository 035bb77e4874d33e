// Routed commands of one server's live figures.
// Not served yet: each name answers as an unknown action until its domain is built.
#include "api/dispatch.hpp"
#include "api/routes.hpp"

namespace brimvale::api {

CommandResult server_info(Call) { co_return fail(unknown_action_text("server_info")); }
CommandResult world_info(Call) { co_return fail(unknown_action_text("world_info")); }

}  // namespace brimvale::api
