// Reading the status and settings reports that the user interface sends as JSON.
#include "desktop/desktop.hpp"

#include <limits>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace brimvale::desktop {
namespace {

using nlohmann::json;

// Each reader stores the field's value in `out` and returns nullopt, or returns the
// reason the value is refused and leaves `out` alone.
using Refusal = std::optional<std::string>;

Refusal read_bool(const json& value, std::string_view name, bool& out) {
  if (!value.is_boolean()) return fmt::format("\"{}\" must be true or false", name);
  out = value.get<bool>();
  return std::nullopt;
}

Refusal read_server(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
  } else if (value.is_string()) {
    out = value.get<std::string>();
  } else {
    return "\"server\" must be a text or null";
  }
  return std::nullopt;
}

Refusal read_players(const json& value, std::optional<std::int64_t>& out) {
  // The parser keeps non-negative integers as unsigned, and anything with a fraction or
  // an exponent, or too large for 64 bits, as a float.
  if (value.is_null()) {
    out.reset();
  } else if (value.is_number_unsigned()) {
    const auto count = value.get<std::uint64_t>();
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return "\"players\" is too large";
    }
    out = static_cast<std::int64_t>(count);
  } else if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
  } else {
    return "\"players\" must be a whole number or null";
  }
  return std::nullopt;
}

// Looks up `name` in an object; absent keys read as null.
const json& member(const json& object, const char* name) {
  static const json null_value;
  auto it = object.find(name);
  return it == object.end() ? null_value : *it;
}

}  // namespace

ReadResult<Status> read_status(const json& value) {
  const json* connected = nullptr;
  const json* server = nullptr;
  const json* players = nullptr;
  if (value.is_object()) {
    auto it = value.find("connected");
    if (it == value.end()) return std::string("\"connected\" is missing");
    connected = &*it;
    server = &member(value, "server");
    players = &member(value, "players");
  } else if (value.is_array()) {
    if (value.size() != 3) return std::string("a status array must have exactly 3 elements");
    connected = &value[0];
    server = &value[1];
    players = &value[2];
  } else {
    return std::string("a status must be an object or an array");
  }

  Status status;
  if (Refusal r = read_bool(*connected, "connected", status.connected)) return std::move(*r);
  if (Refusal r = read_server(*server, status.server)) return std::move(*r);
  if (Refusal r = read_players(*players, status.players)) return std::move(*r);
  return status;
}

ReadResult<Settings> read_settings(const json& value) {
  static constexpr const char* keys[] = {"closeToTray", "minimizeToTray", "keepAwake", "trayNoticeShown"};
  bool flags[4] = {};
  if (!value.is_object() && !value.is_array()) {
    return std::string("settings must be an object or an array");
  }
  if (value.is_array() && value.size() != 4) {
    return std::string("a settings array must have exactly 4 elements");
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const json* field = nullptr;
    if (value.is_object()) {
      auto it = value.find(keys[i]);
      if (it == value.end()) return fmt::format("\"{}\" is missing", keys[i]);
      field = &*it;
    } else {
      field = &value[i];
    }
    if (Refusal r = read_bool(*field, keys[i], flags[i])) return std::move(*r);
  }
  return Settings{flags[0], flags[1], flags[2], flags[3]};
}

}  // namespace brimvale::desktop
