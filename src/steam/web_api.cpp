// Steam Web API requests: targets, failure texts, the three reply records and profile look-ups.
#include <algorithm>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/page_text.hpp"
#include "platform/unicode.hpp"
#include "steam/steam.hpp"

namespace brimvale::steam {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// Bytes copied unescaped into a query value: ASCII letters, digits, the marks - . _ ~ and the
// comma, which keeps a joined steamids list as plain commas. Every other byte, each byte of a
// multi-byte UTF-8 character included, is percent-encoded by steam_url.
bool is_kept_in_value(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == ',';
}

// The unused pointer argument only selects the overload by reply type, so steam_get can call
// decode for any of its three Reply types; the null pointer it passes is never read.
std::optional<SummariesReply> decode(std::string_view body, const SummariesReply*) {
  return read_summaries_reply(body);
}
std::optional<BansReply> decode(std::string_view body, const BansReply*) { return read_bans_reply(body); }
std::optional<GamesReply> decode(std::string_view body, const GamesReply*) { return read_games_reply(body); }

// The failure text of a status other than 200.
std::string status_failure(int status) {
  // Both 401 and 403 mean Steam refused the key, and 429 means too many requests; any other status
  // gets the generic text with its number.
  if (status == 401 || status == 403) return std::string(key_rejected_text);
  if (status == 429) return std::string(rate_limited_text);
  return status_error_text(status);
}

// The accounts of one group of owned-games requests, looked up together.
awaitable<std::vector<std::optional<double>>> fetch_hours_group(const platform::HttpClient& client,
                                                                 const std::string& key,
                                                                 const std::vector<std::string>& ids) {
  // The Operation type comes from a co_spawn that only appears inside decltype, so no request is
  // sent for it; the ranged parallel group needs one operation type shared by every element of the
  // vector.
  const auto executor = co_await asio::this_coro::executor;
  using Operation = decltype(asio::co_spawn(executor, fetch_rust_hours(client, key, std::string()), asio::deferred));
  std::vector<Operation> operations;
  operations.reserve(ids.size());
  for (const std::string& id : ids) {
    auto request = fetch_rust_hours(client, key, id);
    operations.push_back(asio::co_spawn(executor, std::move(request), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(operations));
  auto until = asio::experimental::wait_for_all();
  // wait_for_all lets every request finish even if one fails; failures and hours are indexed by
  // each operation's place in the vector, while order only records completion order.
  auto [order, failures, hours] = co_await group.async_wait(until, asio::use_awaitable);
  // fetch_rust_hours never fails; anything that escaped it counts as no figure.
  for (std::size_t i = 0; i < failures.size() && i < hours.size(); ++i) {
    if (failures[i]) hours[i].reset();
  }
  // Guarantees one slot per id, so the caller's hours[i - start] stays in range.
  hours.resize(ids.size());
  co_return std::move(hours);
}

}  // namespace

// Example: path "p" with query {{"a[0]","x y"}} gives "/p?a%5B0%5D=x%20y". Keys escape only the
// square brackets and pass every other byte unchanged. An empty query still leaves the trailing
// "?".
std::string steam_url(std::string_view path, const Query& query) {
  std::string url = "/";
  url.append(path);
  url.push_back('?');
  bool first = true;
  for (const auto& [key, value] : query) {
    if (!first) url.push_back('&');
    first = false;
    for (char c : key) {
      if (c == '[') {
        url.append("%5B");
      } else if (c == ']') {
        url.append("%5D");
      } else {
        url.push_back(c);
      }
    }
    url.push_back('=');
    for (char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (is_kept_in_value(byte)) {
        url.push_back(c);
      } else {
        // Two uppercase hex digits per byte, so a space (0x20) becomes "%20".
        url.append(fmt::format("%{:02X}", byte));
      }
    }
  }
  return url;
}

std::string steam_transport_error(const platform::HttpError& error) {
  return "Couldn't reach Steam: " + std::string(platform::http_error_description(error.kind));
}

std::string status_error_text(int status) { return fmt::format("Steam answered with an error ({}).", status); }

template <class Reply>
awaitable<Result<Reply>> steam_get(const platform::HttpClient& client, std::string path, Query query) {
  std::string target = steam_url(path, query);
  // Any status but 200 fails on its status alone: its body is never waited for.
  auto answer = co_await client.get(std::move(target), platform::HttpReadBody::only_200);
  if (!answer) co_return fail(steam_transport_error(answer.error()));
  if (answer->status != 200) co_return fail(status_failure(answer->status));
  if (answer->body_error) co_return fail(steam_transport_error(*answer->body_error));
  auto reply = decode(answer->body, static_cast<const Reply*>(nullptr));
  // A body that does not decode is reported as a transport failure of the decode kind.
  if (!reply) co_return fail(steam_transport_error({platform::HttpErrorKind::decode, {}}));
  co_return std::move(*reply);
}

// The template is defined only in this file, so these three instantiations are the only Reply
// types callers can use.
template awaitable<Result<SummariesReply>> steam_get<SummariesReply>(const platform::HttpClient&, std::string,
                                                                     Query);
template awaitable<Result<BansReply>> steam_get<BansReply>(const platform::HttpClient&, std::string, Query);
template awaitable<Result<GamesReply>> steam_get<GamesReply>(const platform::HttpClient&, std::string, Query);

// Any failure, or a reply with no games list or no matching app, gives no figure rather than an
// error. Minutes become hours: 90 minutes gives 1.5.
awaitable<std::optional<double>> fetch_rust_hours(const platform::HttpClient& client, std::string key,
                                                  std::string steam_id) {
  Query query = {{"key", std::move(key)},
                 {"steamid", std::move(steam_id)},
                 {"include_played_free_games", "1"},
                 {"appids_filter[0]", std::to_string(rust_app_id)}};
  std::string path(owned_games_path);
  auto reply = co_await steam_get<GamesReply>(client, std::move(path), std::move(query));
  if (!reply || !reply->response.games) co_return std::nullopt;
  for (const Game& game : *reply->response.games) {
    if (game.appid == rust_app_id) co_return static_cast<double>(game.playtime_forever) / 60.0;
  }
  co_return std::nullopt;
}

// Summaries and bans are fetched one after the other, and either failing fails the whole call.
// Owned-games failures only leave an account's hours empty.
awaitable<Result<std::vector<SteamInfo>>> fetch_profiles(const platform::HttpClient& client, std::string key,
                                                         std::vector<std::string> steam_ids, std::int64_t now) {
  std::string joined;
  for (const std::string& id : steam_ids) {
    if (!joined.empty()) joined.push_back(',');
    joined.append(id);
  }

  Query summaries_query = {{"key", key}, {"steamids", joined}};
  std::string summaries_target(summaries_path);
  auto summaries = co_await steam_get<SummariesReply>(client, std::move(summaries_target), std::move(summaries_query));
  if (!summaries) co_return fail(summaries.error());

  Query bans_query = {{"key", key}, {"steamids", joined}};
  std::string bans_target(bans_path);
  auto bans = co_await steam_get<BansReply>(client, std::move(bans_target), std::move(bans_query));
  if (!bans) co_return fail(bans.error());

  // One record per distinct id, at its first place.
  std::vector<SteamInfo> infos;
  std::unordered_map<std::string, std::size_t> index;
  for (const std::string& id : steam_ids) {
    // Duplicates keep their first slot: ids {a, b, a} give two records, a then b.
    if (!index.emplace(id, infos.size()).second) continue;
    SteamInfo info;
    info.steam_id = id;
    info.checked = now;
    infos.push_back(std::move(info));
  }

  // Players that were not asked for are skipped, and asked ids missing from a reply keep their
  // default fields.
  for (const Summary& summary : summaries->response.players) {
    const auto found = index.find(summary.steamid);
    if (found == index.end()) continue;
    SteamInfo& info = infos[found->second];
    // Any visibility state other than 3 counts as private.
    info.is_private = summary.communityvisibilitystate != 3;
    // Cut before the profile is kept: the cache serves only the window, and a text of megabytes
    // would be stored, read back and sent to the page at every look-up.
    info.profile_url = platform::page_optional_text(summary.profileurl);
    info.avatar = platform::page_optional_text(summary.avatar);
    info.account_created = summary.timecreated;
  }

  for (const BanEntry& entry : bans->players) {
    const auto found = index.find(entry.SteamId);
    if (found == index.end()) continue;
    SteamInfo& info = infos[found->second];
    info.vac_bans = entry.NumberOfVACBans;
    info.game_bans = entry.NumberOfGameBans;
    info.community_banned = entry.CommunityBanned;
    // Any EconomyBan text other than "none", in any letter case, counts as banned, the empty text
    // included.
    info.economy_banned = !platform::equals_ignoring_ascii_case(entry.EconomyBan, "none");
    // The reply may carry any pair of 64-bit counts: add them in a wider type so the sum
    // cannot overflow.
    const bool banned =
        static_cast<__int128>(entry.NumberOfVACBans) + static_cast<__int128>(entry.NumberOfGameBans) >= 1;
    // The days since the last ban are kept only when at least one VAC or game ban is counted.
    info.days_since_last_ban = banned ? std::optional<std::int64_t>(entry.DaysSinceLastBan) : std::nullopt;
  }

  // Private accounts are never asked for owned games, so their rust_hours stay as default-built.
  std::vector<std::size_t> public_accounts;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (!infos[i].is_private) public_accounts.push_back(i);
  }
  // Groups cap the requests in flight. With a cap of 4, ten public accounts are fetched as
  // positions 0–3, 4–7 and 8–9, each group finishing before the next starts.
  for (std::size_t start = 0; start < public_accounts.size(); start += max_owned_games_in_flight) {
    const std::size_t end = std::min(public_accounts.size(), start + max_owned_games_in_flight);
    std::vector<std::string> group;
    for (std::size_t i = start; i < end; ++i) group.push_back(infos[public_accounts[i]].steam_id);
    auto hours = co_await fetch_hours_group(client, key, group);
    // i - start maps each account back to its position within the group's results.
    for (std::size_t i = start; i < end; ++i) infos[public_accounts[i]].rust_hours = hours[i - start];
  }
  co_return infos;
}

}  // namespace brimvale::steam
