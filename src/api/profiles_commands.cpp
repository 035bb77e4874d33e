// Routed commands of saved servers and connections: list, save, delete, record, connect, reconnect,
// disconnect.
#include <utility>

#include <nlohmann/json.hpp>

#include "api/args.hpp"
#include "api/dispatch.hpp"
#include "api/routes.hpp"
#include "base/server_app.hpp"
#include "extra/extra.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/lane.hpp"
#include "platform/page_text.hpp"
#include "platform/runtime.hpp"
#include "platform/unicode.hpp"
#include "rcon/framework.hpp"
#include "tasks/server_tasks.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;

json framework_result(const rcon::Framework& framework) {
  json result = json::object();
  result["framework"] = framework_json(framework);
  return result;
}

// Closes the server's link and forgets its typed password, so a changed address or password never
// leaves the old connection (or the old password) in use. A window watching the server is told,
// as after a drop, so it stops showing a connection that is gone and can reconnect.
void forget_connection(ServerApp& app, std::int64_t server) {
  if (auto link = links::find_link(*app.links, server)) {
    const bool was_connected = links::close_link_reporting(*link);
    links::set_password(*link, std::nullopt);
    links::reset_retry(*link);
    // Like a drop, but nothing went wrong: no warn record.
    if (was_connected) link->events.send(links::status_event(saved_server_changed_text));
  }
}

}  // namespace

json framework_json(const rcon::Framework& framework) {
  // The version is read out of the server's reply: cut as every text of the server is.
  json out = json::object();
  switch (framework.kind) {
    case rcon::Framework::Kind::Oxide:
      out["kind"] = "oxide";
      out["version"] = platform::page_text(framework.version);
      break;
    case rcon::Framework::Kind::Carbon:
      out["kind"] = "carbon";
      out["version"] = platform::page_text(framework.version);
      break;
    case rcon::Framework::Kind::Vanilla:
      out["kind"] = "vanilla";
      break;
  }
  return out;
}

bool address_changed(const std::optional<profiles::Profile>& previous, std::string_view host,
                     std::uint16_t port) {
  return previous && (previous->host != host || previous->port != port);
}

CommandResult profiles_list(Call call) {
  // Store work runs on the blocking pool: a database locked by another process makes it wait,
  // and a task worker that waited would hold up every other page command and console reply.
  auto job = [store = call.app->profiles] { return profiles::list_profiles(*store); };
  auto list = co_await platform::default_runtime().run_blocking(std::move(job));
  if (!list) co_return fail(list.error());
  co_return profiles::profiles_to_json(*list);
}

CommandResult profile_save(Call call) {
  ServerApp& app = *call.app;
  const json& args = call.args;
  auto id = arg_id_opt(args);
  if (!id) co_return fail(id.error());
  auto name = arg_str(args, "name");
  if (!name) co_return fail(name.error());
  auto host = arg_str(args, "host");
  if (!host) co_return fail(host.error());
  auto port = arg_port(args);
  if (!port) co_return fail(port.error());
  auto password = arg_str_opt(args, "password");
  if (!password) co_return fail(password.error());
  auto color = arg_str_opt(args, "color");
  if (!color) co_return fail(color.error());

  // A lookup that failed for another reason than a missing row leaves the old address unknown:
  // the link is then treated as pointing elsewhere, so it never keeps talking to a stale address.
  std::optional<profiles::Profile> previous;
  bool previous_unknown = false;
  if (*id) {
    auto load = [store = app.profiles, server = **id] { return profiles::get_profile(*store, server); };
    auto found = co_await platform::default_runtime().run_blocking(std::move(load));
    if (found) {
      previous = std::move(*found);
    } else {
      previous_unknown = found.error() != profiles::no_such_server_text;
    }
  }

  const bool password_given = password->has_value();
  const std::string stored_host = platform::trim_unicode(*host);  // the host as the save stores it
  const std::uint16_t stored_port = *port;
  profiles::ProfileInput input{.id = *id,
                               .name = std::move(*name),
                               .host = std::move(*host),
                               .port = *port,
                               .password = std::move(*password),
                               .color = std::move(*color)};
  bool committed = false;
  auto save = [store = app.profiles, &input, &committed] { return profiles::save_profile(*store, input, &committed); };
  auto saved = co_await platform::default_runtime().run_blocking(std::move(save));
  if (!saved) {
    // Reading the row back can fail after the change was stored: the link is then let go as if
    // the save had succeeded.
    if (*id && committed &&
        (password_given || previous_unknown || address_changed(previous, stored_host, stored_port))) {
      forget_connection(app, **id);
    }
    co_return fail(saved.error());
  }

  // Done before anything else can fail.
  if (password_given || previous_unknown || address_changed(previous, saved->host, saved->port)) {
    forget_connection(app, saved->id);
  }
  co_return profiles::profile_to_json(*saved);
}

CommandResult profile_delete(Call call) {
  ServerApp& app = *call.app;
  auto id = arg_id(call.args);
  if (!id) co_return fail(id.error());
  // The row goes first: when its deletion fails, the link and the tasks are still there.
  auto job = [profile_store = app.profiles, task_store = app.tasks, id = *id]() -> Result<void> {
    auto deleted = profiles::delete_profile(*profile_store, id);
    if (!deleted) return deleted;
    if (task_store) {
      // Tasks of a server that no longer exists never run; a failure here is not the user's concern.
      (void)tasks::delete_server_tasks(*task_store, id);
    }
    return deleted;
  };
  auto deleted = co_await platform::default_runtime().run_blocking(std::move(job));
  if (!deleted) co_return fail(deleted.error());
  links::remove_link(*app.links, *id);
  co_return json(nullptr);
}

CommandResult profile_record(Call call) {
  ServerApp& app = *call.app;
  auto id = arg_id(call.args);
  if (!id) co_return fail(id.error());
  auto record = arg_record(call.args);
  if (!record) co_return fail(record.error());
  auto load = [store = app.profiles, server = *id] { return profiles::get_profile(*store, server); };
  auto profile = co_await platform::default_runtime().run_blocking(std::move(load));
  if (!profile) co_return fail(profile.error());
  auto write = [store = app.extra, server = *id, on = *record] { return extra::set_recorded(*store, server, on); };
  auto written = co_await platform::default_runtime().run_blocking(std::move(write));
  if (!written) co_return fail(written.error());
  if (auto link = links::find_link(*app.links, *id)) links::reset_retry(*link);
  co_return json(nullptr);
}

CommandResult profile_connect(Call call) {
  auto id = arg_id(call.args);
  if (!id) co_return fail(id.error());
  auto password = arg_str_opt(call.args, "password");
  if (!password) co_return fail(password.error());
  auto load = [store = call.app->profiles, server = *id] { return profiles::get_profile(*store, server); };
  auto profile = co_await platform::default_runtime().run_blocking(std::move(load));
  if (!profile) co_return fail(profile.error());

  profiles::Profile chosen = std::move(*profile);
  std::optional<std::string> typed = std::move(*password);
  auto connected = co_await links::connect_link(call.app, std::move(chosen), std::move(typed));
  if (!connected) co_return fail(connected.error());
  // The last-used time only orders the list; failing to write it does not undo the connection.
  // Written on the store lane after the answer: a database held by another process would
  // otherwise hold the answer (and a worker) through the whole busy wait.
  platform::store_lane().post([store = call.app->profiles, id = *id, now = now_unix()] {
    (void)profiles::mark_profile_used(*store, id, now);
  });
  co_return framework_result(*connected);
}

CommandResult rcon_connect(Call) { co_return fail(std::string(save_first_text)); }

CommandResult rcon_reconnect(Call call) {
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());
  profiles::Profile chosen = std::move(target->profile);
  std::optional<std::string> no_password;
  auto connected = co_await links::connect_link(call.app, std::move(chosen), std::move(no_password));
  if (!connected) co_return fail(connected.error());
  co_return framework_result(*connected);
}

CommandResult rcon_disconnect(Call call) {
  ServerApp& app = *call.app;
  if (!call.server) co_return json(nullptr);
  // A recorded server stays connected for the recorder.
  auto check = [store = app.extra, server = *call.server] { return extra::is_recorded(*store, server); };
  const bool recorded = co_await platform::default_runtime().run_blocking(std::move(check));
  if (recorded) co_return json(nullptr);
  auto link = links::find_link(*app.links, *call.server);
  if (!link) co_return json(nullptr);
  log::info(log_target, "Disconnected by {}", call.actor);
  links::close_link(*link);
  co_return json(nullptr);
}

}  // namespace brimvale::api
