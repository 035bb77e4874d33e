// Routed commands of players, bans and items: the online list with its history, the known players,
// the ban list, and kick, ban, unban and give.
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/args.hpp"
#include "api/dispatch.hpp"
#include "api/routes.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/lane.hpp"
#include "platform/memory_release.hpp"
#include "platform/page_text.hpp"
#include "platform/runtime.hpp"
#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"
#include "players/players.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;

constexpr std::size_t max_short_name_bytes = 64;
constexpr std::uint32_t max_give_amount = 100000;

std::string save_error_text(std::string_view error) { return fmt::format("Could not save player history: {}", error); }
std::string read_error_text(std::string_view error) { return fmt::format("Could not read player history: {}", error); }

// The page's ban list from either form of the reply, or the refusal of a list too long to read.
boost::asio::awaitable<Result<json>> read_bans(std::string reply) {
  const std::size_t size = reply.size();
  auto read = [&reply, size]() -> Result<json> {
    auto bans = players::parse_ban_list(reply);
    if (!bans) {
      platform::release_reply_memory(size);
      return fail(bans.error());
    }
    json answer = raw_json(players::bans_text(*bans));
    *bans = std::vector<players::ServerBan>();  // `= {}` would keep the capacity
    platform::release_reply_memory(size);
    return answer;
  };
  co_return co_await platform::read_reply(size, std::move(read));
}

// The players_known answer to a caller that gave the latest sighting it holds.
struct KnownEnvelope {
  bool full = false;
  std::int64_t total = 0;
};

// The players_known answer as text written straight from `rows` (the array alone without an
// envelope); the rows are let go first, and a long list's memory is then given back.
json known_answer(std::vector<players::KnownPlayer> rows, std::optional<KnownEnvelope> envelope) {
  auto text = envelope ? players::known_changes_text(rows, envelope->full, envelope->total)
                       : players::known_players_text(rows);
  rows = std::vector<players::KnownPlayer>();  // `= {}` would keep the capacity
  platform::release_reply_memory(text.size());
  return raw_json(std::move(text));
}

// The name a ban gives the server. The page names a player as it shows the name, a long one cut
// and followed by the words that say so; the server's ban record takes the name whole, as this
// server's player history has it, or, for a player the history does not know, the part the page
// showed: never those words. Any other name goes as given.
boost::asio::awaitable<std::string> ban_name(std::shared_ptr<ServerApp> app, std::string server_key,
                                             std::string steam_id, std::string given) {
  const auto kept = platform::page_text_kept(given);
  if (!kept) co_return given;
  auto job = [store = app->players, key = std::move(server_key), id = std::move(steam_id)] {
    return players::known_player_name(*store, key, id);
  };
  auto known = co_await platform::default_runtime().run_blocking(std::move(job));
  // A history that cannot be read holds up no ban: the part shown is the best name left.
  if (known && *known) co_return std::move(**known);
  co_return std::string(*kept);
}

}  // namespace

CommandResult players_refresh(Call call) {
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());
  std::shared_ptr<links::Link> link = target->link;
  std::string command = "playerlist";
  auto reply = co_await links::link_command_text(std::move(link), std::move(command));
  if (!reply) co_return fail(reply.error());
  const std::size_t size = reply->size();
  auto read = [&text = *reply] { return players::parse_playerlist(text); };
  auto players = co_await platform::read_reply(size, std::move(read));
  // The records hold all that is used of the reply: its text goes now rather than at the end.
  std::string().swap(*reply);
  if (!players) co_return fail(players.error());

  // The save is one transaction over up to a few hundred rows: it runs on the blocking pool so a
  // worker never waits for the database while replies queue behind it.
  auto job = [store = call.app->players, key = profiles::server_key(target->profile), list = &*players,
              now = now_unix()]() { return players::save_player_history(*store, key, *list, now); };
  auto saved = co_await platform::default_runtime().run_blocking(std::move(job));
  if (!saved) co_return fail(save_error_text(saved.error()));
  // The answer is written as text straight from the records, and a large reply's memory is given
  // back once the records are gone.
  auto write = [&list = *players, size] {
    json answer = raw_json(players::online_players_text(list));
    list = std::vector<players::OnlinePlayer>();  // `= {}` would keep the capacity
    platform::release_reply_memory(size);
    return answer;
  };
  json out = co_await platform::read_reply(size, std::move(write));
  co_return out;
}

CommandResult players_known(Call call) {
  // With "since" (the latest last sighting the caller holds) only the players seen from then on
  // travel, with the number of all of them: a long history would otherwise be read, sent and
  // parsed in full on every poll. A "since" ahead of the clock (the clock went back) gets the
  // whole list, marked full.
  auto since = arg_since(call.args);
  if (!since) co_return fail(since.error());
  const auto empty = [&] {
    return *since ? json{{"full", true}, {"players", json::array()}, {"total", 0}} : json::array();
  };
  // No selected server, or one deleted meanwhile, has no known players; a store that cannot say
  // which server is selected fails instead, so a broken store never reads as an empty history.
  if (!call.server) co_return empty();
  auto target = target_link(*call.app, call.server);
  if (!target) {
    if (target.error() == profiles::no_such_server_text) co_return empty();
    co_return fail(target.error());
  }
  // The query and the answer's text are made on the blocking pool, and the rows let go there, on
  // the thread that read them: rows built on one thread and freed on another cost the allocator
  // about as much again as the query. Only the text, one block, crosses to the caller.
  const std::string key = profiles::server_key(target->profile);
  if (*since && **since <= now_unix()) {
    auto job = [store = call.app->players, key, from = **since]() -> Result<json> {
      auto changes = players::load_known_players_since(*store, key, from);
      if (!changes) return fail(read_error_text(changes.error()));
      return known_answer(std::move(changes->players), KnownEnvelope{false, changes->total});
    };
    co_return co_await platform::default_runtime().run_blocking(std::move(job));
  }
  auto job = [store = call.app->players, key, whole = since->has_value()]() -> Result<json> {
    auto known = players::load_known_players(*store, key);
    if (!known) return fail(read_error_text(known.error()));
    std::optional<KnownEnvelope> envelope;
    if (whole) envelope = KnownEnvelope{true, static_cast<std::int64_t>(known->size())};
    return known_answer(std::move(*known), envelope);
  };
  co_return co_await platform::default_runtime().run_blocking(std::move(job));
}

CommandResult bans_list(Call call) {
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());
  std::shared_ptr<links::Link> link = target->link;
  std::string command = "bans";
  auto reply = co_await links::link_command_text(link, std::move(command));
  if (!reply) co_return fail(reply.error());
  if (platform::trim_start_unicode(*reply).starts_with('[')) co_return co_await read_bans(std::move(*reply));
  // Servers without the JSON form answer "bans" with a message; their text list is "banlistex".
  std::string fallback = "banlistex";
  auto text = co_await links::link_command_text(std::move(link), std::move(fallback));
  if (!text) co_return fail(text.error());
  co_return co_await read_bans(std::move(*text));
}

CommandResult player_kick(Call call) {
  auto steam_id = arg_str(call.args, "steamId");
  if (!steam_id) co_return fail(steam_id.error());
  auto reason = arg_str(call.args, "reason");
  if (!reason) co_return fail(reason.error());
  if (auto checked = check_steam_id(*steam_id); !checked) co_return fail(checked.error());
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());

  log::info(log_target, "{} kicked {} on {}", call.actor, *steam_id, target->profile.name);
  std::string command = fmt::format("kick {} {}", *steam_id, quote_arg(*reason));
  co_return co_await send_action(target->link, std::move(command));
}

CommandResult player_ban(Call call) {
  auto steam_id = arg_str(call.args, "steamId");
  if (!steam_id) co_return fail(steam_id.error());
  auto name = arg_str(call.args, "name");
  if (!name) co_return fail(name.error());
  auto reason = arg_str(call.args, "reason");
  if (!reason) co_return fail(reason.error());
  if (auto checked = check_steam_id(*steam_id); !checked) co_return fail(checked.error());
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());

  std::shared_ptr<ServerApp> app = call.app;
  std::string key = profiles::server_key(target->profile);
  std::string id = *steam_id;
  std::string given = std::move(*name);
  const std::string named = co_await ban_name(std::move(app), std::move(key), std::move(id), std::move(given));

  log::info(log_target, "{} banned {} on {}", call.actor, *steam_id, target->profile.name);
  std::shared_ptr<links::Link> link = target->link;
  std::string ban = fmt::format("banid {} {} {}", *steam_id, quote_arg(named), quote_arg(*reason));
  auto banned = co_await send_action(link, std::move(ban));
  if (!banned) co_return fail(banned.error());
  // The ban stands whatever becomes of the kick that follows it.
  std::string kick = fmt::format("kick {} {}", *steam_id, quote_arg(fmt::format("Banned: {}", *reason)));
  auto kicked = co_await links::link_command_text(std::move(link), std::move(kick));
  (void)kicked;
  co_return std::move(*banned);
}

CommandResult player_unban(Call call) {
  auto steam_id = arg_str(call.args, "steamId");
  if (!steam_id) co_return fail(steam_id.error());
  if (auto checked = check_steam_id(*steam_id); !checked) co_return fail(checked.error());
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());

  log::info(log_target, "{} unbanned {} on {}", call.actor, *steam_id, target->profile.name);
  std::string command = fmt::format("unban {}", *steam_id);
  co_return co_await send_action(target->link, std::move(command));
}

CommandResult player_give(Call call) {
  auto steam_id = arg_str(call.args, "steamId");
  if (!steam_id) co_return fail(steam_id.error());
  auto short_name = arg_str(call.args, "shortname");
  if (!short_name) co_return fail(short_name.error());
  auto amount = arg_amount(call.args);
  if (!amount) co_return fail(amount.error());
  if (auto checked = check_steam_id(*steam_id); !checked) co_return fail(checked.error());
  if (short_name->empty() || short_name->size() > max_short_name_bytes || !is_item_short_name(*short_name)) {
    co_return fail(fmt::format("Not a valid item short name: {}", *short_name));
  }
  if (*amount == 0 || *amount > max_give_amount) co_return fail(std::string("Amount must be between 1 and 100,000."));
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());

  log::info(log_target, "{} gave {} x {} to {} on {}", call.actor, *amount, *short_name, *steam_id,
            target->profile.name);
  // The short name's allowed characters cannot break out of its quotes.
  std::string command = fmt::format("inventory.giveto {} \"{}\" {}", *steam_id, *short_name, *amount);
  co_return co_await send_action(target->link, std::move(command));
}

}  // namespace brimvale::api
