// The routed-command entry: the name table, the selected server, and the page's edge.
#include "api/dispatch.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/args.hpp"
#include "api/routes.hpp"
#include "base/server_app.hpp"
#include "diagnostics/diagnostics.hpp"
#include "links/links.hpp"
#include "platform/page_text.hpp"
#include "platform/strict_json.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;
using boost::asio::awaitable;

struct Route {
  std::string_view name;
  CommandResult (*run)(Call);
};

// Every routed command by its exact name. A name not here is an unknown action.
constexpr Route routes[] = {
    {"profiles_list", profiles_list},
    {"profile_save", profile_save},
    {"profile_delete", profile_delete},
    {"profile_record", profile_record},
    {"profile_connect", profile_connect},
    {"rcon_connect", rcon_connect},
    {"rcon_reconnect", rcon_reconnect},
    {"rcon_disconnect", rcon_disconnect},
    {"rcon_command", rcon_command},
    {"console_backlog", console_backlog},
    {"players_refresh", players_refresh},
    {"players_known", players_known},
    {"bans_list", bans_list},
    {"player_kick", player_kick},
    {"player_ban", player_ban},
    {"player_unban", player_unban},
    {"player_give", player_give},
    {"server_info", server_info},
    {"world_info", world_info},
    {"stats_history", stats_history},
    {"history_all", history_all},
    {"recorder_status", recorder_status},
    {"plugins_list", plugins_list},
    {"plugin_action", plugin_action},
    {"plugin_updates", plugin_updates},
    {"steam_key_status", steam_key_status},
    {"steam_key_save", steam_key_save},
    {"steam_info", steam_info},
    {"tasks_list", tasks_list},
    {"task_save", task_save},
    {"task_delete", task_delete},
    {"task_run_now", task_run_now},
};

}  // namespace

std::string unknown_action_text(std::string_view cmd) { return fmt::format("Unknown action: {}", cmd); }

Result<Target> target_link(ServerApp& app, std::optional<std::int64_t> server) {
  if (!server) return fail(std::string(no_server_selected_text));
  auto profile = profiles::get_profile(*app.profiles, *server);
  if (!profile) return fail(profile.error());
  auto link = links::get_or_create_link(*app.links, *server);
  return Target{std::move(*profile), std::move(link)};
}

Result<plugins::PluginFramework> require_plugin_framework(const links::Link& link) {
  const auto framework = links::get_framework(link);
  if (framework && framework->kind == rcon::Framework::Kind::Oxide) return plugins::PluginFramework::oxide;
  if (framework && framework->kind == rcon::Framework::Kind::Carbon) return plugins::PluginFramework::carbon;
  return fail(std::string(plugins::no_plugin_framework_text));
}

awaitable<Result<json>> send_action(std::shared_ptr<links::Link> link, std::string command) {
  auto reply = co_await links::link_command(std::move(link), std::move(command), links::command_text_timeout);
  if (!reply) co_return fail(reply.error());
  // The window shows either text as one line: a long one is cut as the console's texts are, or a
  // reply of megabytes would hold the page up for minutes. A refusal stays whole here: a caller may
  // put words before it, and the failure is cut once, as a whole, where it leaves for the window
  // (api_invoke), so its count is that of the server's own text.
  if (reply->Type == refused_type) {
    co_return fail(reply->Message.empty() ? std::string(refused_without_text) : std::move(reply->Message));
  }
  co_return json(platform::page_text(reply->Message));
}

awaitable<Result<json>> api_dispatch(std::shared_ptr<ServerApp> app, std::string cmd, json args,
                                     std::optional<std::int64_t> server, std::string actor) {
  for (const Route& route : routes) {
    if (route.name != cmd) continue;
    Call call{.app = std::move(app), .args = std::move(args), .server = server, .actor = std::move(actor)};
    auto result = co_await route.run(std::move(call));
    co_return result;
  }
  co_return fail(unknown_action_text(cmd));
}

awaitable<Result<std::string>> api_invoke(std::shared_ptr<ServerApp> app, std::string cmd, json args,
                                          std::optional<std::int64_t> server) {
  std::string actor = current_actor();
  auto outcome =
      co_await api_dispatch(std::move(app), std::move(cmd), std::move(args), server, std::move(actor));
  // A failure is only ever shown, never kept: each is cut as the texts of outside origin it may
  // carry are (a server's refusal, a site's or a feed's words), after its secrets are hidden so no
  // cut can split one.
  if (!outcome) co_return fail(platform::page_text(diagnostics::scrub_urls(outcome.error())));
  try {
    co_return write_json(*outcome);
  } catch (const std::exception& e) {
    co_return fail(platform::page_text(diagnostics::scrub_urls(e.what())));
  }
}

}  // namespace brimvale::api
