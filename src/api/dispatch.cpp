// Routed commands: the page's server requests by name, their checks, audit lines and answers.
#include "api/dispatch.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/args.hpp"
#include "app/server_app.hpp"
#include "diagnostics/diagnostics.hpp"
#include "extra/extra.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"
#include "rcon/framework.hpp"
#include "rcon/message.hpp"
#include "tasks/server_tasks.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;
using boost::asio::awaitable;

// Far beyond any useful wait; keeps the deadline arithmetic of the timers from overflowing.
constexpr std::uint64_t max_command_timeout_ms = std::uint64_t{100} * 365 * 24 * 3600 * 1000;

// The current time in Unix milliseconds; 0 before 1970.
std::int64_t now_unix_ms() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : since.count();
}

// ---- saved servers ------------------------------------------------------------------------

Result<json> profiles_list(ServerApp& app) {
  auto list = profiles::list_profiles(*app.profiles);
  if (!list) return fail(list.error());
  return profiles::profiles_to_json(*list);
}

Result<json> profile_save(ServerApp& app, const json& args) {
  auto id = arg_id_opt(args);
  if (!id) return fail(id.error());
  auto name = arg_str(args, "name");
  if (!name) return fail(name.error());
  auto host = arg_str(args, "host");
  if (!host) return fail(host.error());
  auto port = arg_port(args);
  if (!port) return fail(port.error());
  auto password = arg_str_opt(args, "password");
  if (!password) return fail(password.error());
  auto color = arg_str_opt(args, "color");
  if (!color) return fail(color.error());

  // A lookup that failed for another reason than a missing row leaves the old address unknown:
  // the link is then treated as pointing elsewhere, so it never keeps talking to a stale address.
  std::optional<profiles::Profile> previous;
  bool previous_unknown = false;
  if (*id) {
    auto found = profiles::get_profile(*app.profiles, **id);
    if (found) {
      previous = std::move(*found);
    } else {
      previous_unknown = found.error() != profiles::no_such_server_text;
    }
  }

  const bool password_given = password->has_value();
  const std::string stored_host = platform::trim_unicode(*host);  // the host as the save stores it
  const std::uint16_t stored_port = *port;
  // Closes the link and forgets its typed password, so a changed address or password never
  // leaves the old connection (or the old password) in use.
  auto forget_connection = [&app](std::int64_t server) {
    if (auto link = links::find_link(*app.links, server)) {
      links::close_link(*link);
      links::set_password(*link, std::nullopt);
      links::reset_retry(*link);
    }
  };
  profiles::ProfileInput input{.id = *id,
                               .name = std::move(*name),
                               .host = std::move(*host),
                               .port = *port,
                               .password = std::move(*password),
                               .color = std::move(*color)};
  bool committed = false;
  auto saved = profiles::save_profile(*app.profiles, input, &committed);
  if (!saved) {
    // Reading the row back can fail after the change was stored: the link is then let go as if
    // the save had succeeded.
    if (*id && committed &&
        (password_given || previous_unknown || address_changed(previous, stored_host, stored_port))) {
      forget_connection(**id);
    }
    return fail(saved.error());
  }

  // Done before anything else can fail.
  if (password_given || previous_unknown || address_changed(previous, saved->host, saved->port)) {
    forget_connection(saved->id);
  }
  return profiles::profile_to_json(*saved);
}

Result<json> profile_delete(ServerApp& app, const json& args) {
  auto id = arg_id(args);
  if (!id) return fail(id.error());
  // The row goes first: when its deletion fails, the link and the tasks are still there.
  auto deleted = profiles::delete_profile(*app.profiles, *id);
  if (!deleted) return fail(deleted.error());
  if (app.tasks) {
    // Tasks of a server that no longer exists never run; a failure here is not the user's concern.
    (void)tasks::delete_server_tasks(*app.tasks, *id);
  }
  links::remove_link(*app.links, *id);
  return json(nullptr);
}

Result<json> profile_record(ServerApp& app, const json& args) {
  auto id = arg_id(args);
  if (!id) return fail(id.error());
  auto record = arg_record(args);
  if (!record) return fail(record.error());
  auto profile = profiles::get_profile(*app.profiles, *id);
  if (!profile) return fail(profile.error());
  auto written = extra::set_recorded(*app.extra, *id, *record);
  if (!written) return fail(written.error());
  if (auto link = links::find_link(*app.links, *id)) links::reset_retry(*link);
  return json(nullptr);
}

json framework_result(const rcon::Framework& framework) {
  json result = json::object();
  result["framework"] = framework_json(framework);
  return result;
}

// ---- connection ---------------------------------------------------------------------------

awaitable<Result<json>> profile_connect(std::shared_ptr<ServerApp> app, json args) {
  auto id = arg_id(args);
  if (!id) co_return fail(id.error());
  auto password = arg_str_opt(args, "password");
  if (!password) co_return fail(password.error());
  auto profile = profiles::get_profile(*app->profiles, *id);
  if (!profile) co_return fail(profile.error());

  profiles::Profile chosen = std::move(*profile);
  std::optional<std::string> typed = std::move(*password);
  auto connected = co_await links::connect_link(app, std::move(chosen), std::move(typed));
  if (!connected) co_return fail(connected.error());
  // The last-used time only orders the list; failing to write it does not undo the connection.
  (void)profiles::mark_profile_used(*app->profiles, *id, now_unix());
  co_return framework_result(*connected);
}

awaitable<Result<json>> rcon_reconnect(std::shared_ptr<ServerApp> app, std::optional<std::int64_t> server) {
  auto target = target_link(*app, server);
  if (!target) co_return fail(target.error());
  profiles::Profile chosen = std::move(target->profile);
  std::optional<std::string> no_password;
  auto connected = co_await links::connect_link(app, std::move(chosen), std::move(no_password));
  if (!connected) co_return fail(connected.error());
  co_return framework_result(*connected);
}

Result<json> rcon_disconnect(ServerApp& app, std::optional<std::int64_t> server, const std::string& actor) {
  if (!server) return json(nullptr);
  // A recorded server stays connected for the recorder.
  if (extra::is_recorded(*app.extra, *server)) return json(nullptr);
  auto link = links::find_link(*app.links, *server);
  if (!link) return json(nullptr);
  log::info(log_target, "Disconnected by {}", actor);
  links::close_link(*link);
  return json(nullptr);
}

// ---- console ------------------------------------------------------------------------------

awaitable<Result<json>> rcon_command(std::shared_ptr<ServerApp> app, json args,
                                     std::optional<std::int64_t> server, std::string actor) {
  auto command = arg_str(args, "command");
  if (!command) co_return fail(command.error());
  auto timeout_ms = arg_timeout_ms(args);
  if (!timeout_ms) co_return fail(timeout_ms.error());
  const std::uint64_t wait_ms = timeout_ms->value_or(default_command_timeout_ms);
  const std::chrono::milliseconds timeout(
      static_cast<std::chrono::milliseconds::rep>(std::min(wait_ms, max_command_timeout_ms)));

  auto target = target_link(*app, server);
  if (!target) co_return fail(target.error());

  std::shared_ptr<links::Link> link = target->link;
  std::string sent = *command;
  auto outcome = co_await links::link_command(link, std::move(sent), timeout);

  const std::int64_t t = now_unix_ms();
  links::push_history(*target->link,
                      links::ConsoleEntry{.t = t, .kind = "command", .text = *command, .by = actor});
  if (!outcome) {
    if (!outcome.error().empty()) {
      links::push_history(*target->link,
                          links::ConsoleEntry{.t = t, .kind = "error", .text = outcome.error()});
    }
    co_return fail(outcome.error());
  }
  std::string shown = platform::trim_end_unicode(outcome->Message);
  if (!shown.empty()) {
    std::string kind = outcome->Type == "Error" ? "error" : "reply";
    links::push_history(*target->link,
                        links::ConsoleEntry{.t = t, .kind = std::move(kind), .text = std::move(shown)});
  }
  co_return links::reply_to_json(std::move(*outcome));
}

Result<json> console_backlog(ServerApp& app, std::optional<std::int64_t> server) {
  auto target = target_link(app, server);
  if (!target) return fail(target.error());
  return links::history_to_json(links::history_snapshot(*target->link));
}

}  // namespace

std::string unknown_action_text(std::string_view cmd) { return fmt::format("Unknown action: {}", cmd); }

Result<Target> target_link(ServerApp& app, std::optional<std::int64_t> server) {
  if (!server) return fail(std::string(no_server_selected_text));
  auto profile = profiles::get_profile(*app.profiles, *server);
  if (!profile) return fail(profile.error());
  auto link = links::get_or_create_link(*app.links, *server);
  return Target{std::move(*profile), std::move(link)};
}

json framework_json(const rcon::Framework& framework) {
  json out = json::object();
  switch (framework.kind) {
    case rcon::Framework::Kind::Oxide:
      out["kind"] = "oxide";
      out["version"] = framework.version;
      break;
    case rcon::Framework::Kind::Carbon:
      out["kind"] = "carbon";
      out["version"] = framework.version;
      break;
    case rcon::Framework::Kind::Vanilla:
      out["kind"] = "vanilla";
      break;
  }
  return out;
}

std::optional<profiles::Profile> previous_profile(profiles::ProfileStore& store,
                                                  std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  auto found = profiles::get_profile(store, *id);
  if (!found) return std::nullopt;
  return std::move(*found);
}

bool address_changed(const std::optional<profiles::Profile>& previous, std::string_view host,
                     std::uint16_t port) {
  return previous && (previous->host != host || previous->port != port);
}

awaitable<Result<json>> api_dispatch(std::shared_ptr<ServerApp> app, std::string cmd, json args,
                                     std::optional<std::int64_t> server, std::string actor) {
  if (cmd == "profiles_list") co_return profiles_list(*app);
  if (cmd == "profile_save") co_return profile_save(*app, args);
  if (cmd == "profile_delete") co_return profile_delete(*app, args);
  if (cmd == "profile_record") co_return profile_record(*app, args);
  if (cmd == "profile_connect") {
    auto result = co_await profile_connect(app, std::move(args));
    co_return result;
  }
  if (cmd == "rcon_connect") co_return fail(std::string(save_first_text));
  if (cmd == "rcon_reconnect") {
    auto result = co_await rcon_reconnect(app, server);
    co_return result;
  }
  if (cmd == "rcon_disconnect") co_return rcon_disconnect(*app, server, actor);
  if (cmd == "rcon_command") {
    auto result = co_await rcon_command(app, std::move(args), server, std::move(actor));
    co_return result;
  }
  if (cmd == "console_backlog") co_return console_backlog(*app, server);
  co_return fail(unknown_action_text(cmd));
}

awaitable<Result<std::string>> api_invoke(std::shared_ptr<ServerApp> app, std::string cmd, json args,
                                          std::optional<std::int64_t> server) {
  std::string actor = current_actor();
  auto outcome =
      co_await api_dispatch(std::move(app), std::move(cmd), std::move(args), server, std::move(actor));
  if (!outcome) co_return fail(diagnostics::scrub_urls(outcome.error()));
  try {
    co_return write_json(*outcome);
  } catch (const std::exception& e) {
    co_return fail(diagnostics::scrub_urls(e.what()));
  }
}

}  // namespace brimvale::api
