// Online players: the strict reader of "playerlist" replies and the players_refresh JSON.
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/page_text.hpp"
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

// What a refused scalar was, in the words of the failure text.
std::string describe_string(std::string_view text) {
  return fmt::format("string {}", write_json(json(json_detail::fault_excerpt(text))));
}
std::string describe_float(double value) { return fmt::format("floating point `{}`", json(value).dump()); }
template <class Int>
std::string describe_integer(Int value) {
  return fmt::format("integer `{}`", value);
}

std::string_view expected_of(Kind kind) { return kind == Kind::text ? "a string" : "f64"; }

std::string invalid_length(std::size_t length) {
  return fmt::format("invalid length {}, expected {} with 1 to {} elements", length, entry_name, fields.size());
}

// Truncation toward zero, saturating at the 64-bit bounds; NaN gives 0.
std::int64_t saturating_int(double value) {
  constexpr double two_63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= two_63) return std::numeric_limits<std::int64_t>::max();
  if (value < -two_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string without_port(std::string address) {
  if (const auto colon = address.rfind(':'); colon != std::string::npos) address.resize(colon);
  return address;
}

// Reads the reply's entries straight into OnlinePlayer records as the parser meets them, checking
// the shape on the way so that a fault is refused where it is; nothing else of the reply is kept.
class PlayerlistReader final : public JsonEvents {
 public:
  // Only a Steam ID takes null or a boolean, and gives no text for them: the entry is dropped.
  // Each scalar comes with how to describe it, which is only written when it is refused.
  bool null() override {
    return scalar([] { return std::string("null"); }, [](Entry& e, const Field&) { e.steam_id.clear(); });
  }
  bool boolean(bool v) override {
    return scalar([v] { return fmt::format("boolean `{}`", v); }, [](Entry& e, const Field&) { e.steam_id.clear(); });
  }
  bool number_integer(number_integer_t v) override {
    return number([v] { return describe_integer(v); }, static_cast<double>(v), [v] { return std::to_string(v); });
  }
  bool number_unsigned(number_unsigned_t v) override {
    return number([v] { return describe_integer(v); }, static_cast<double>(v), [v] { return std::to_string(v); });
  }
  bool number_float(number_float_t v, const string_t&) override {
    return number([v] { return describe_float(v); }, v, [v] { return json(v).dump(); });
  }
  bool binary(binary_t&) override {
    return scalar([] { return std::string("a value"); }, [](Entry&, const Field&) {});
  }
  bool string(string_t& v) override {
    if (depth_ == 2) {
      const Field* field = current();
      if (field && field->kind != Kind::number) {
        if (!advance()) return false;
        (field == &fields[0] ? entry_.steam_id : field == &fields[1] ? entry_.name : entry_.address) = std::move(v);
        return true;
      }
    }
    return scalar([&v] { return describe_string(v); }, [](Entry&, const Field&) {});
  }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 2) return true;  // inside a value that is skipped or taken whole
    field_ = field_named(k);
    if (!field_) return true;
    const unsigned bit = 1u << static_cast<unsigned>(field_ - fields.data());
    if (seen_ & bit) return refuse(fmt::format("duplicate field `{}`", json_detail::fault_excerpt(k)));
    seen_ |= bit;
    return true;
  }

  std::string refusal() const override { return error_; }
  // Whether the reader stopped at a player beyond max_online_players.
  bool too_many() const { return too_many_; }
  std::vector<OnlinePlayer> take() { return std::move(players_); }

 private:
  // An entry as far as it has been read.
  struct Entry {
    std::string steam_id;
    std::string name;
    std::string address;
    double ping = 0;
    double connected_seconds = 0;
    double health = 0;
  };

  // The field the value starting now fills at level 2; null for an unknown key.
  const Field* current() const {
    if (entry_is_object_) return field_;
    return index_ < fields.size() ? &fields[index_] : nullptr;
  }

  // Counts a positional value; false (refused) for a seventh.
  bool advance() {
    if (entry_is_object_) return true;
    if (index_ >= fields.size()) return refuse(invalid_length(index_ + 1));
    ++index_;
    return true;
  }

  // A value of the kind `got` describes where the shape expects `field`; true when it fits.
  bool fits(const Field* field, Kind got) { return !field || field->kind == Kind::any || field->kind == got; }

  template <class Describe, class Assign>
  bool scalar(Describe got, Assign assign) {
    if (depth_ == 0) return refuse(fmt::format("invalid type: {}, expected a sequence", got()));
    if (depth_ == 1) return refuse(fmt::format("invalid type: {}, expected {}", got(), entry_name));
    if (depth_ > 2) return true;
    const Field* field = current();
    if (!advance()) return false;
    if (!fits(field, Kind::any)) {
      return refuse(fmt::format("invalid type: {}, expected {}", got(), expected_of(field->kind)));
    }
    if (field) assign(entry_, *field);
    return true;
  }

  template <class Describe, class Text>
  bool number(Describe got, double value, Text text) {
    if (depth_ != 2) return scalar(got, [](Entry&, const Field&) {});
    const Field* field = current();
    if (!advance()) return false;
    if (!field) return true;
    if (field->kind == Kind::text) return refuse(fmt::format("invalid type: {}, expected a string", got()));
    if (field == &fields[0]) {
      entry_.steam_id = text();
    } else if (field == &fields[2]) {
      entry_.ping = value;
    } else if (field == &fields[4]) {
      entry_.connected_seconds = value;
    } else {
      entry_.health = value;
    }
    return true;
  }

  bool open(bool object) {
    const std::string_view what = object ? "map" : "sequence";
    if (depth_ == 0 && object) return refuse(fmt::format("invalid type: {}, expected a sequence", what));
    if (depth_ == 1) {
      entry_ = Entry{};
      entry_is_object_ = object;
      index_ = 0;
      seen_ = 0;
      field_ = nullptr;
    } else if (depth_ == 2) {
      const Field* field = current();
      if (!advance()) return false;
      if (field && field->kind != Kind::any) {
        return refuse(fmt::format("invalid type: {}, expected {}", what, expected_of(field->kind)));
      }
      // A Steam ID that is an array or an object gives no text: the entry is dropped.
      if (field) entry_.steam_id.clear();
    }
    ++depth_;
    return true;
  }

  bool close() {
    if (--depth_ != 1) return true;
    if (entry_is_object_ ? (seen_ & 1u) == 0 : index_ == 0) {
      return refuse(entry_is_object_ ? std::string("missing field `SteamID`") : invalid_length(0));
    }
    if (entry_.steam_id.empty()) return true;
    if (players_.size() == max_online_players) {
      too_many_ = true;
      return false;
    }
    OnlinePlayer p;
    p.steam_id = std::move(entry_.steam_id);
    p.name = std::move(entry_.name);
    p.ping = saturating_int(entry_.ping);
    p.address = without_port(std::move(entry_.address));
    p.connected_seconds = saturating_int(entry_.connected_seconds);
    p.health = entry_.health;
    players_.push_back(std::move(p));
    return true;
  }

  bool refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }

  std::size_t depth_ = 0;  // 1 inside the reply's array, 2 inside an entry, deeper inside a value
  bool entry_is_object_ = true;
  std::size_t index_ = 0;            // positional form: values read so far
  const Field* field_ = nullptr;     // object form: the field of the member being read
  unsigned seen_ = 0;                // object form: known keys read so far, one bit each
  Entry entry_;
  std::vector<OnlinePlayer> players_;
  std::string error_;
  bool too_many_ = false;
};

}  // namespace

std::string json_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

Result<std::vector<OnlinePlayer>> parse_playerlist(std::string_view reply) {
  std::string storage;
  PlayerlistReader reader;
  auto scanned = scan_strict_json(trim_reply(reply, storage), reader);
  if (reader.too_many()) return fail(std::string(too_many_players_text));
  if (!scanned) return fail(std::string(playerlist_failure_prefix) + scanned.error());
  return reader.take();
}

nlohmann::json online_players_json(const std::vector<OnlinePlayer>& players) {
  json out = json::array();
  for (const auto& p : players) {
    out.push_back({{"steamId", platform::page_text(p.steam_id)},
                   {"name", platform::page_text(p.name)},
                   {"ping", p.ping},
                   {"address", platform::page_text(p.address)},
                   {"connectedSeconds", p.connected_seconds},
                   {"health", std::isfinite(p.health) ? json(p.health) : json(nullptr)}});
  }
  return out;
}

std::vector<std::uint8_t> online_players_text(const std::vector<OnlinePlayer>& players) {
  JsonTextWriter out;
  std::size_t bytes = 2;
  for (const auto& p : players) {
    bytes += 112 + platform::page_text_bound(p.steam_id.size()) + platform::page_text_bound(p.name.size()) +
             platform::page_text_bound(p.address.size());
  }
  out.reserve(bytes);
  std::string scratch;  // a cut text
  out.begin_array();
  for (const auto& p : players) {
    out.begin_object();
    out.key("address");
    out.string(platform::page_view(p.address, scratch));
    out.key("connectedSeconds");
    out.integer(p.connected_seconds);
    out.key("health");
    out.number(p.health);
    out.key("name");
    out.string(platform::page_view(p.name, scratch));
    out.key("ping");
    out.integer(p.ping);
    out.key("steamId");
    out.string(platform::page_view(p.steam_id, scratch));
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace brimvale::players
