// Routed commands of the Steam Web API key and profile look-ups.
#include <utility>

#include <nlohmann/json.hpp>

#include "api/args.hpp"
#include "api/dispatch.hpp"
#include "api/routes.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "log/log.hpp"
#include "platform/runtime.hpp"
#include "platform/unicode.hpp"
#include "steam/steam.hpp"

namespace brimvale::api {

using json = nlohmann::json;

CommandResult steam_key_status(Call call) {
  // Store work runs on the blocking pool: a database locked by another process makes it wait,
  // and a task worker that waited would hold up every other page command and console reply.
  auto check = [store = call.app->steam] { return steam::has_steam_api_key(*store); };
  const bool set = co_await platform::default_runtime().run_blocking(std::move(check));
  co_return json{{"set", set}};
}

CommandResult steam_key_save(Call call) {
  auto key = arg_str(call.args, "key");
  if (!key) co_return fail(key.error());
  std::string trimmed = platform::trim_unicode(*key);
  steam::SteamStore& store = *call.app->steam;

  if (trimmed.empty()) {
    auto remove = [&store] { return steam::remove_steam_api_key(store); };
    auto removed = co_await platform::default_runtime().run_blocking(std::move(remove));
    if (!removed) co_return fail(removed.error());
    log::info(log_target, "{} removed the Steam API key", call.actor);
    co_return json(nullptr);
  }

  auto saved = co_await steam::save_steam_api_key(store, std::move(trimmed));
  if (!saved) co_return fail(saved.error());
  log::info(log_target, "{} saved a Steam API key", call.actor);
  co_return json(nullptr);
}

CommandResult steam_info(Call call) {
  auto ids = arg_steam_ids(call.args);
  if (!ids) co_return fail(ids.error());
  cut_steam_ids(*ids);
  const std::int64_t now = now_unix();
  auto lookup = co_await steam::lookup_steam_infos(*call.app->steam, std::move(*ids), now);
  if (!lookup) co_return fail(lookup.error());
  co_return json{{"enabled", lookup->enabled}, {"players", steam::steam_infos_json(lookup->players)}};
}

}  // namespace brimvale::api
