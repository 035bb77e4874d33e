// Routed commands of players, bans and items.
// Not served yet: each name answers as an unknown action until its domain is built.
#include "api/dispatch.hpp"
#include "api/routes.hpp"

namespace brimvale::api {

CommandResult players_refresh(Call) { co_return fail(unknown_action_text("players_refresh")); }
CommandResult players_known(Call) { co_return fail(unknown_action_text("players_known")); }
CommandResult bans_list(Call) { co_return fail(unknown_action_text("bans_list")); }
CommandResult player_kick(Call) { co_return fail(unknown_action_text("player_kick")); }
CommandResult player_ban(Call) { co_return fail(unknown_action_text("player_ban")); }
CommandResult player_unban(Call) { co_return fail(unknown_action_text("player_unban")); }
CommandResult player_give(Call) { co_return fail(unknown_action_text("player_give")); }

}  // namespace brimvale::api
