// Routed commands of the Steam Web API key and look-ups.
// Not served yet: each name answers as an unknown action until its domain is built.
#include "api/dispatch.hpp"
#include "api/routes.hpp"

namespace brimvale::api {

CommandResult steam_key_status(Call) { co_return fail(unknown_action_text("steam_key_status")); }
CommandResult steam_key_save(Call) { co_return fail(unknown_action_text("steam_key_save")); }
CommandResult steam_info(Call) { co_return fail(unknown_action_text("steam_info")); }

}  // namespace brimvale::api
