// Routed commands of one server's live figures: "serverinfo" with its stats sample, and the world's
// size and seed.
#include <utility>

#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "api/routes.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/lane.hpp"
#include "platform/runtime.hpp"
#include "stats/stats.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;

json number_or_null(std::optional<std::int64_t> value) { return value ? json(*value) : json(nullptr); }

}  // namespace

CommandResult server_info(Call call) {
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());
  std::shared_ptr<links::Link> link = target->link;
  std::string command = "serverinfo";
  auto reply = co_await links::link_command_text(link, std::move(command));
  if (!reply) co_return fail(reply.error());
  // The record holds all that is used of the reply: its text goes now rather than at the end.
  auto read = [](const std::string& text) { return stats::parse_serverinfo(text); };
  auto info = co_await platform::read_reply_once(std::move(*reply), std::move(read));
  if (!info) co_return fail(info.error());

  const std::int64_t now = now_unix();
  // A save may wait for the file while another connection writes: on the blocking pool, off the
  // workers. The daily prune it may start runs apart from it.
  auto job = [store = call.app->stats, key = profiles::server_key(target->profile), figures = &*info, now] {
    return stats::save_stats_sample(*store, key, *figures, now);
  };
  auto saved = co_await platform::default_runtime().run_blocking(std::move(job));
  if (saved) {
    links::store_server_info(*link, *info, *saved ? std::optional<std::int64_t>(now) : std::nullopt);
  } else {
    log::warn(log_target, "Could not save stats sample: {}", saved.error());
  }
  co_return stats::server_info_json(*info);
}

CommandResult world_info(Call call) {
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());
  std::shared_ptr<links::Link> link = target->link;
  std::string size_command = "server.worldsize";
  auto size = co_await links::link_command_text(link, std::move(size_command));
  if (!size) co_return fail(size.error());
  std::string seed_command = "server.seed";
  auto seed = co_await links::link_command_text(std::move(link), std::move(seed_command));
  if (!seed) co_return fail(seed.error());
  json out = json::object();
  out["worldSize"] = number_or_null(stats::parse_reply_number(*size));
  out["seed"] = number_or_null(stats::parse_reply_number(*seed));
  co_return out;
}

}  // namespace brimvale::api
