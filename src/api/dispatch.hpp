// Routed commands: the page's server requests by name, their checks, audit lines and answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "plugins/plugins.hpp"
#include "profiles/profiles.hpp"

namespace brimvale {
struct ServerApp;
}
namespace brimvale::links {
struct Link;
}
namespace brimvale::rcon {
struct Framework;
}

namespace brimvale::api {

// Log target of the audit lines.
inline constexpr std::string_view log_target = "brimvale_lib::api";

inline constexpr std::string_view no_server_selected_text = "No server selected yet.";
inline constexpr std::string_view save_first_text = "Save the server first, then connect to it.";
// Reason of the "rcon://status" event when a save of the server lets its live connection go.
inline constexpr std::string_view saved_server_changed_text =
    "The saved server changed, so its connection was closed.";
// rcon_command waits this long for its reply when the page gives no timeoutMs.
inline constexpr std::int64_t default_command_timeout_ms = 10000;

// "Unknown action: {}" with the name as received.
std::string unknown_action_text(std::string_view cmd);

// The selected server of a call: its saved profile and its link, held for one command.
struct Target {
  profiles::Profile profile;
  std::shared_ptr<links::Link> link;
};

// Resolves the window's selected server. Failure: no_server_selected_text for none, then
// get_profile's texts. Creates the link (not connected) when missing; never connects. Any thread;
// takes the servers store's lock, then the hub lock, one after the other.
Result<Target> target_link(ServerApp& app, std::optional<std::int64_t> server);

// The plugin framework of the link's server. Failure: plugins::no_plugin_framework_text for a
// vanilla server or while no framework has been detected. Any thread; the framework lock only.
Result<plugins::PluginFramework> require_plugin_framework(const links::Link& link);

// An action the server refused: it answers such a command with a reply of Type "Error" (a kick of
// a player it does not know, a plugin it will not unload), whose Message says why.
inline constexpr std::string_view refused_type = "Error";
inline constexpr std::string_view refused_without_text = "The server refused the command.";

// Sends one administrative command on the link (command_text_timeout): the reply's Message as a
// JSON string as platform::page_text cuts it, or, when the server refused it (refused_type), a
// failure with that Message whole as its text (refused_without_text when empty; api_invoke cuts a
// failure once, as a whole); a failed exchange gives the link's failure text. Holds no lock across
// the wait.
boost::asio::awaitable<Result<nlohmann::json>> send_action(std::shared_ptr<links::Link> link,
                                                           std::string command);

// {"kind": "oxide"|"carbon", "version": v} or {"kind": "vanilla"}, the version as
// platform::page_text cuts it. Pure.
nlohmann::json framework_json(const rcon::Framework& framework);

// True when `previous` exists and its host differs byte for byte from `host`, or its port from
// `port`. Pure.
bool address_changed(const std::optional<profiles::Profile>& previous, std::string_view host,
                     std::uint16_t port);

// Runs one routed command: `cmd` matched exactly, its arguments read in order from `args` (any
// JSON; only an object has members), its checks, the selected server `server` where the command
// needs it, then its action. Returns the command's JSON value or its sentence; every name that is
// not served gives unknown_action_text. Audit lines go to log_target at info with `actor`; no
// password ever reaches a record or a failure text from here. Runs on the default runtime (link
// operations may start tasks there); holds no lock across a wait.
boost::asio::awaitable<Result<nlohmann::json>> api_dispatch(std::shared_ptr<ServerApp> app, std::string cmd,
                                                            nlohmann::json args,
                                                            std::optional<std::int64_t> server,
                                                            std::string actor);

// The page's edge of api_dispatch: the actor from the environment (current_actor), the
// dispatch, then the value written as compact JSON text (text that is not UTF-8 becomes U+FFFD)
// or the failure text with every URL's secrets hidden (diagnostics::scrub_urls) and then cut as
// platform::page_text cuts it. Failure: that text, or the JSON writer's message (scrubbed and cut
// the same way). Same threads as api_dispatch.
boost::asio::awaitable<Result<std::string>> api_invoke(std::shared_ptr<ServerApp> app, std::string cmd,
                                                       nlohmann::json args,
                                                       std::optional<std::int64_t> server);

}  // namespace brimvale::api
