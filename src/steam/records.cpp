// Steam records as JSON: the Web API's three reply records, and a profile's cached and page forms.
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/page_text.hpp"
#include "platform/strict_json.hpp"
#include "steam/steam.hpp"

namespace brimvale::steam {
namespace {

using json = nlohmann::json;
using Type = json::value_t;

// Each reader below looks one member up in `object` and leaves `out` alone when the member is
// missing; it returns false when the member must make the whole record unreadable.

const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Only JSON integers are accepted, so 3.0 or 1e3 is refused. An integer the parser stored as
// unsigned must fit int64: 9223372036854775807 passes, 9223372036854775808 returns false. `out` is
// written only on success.
bool int64_value(const json& value, std::int64_t& out) {
  if (value.type() == Type::number_integer) {
    out = value.get<std::int64_t>();
    return true;
  }
  if (value.type() == Type::number_unsigned) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;
}

// Widens through int64_value, then range-checks. -1 and 4294967296 are refused, and 252490 fits.
// Rust's app id is read through this check.
bool uint32_value(const json& value, std::uint32_t& out) {
  std::int64_t wide = 0;
  if (!int64_value(value, wide) || wide < 0 || wide > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

// Absent passes unless `required`, and `out` keeps its default. A present null is not a string, so
// it fails here, unlike optional_text_field.
bool text_field(const json& object, std::string_view key, std::string& out, bool required) {
  const json* value = member(object, key);
  if (!value) return !required;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Null counts as absent, so `out` stays empty on a fresh record. Any other non-string value
// refuses the record.
bool optional_text_field(const json& object, std::string_view key, std::optional<std::string>& out) {
  const json* value = member(object, key);
  if (!value || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// A present null fails, because int64_value accepts only integers. Only a missing key falls back
// to the default.
bool int64_field(const json& object, std::string_view key, std::int64_t& out, bool required) {
  const json* value = member(object, key);
  if (!value) return !required;
  return int64_value(*value, out);
}

// Reads into a plain int64 first, because int64_value takes a non-optional reference. Null and
// absent both leave `out` empty.
bool optional_int64_field(const json& object, std::string_view key, std::optional<std::int64_t>& out) {
  const json* value = member(object, key);
  if (!value || value->is_null()) return true;
  std::int64_t read = 0;
  if (!int64_value(*value, read)) return false;
  out = read;
  return true;
}

// Only JSON true or false is accepted; 0, 1 and "true" make the record unreadable.
bool bool_field(const json& object, std::string_view key, bool& out, bool required) {
  const json* value = member(object, key);
  if (!value) return !required;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

// A list of records, each read by `read` from an object.
template <class T, class Read>
bool list_value(const json& value, std::vector<T>& out, Read read) {
  // `out` is cleared first, so a list replaces any earlier contents, and an empty array yields an
  // empty list. On false `out` may hold a partial list; every caller then discards the whole
  // reply.
  if (!value.is_array()) return false;
  out.clear();
  out.reserve(value.size());
  for (const json& element : value) {
    if (!element.is_object()) return false;
    T item;
    if (!read(element, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

// The && chain stops at the first refused field. Only steamid is required, and
// communityvisibilitystate stays 0 when absent.
bool read_summary(const json& o, Summary& s) {
  return text_field(o, "steamid", s.steamid, true) &&
         int64_field(o, "communityvisibilitystate", s.communityvisibilitystate, false) &&
         optional_text_field(o, "profileurl", s.profileurl) && optional_text_field(o, "avatar", s.avatar) &&
         optional_int64_field(o, "timecreated", s.timecreated);
}

// SteamId is required. A missing EconomyBan leaves the text empty, and missing counts stay 0.
bool read_ban_entry(const json& o, BanEntry& b) {
  return text_field(o, "SteamId", b.SteamId, true) && bool_field(o, "CommunityBanned", b.CommunityBanned, false) &&
         int64_field(o, "NumberOfVACBans", b.NumberOfVACBans, false) &&
         int64_field(o, "DaysSinceLastBan", b.DaysSinceLastBan, false) &&
         int64_field(o, "NumberOfGameBans", b.NumberOfGameBans, false) &&
         text_field(o, "EconomyBan", b.EconomyBan, false);
}

// appid goes through uint32_value directly because no uint32 field reader exists. A missing appid
// returns false, since the null pointer short-circuits the &&.
bool read_game(const json& o, Game& g) {
  const json* appid = member(o, "appid");
  return appid && uint32_value(*appid, g.appid) && int64_field(o, "playtime_forever", g.playtime_forever, false);
}

// The body as one JSON object; none when it is not one.
std::optional<json> read_object(std::string_view body) {
  // Top-level arrays, strings and numbers are refused, as is any body the strict parser rejects.
  auto parsed = parse_strict_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// rust_hours as the cached text writes it: shortest round-trip form, null when not finite.
json hours_value(const std::optional<double>& hours) {
  // NaN and infinities have no JSON form, so they become null. A finite value is stored as a JSON
  // float.
  if (!hours || !std::isfinite(*hours)) return nullptr;
  return *hours;
}

template <class T>
json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// Any JSON number is taken, integer or float: 12 reads as 12.0. Null leaves `out` empty, while
// text or a boolean refuses the record.
bool read_hours(const json& value, std::optional<double>& out) {
  if (value.is_null()) return true;
  if (!value.is_number()) return false;
  out = value.get<double>();
  return true;
}

// A rustHours key that is absent and one that is null both leave rust_hours empty. The first check
// is skipped when the pointer is null, and read_hours accepts null.
bool steam_info_from_object(const json& o, SteamInfo& info) {
  const json* hours = member(o, "rustHours");
  return text_field(o, "steamId", info.steam_id, true) && optional_text_field(o, "profileUrl", info.profile_url) &&
         optional_text_field(o, "avatar", info.avatar) && bool_field(o, "private", info.is_private, true) &&
         optional_int64_field(o, "accountCreated", info.account_created) &&
         int64_field(o, "vacBans", info.vac_bans, true) && int64_field(o, "gameBans", info.game_bans, true) &&
         optional_int64_field(o, "daysSinceLastBan", info.days_since_last_ban) &&
         bool_field(o, "communityBanned", info.community_banned, true) &&
         bool_field(o, "economyBanned", info.economy_banned, true) && (!hours || read_hours(*hours, info.rust_hours)) &&
         int64_field(o, "checked", info.checked, true);
}

// The twelve values in field order; optional ones may be null.
bool steam_info_from_array(const json& a, SteamInfo& info) {
  // The positional form: index 0 steam_id through 10 rust_hours and 11 checked. A length other
  // than 12 is refused before any element is indexed, so a[0] to a[11] are in range.
  if (a.size() != 12) return false;
  auto text = [](const json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto optional_text = [](const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto boolean = [](const json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
  auto optional_int = [](const json& v, std::optional<std::int64_t>& out) {
    if (v.is_null()) return true;
    std::int64_t read = 0;
    if (!int64_value(v, read)) return false;
    out = read;
    return true;
  };
  // Non-optional positions use int64_value or boolean directly, so a null there, e.g. at index 5
  // for vac_bans, refuses the whole array.
  return text(a[0], info.steam_id) && optional_text(a[1], info.profile_url) && optional_text(a[2], info.avatar) &&
         boolean(a[3], info.is_private) && optional_int(a[4], info.account_created) &&
         int64_value(a[5], info.vac_bans) && int64_value(a[6], info.game_bans) &&
         optional_int(a[7], info.days_since_last_ban) && boolean(a[8], info.community_banned) &&
         boolean(a[9], info.economy_banned) && read_hours(a[10], info.rust_hours) && int64_value(a[11], info.checked);
}

}  // namespace

// A "response" object is required. Missing "players" yields an empty list, but a present non-array
// or one bad entry rejects the whole reply.
std::optional<SummariesReply> read_summaries_reply(std::string_view body) {
  auto o = read_object(body);
  if (!o) return std::nullopt;
  const json* response = member(*o, "response");
  if (!response || !response->is_object()) return std::nullopt;
  SummariesReply reply;
  if (const json* players = member(*response, "players")) {
    if (!list_value(*players, reply.response.players, read_summary)) return std::nullopt;
  }
  return reply;
}

// "players" sits at the top level here, not under "response"; when it is absent, the reply has no
// players.
std::optional<BansReply> read_bans_reply(std::string_view body) {
  auto o = read_object(body);
  if (!o) return std::nullopt;
  BansReply reply;
  if (const json* players = member(*o, "players")) {
    if (!list_value(*players, reply.players, read_ban_entry)) return std::nullopt;
  }
  return reply;
}

// Absent or null "games" leaves games unset. An explicit [] instead gives an engaged empty vector,
// so callers can tell "no list" from "no games".
std::optional<GamesReply> read_games_reply(std::string_view body) {
  auto o = read_object(body);
  if (!o) return std::nullopt;
  const json* response = member(*o, "response");
  if (!response || !response->is_object()) return std::nullopt;
  GamesReply reply;
  if (const json* games = member(*response, "games"); games && !games->is_null()) {
    std::vector<Game> list;
    if (!list_value(*games, list, read_game)) return std::nullopt;
    reply.response.games = std::move(list);
  }
  return reply;
}

std::string steam_info_text(const SteamInfo& info) {
  // Written by hand: the cached text keeps the field order, which a JSON object would sort.
  auto text = [](const std::optional<std::string>& value) { return write_json(optional_value(value)); };
  // Doubled braces are literal braces in fmt. fmt prints the booleans as true or false and the
  // integers in decimal, which is valid JSON. Strings and optionals go through write_json for
  // quoting, escaping and null.
  return fmt::format(
      R"({{"steamId":{},"profileUrl":{},"avatar":{},"private":{},"accountCreated":{},"vacBans":{},)"
      R"("gameBans":{},"daysSinceLastBan":{},"communityBanned":{},"economyBanned":{},"rustHours":{},"checked":{}}})",
      write_json(info.steam_id), text(info.profile_url), text(info.avatar), info.is_private,
      write_json(optional_value(info.account_created)), info.vac_bans, info.game_bans,
      write_json(optional_value(info.days_since_last_ban)), info.community_banned, info.economy_banned,
      write_json(hours_value(info.rust_hours)), info.checked);
}

// Accepts both the object form written by steam_info_text and the twelve-value array form.
// Anything else, such as a bare string, returns none.
std::optional<SteamInfo> read_steam_info(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::nullopt;
  SteamInfo info;
  if (parsed->is_object()) {
    if (!steam_info_from_object(*parsed, info)) return std::nullopt;
  } else if (parsed->is_array()) {
    if (!steam_info_from_array(*parsed, info)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Profiles are cut before they are kept; a longer text was kept by an older version, and the
  // profile is fetched again rather than sent to the window whole.
  const auto too_long = [](const std::optional<std::string>& text) {
    // Compares bytes, not characters; a text of exactly page_text_max_bytes is still accepted.
    return text && text->size() > platform::page_text_max_bytes;
  };
  if (too_long(info.profile_url) || too_long(info.avatar)) return std::nullopt;
  return info;
}

// Each profile becomes an nlohmann object, whose default map sorts keys when serialised. Its key
// order therefore differs from the hand-written order of steam_info_text.
json steam_infos_json(const std::vector<SteamInfo>& infos) {
  json players = json::array();
  for (const SteamInfo& info : infos) {
    players.push_back({
        {"steamId", info.steam_id},
        {"profileUrl", optional_value(info.profile_url)},
        {"avatar", optional_value(info.avatar)},
        {"private", info.is_private},
        {"accountCreated", optional_value(info.account_created)},
        {"vacBans", info.vac_bans},
        {"gameBans", info.game_bans},
        {"daysSinceLastBan", optional_value(info.days_since_last_ban)},
        {"communityBanned", info.community_banned},
        {"economyBanned", info.economy_banned},
        {"rustHours", hours_value(info.rust_hours)},
        {"checked", info.checked},
    });
  }
  // An empty input gives an empty JSON array, not null.
  return players;
}

}  // namespace brimvale::steam
