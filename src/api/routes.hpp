// The routed commands of every domain, as dispatch.cpp's name table calls them. Private to src/api.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace brimvale {
struct ServerApp;
}

namespace brimvale::api {

// One routed call: what api_dispatch received, owned by the command while it runs.
struct Call {
  std::shared_ptr<ServerApp> app;
  nlohmann::json args;
  std::optional<std::int64_t> server;
  std::string actor;
};

using CommandResult = boost::asio::awaitable<Result<nlohmann::json>>;

// Each command reads its arguments in order, runs its checks, resolves the selected server where
// it needs one, then acts. Commands that never wait still run as coroutines so that the table
// holds one kind of entry.

// Saved servers and connection (profiles_commands.cpp).
CommandResult profiles_list(Call call);
CommandResult profile_save(Call call);
CommandResult profile_delete(Call call);
CommandResult profile_record(Call call);
CommandResult profile_connect(Call call);
CommandResult rcon_connect(Call call);
CommandResult rcon_reconnect(Call call);
CommandResult rcon_disconnect(Call call);

// Console (console_commands.cpp).
CommandResult rcon_command(Call call);
CommandResult console_backlog(Call call);

// Players, bans and items (players_commands.cpp).
CommandResult players_refresh(Call call);
CommandResult players_known(Call call);
CommandResult bans_list(Call call);
CommandResult player_kick(Call call);
CommandResult player_ban(Call call);
CommandResult player_unban(Call call);
CommandResult player_give(Call call);

// Live figures of one server (figures_commands.cpp).
CommandResult server_info(Call call);
CommandResult world_info(Call call);

// Player-count history and the recorder (history_commands.cpp).
CommandResult stats_history(Call call);
CommandResult history_all(Call call);
CommandResult recorder_status(Call call);

// Plugins (plugins_commands.cpp).
CommandResult plugins_list(Call call);
CommandResult plugin_action(Call call);
CommandResult plugin_updates(Call call);

// Steam (steam_commands.cpp).
CommandResult steam_key_status(Call call);
CommandResult steam_key_save(Call call);
CommandResult steam_info(Call call);

// Scheduled tasks (tasks_commands.cpp).
CommandResult tasks_list(Call call);
CommandResult task_save(Call call);
CommandResult task_delete(Call call);
CommandResult task_run_now(Call call);

}  // namespace brimvale::api
