// Online players: the strict reader of "playerlist" replies and the players_refresh JSON.
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"
#include "players/players.hpp"

namespace brimvale::players {
namespace {

using json = nlohmann::json;

enum class Kind { any, text, number };

struct Field {
  std::string_view key;
  Kind kind;
};

// The entry's keys in declared order, which is also the order of the positional form.
constexpr std::array<Field, 6> fields = {{
    {"SteamID", Kind::any},
    {"DisplayName", Kind::text},
    {"Ping", Kind::number},
    {"Address", Kind::text},
    {"ConnectedSeconds", Kind::number},
    {"Health", Kind::number},
}};

constexpr std::string_view entry_name = "struct RawPlayer";

const Field* field_named(std::string_view key) {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// What a refused value was, in the words of the failure text.
std::string describe(const json& value, bool opening) {
  if (opening) return value.is_object() ? "map" : "sequence";
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return fmt::format("string {}", write_json(json(json_detail::fault_excerpt(text))));
    }
    case json::value_t::object:
      return "map";
    case json::value_t::array:
      return "sequence";
    default:
      return "a value";
  }
}

std::string_view expected_of(Kind kind) { return kind == Kind::text ? "a string" : "f64"; }

std::optional<std::string> check_field(const Field& field, const json& value, bool opening) {
  const bool ok = field.kind == Kind::any ||
                  (field.kind == Kind::text && !opening && value.is_string()) ||
                  (field.kind == Kind::number && !opening && value.is_number());
  if (ok) return std::nullopt;
  return fmt::format("invalid type: {}, expected {}", describe(value, opening), expected_of(field.kind));
}

// The shape of a reply, checked while it is read so a fault is placed where it is.
std::optional<std::string> check_reply(const JsonPlace& at, const json& value) {
  if (at.depth == 0) {
    if (value.is_array()) return std::nullopt;
    return fmt::format("invalid type: {}, expected a sequence", describe(value, at.opening));
  }
  if (at.depth == 1) {
    if (at.opening) return std::nullopt;
    if (value.is_object()) {
      if (value.contains("SteamID")) return std::nullopt;
      return std::string("missing field `SteamID`");
    }
    if (value.is_array()) {
      if (!value.empty()) return std::nullopt;
      return fmt::format("invalid length 0, expected {} with 1 to {} elements", entry_name, fields.size());
    }
    return fmt::format("invalid type: {}, expected {}", describe(value, false), entry_name);
  }
  if (at.depth != 2) return std::nullopt;  // inside a value that is skipped or taken whole
  if (at.in_object) {
    const Field* field = field_named(at.key);
    return field ? check_field(*field, value, at.opening) : std::nullopt;
  }
  if (at.index >= fields.size()) {
    return fmt::format("invalid length {}, expected {} with 1 to {} elements", at.index + 1, entry_name,
                       fields.size());
  }
  return check_field(fields[at.index], value, at.opening);
}

// Only the entry's own keys may not come twice; others are skipped anyway.
bool refuse_entry_duplicate(std::size_t depth, std::string_view name) {
  return depth == 2 && field_named(name) != nullptr;
}

// Truncation toward zero, saturating at the 64-bit bounds; NaN gives 0.
std::int64_t saturating_int(double value) {
  constexpr double two_63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= two_63) return std::numeric_limits<std::int64_t>::max();
  if (value < -two_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

double number_of(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// An entry that passed check_reply, as its six values (absent ones null).
std::array<const json*, 6> values_of(const json& entry) {
  static const json absent;
  std::array<const json*, 6> out;
  out.fill(&absent);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (entry.is_array()) {
      if (i < entry.size()) out[i] = &entry[i];
    } else if (auto it = entry.find(fields[i].key); it != entry.end()) {
      out[i] = &*it;
    }
  }
  return out;
}

std::string without_port(const std::string& address) {
  const auto colon = address.rfind(':');
  return colon == std::string::npos ? address : address.substr(0, colon);
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

Result<std::vector<OnlinePlayer>> parse_playerlist(std::string_view reply) {
  const std::string text = platform::trim_unicode(reply);
  const ValueCheck check = check_reply;
  auto parsed = parse_strict_json(text, refuse_entry_duplicate, check);
  if (!parsed) return fail(std::string(playerlist_failure_prefix) + parsed.error());
  std::vector<OnlinePlayer> players;
  players.reserve(parsed->size());
  for (const json& entry : *parsed) {
    const auto v = values_of(entry);
    OnlinePlayer p;
    p.steam_id = json_text(*v[0]);
    if (p.steam_id.empty()) continue;
    p.name = text_of(*v[1]);
    p.ping = saturating_int(number_of(*v[2]));
    p.address = without_port(text_of(*v[3]));
    p.connected_seconds = saturating_int(number_of(*v[4]));
    p.health = number_of(*v[5]);
    players.push_back(std::move(p));
  }
  return players;
}

nlohmann::json online_players_json(const std::vector<OnlinePlayer>& players) {
  json out = json::array();
  for (const auto& p : players) {
    out.push_back({{"steamId", p.steam_id},
                   {"name", p.name},
                   {"ping", p.ping},
                   {"address", p.address},
                   {"connectedSeconds", p.connected_seconds},
                   {"health", std::isfinite(p.health) ? json(p.health) : json(nullptr)}});
  }
  return out;
}

}  // namespace brimvale::players
