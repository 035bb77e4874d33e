// The "serverinfo" record: a strict reader on nlohmann's SAX interface, the window's JSON and the copy.
#include <array>
#include <bitset>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/decimal.hpp"
#include "platform/page_text.hpp"
#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"
#include "stats/stats.hpp"

namespace brimvale::stats {
namespace {

using json = nlohmann::json;

// Says which one of a Field's four member pointers is set; the reader dispatches on it instead of
// testing the pointers for null.
enum class Kind { text, integer, real, boolean };

// One accepted key of the reply's object. Only the pointer matching `kind` is filled; the helpers
// below rely on aggregate order, so the member order here must not change.
struct Field {
  std::string_view key;
  Kind kind;
  std::string ServerInfo::*text = nullptr;
  std::int64_t ServerInfo::*integer = nullptr;
  double ServerInfo::*real = nullptr;
  bool ServerInfo::*boolean = nullptr;
};

constexpr Field text_field(std::string_view key, std::string ServerInfo::*m) { return {key, Kind::text, m}; }
constexpr Field int_field(std::string_view key, std::int64_t ServerInfo::*m) {
  return {key, Kind::integer, nullptr, m};
}

// The position of an entry here is its bit in the reader's `seen_`, so the count 17 must match the
// bitset's size when a field is added.
const std::array<Field, 17> fields = {
    text_field("Hostname", &ServerInfo::Hostname),
    int_field("MaxPlayers", &ServerInfo::MaxPlayers),
    int_field("Players", &ServerInfo::Players),
    int_field("Queued", &ServerInfo::Queued),
    int_field("Joining", &ServerInfo::Joining),
    int_field("EntityCount", &ServerInfo::EntityCount),
    text_field("GameTime", &ServerInfo::GameTime),
    int_field("Uptime", &ServerInfo::Uptime),
    text_field("Map", &ServerInfo::Map),
    Field{"Framerate", Kind::real, nullptr, nullptr, &ServerInfo::Framerate},
    int_field("Memory", &ServerInfo::Memory),
    int_field("NetworkIn", &ServerInfo::NetworkIn),
    int_field("NetworkOut", &ServerInfo::NetworkOut),
    Field{"Restarting", Kind::boolean, nullptr, nullptr, nullptr, &ServerInfo::Restarting},
    text_field("SaveCreatedTime", &ServerInfo::SaveCreatedTime),
    int_field("Version", &ServerInfo::Version),
    text_field("Protocol", &ServerInfo::Protocol),
};

// The wording used after "expected" in refusals; the final return is reached only for a value
// outside the enum.
std::string_view expected_of(Kind kind) {
  switch (kind) {
    case Kind::text:
      return "a string";
    case Kind::integer:
      return "i64";
    case Kind::real:
      return "f64";
    case Kind::boolean:
      return "a boolean";
  }
  return "a value";
}

// Fills a ServerInfo from the events of one JSON text; the first fault stops the parse.
class Reader final : public JsonEvents {
 public:
  // A null is refused for every known key: the assign always fails, and unknown keys or nested
  // values never reach it.
  bool null() override {
    return scalar("null", [](const Field&, ServerInfo&) { return false; });
  }
  bool boolean(bool v) override {
    return scalar(fmt::format("boolean `{}`", v), [v](const Field& f, ServerInfo& info) {
      if (f.kind != Kind::boolean) return false;
      info.*f.boolean = v;
      return true;
    });
  }
  // An integer also fills a real field, converted to double, so "Framerate": 60 is accepted; text
  // and boolean fields refuse it.
  bool number_integer(number_integer_t v) override {
    return scalar(fmt::format("integer `{}`", v), [v](const Field& f, ServerInfo& info) {
      if (f.kind == Kind::integer) {
        info.*f.integer = v;
        return true;
      }
      if (f.kind == Kind::real) {
        info.*f.real = static_cast<double>(v);
        return true;
      }
      return false;
    });
  }
  // Values above the i64 maximum are refused up front only for an integer field of the reply's
  // object. For example, "Players": 9223372036854775808 gives "invalid value: integer
  // `9223372036854775808`, expected i64". A real field takes the value as a double, and an unknown
  // key skips it.
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()) && current_ &&
        current_->kind == Kind::integer && depth_ == 1) {
      return refuse(fmt::format("invalid value: integer `{}`, expected i64", v));
    }
    return scalar(fmt::format("integer `{}`", v), [v](const Field& f, ServerInfo& info) {
      if (f.kind == Kind::integer) {
        info.*f.integer = static_cast<std::int64_t>(v);
        return true;
      }
      if (f.kind == Kind::real) {
        info.*f.real = static_cast<double>(v);
        return true;
      }
      return false;
    });
  }
  // The message quotes an excerpt of the literal as sent, not the parsed double.
  bool number_float(number_float_t v, const string_t& literal) override {
    std::string got = fmt::format("floating point `{}`", json_detail::fault_excerpt(literal));
    return scalar(got, [v](const Field& f, ServerInfo& info) {
      if (f.kind != Kind::real) return false;
      info.*f.real = v;
      return true;
    });
  }
  // `got` is formatted before `scalar` runs, because the assign moves the parser's string into the
  // field.
  bool string(string_t& v) override {
    std::string got = fmt::format("string {}", json(json_detail::fault_excerpt(v)).dump());
    return scalar(got, [&v](const Field& f, ServerInfo& info) {
      if (f.kind != Kind::text) return false;
      info.*f.text = std::move(v);
      return true;
    });
  }
  bool binary(binary_t&) override { return refuse("invalid type: byte array, expected struct ServerInfo"); }

  bool start_object(std::size_t) override { return open("map"); }
  // No check for absent keys happens here: a key that never came keeps the value of a
  // default-constructed ServerInfo.
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return open("sequence"); }
  bool end_array() override {
    --depth_;
    return true;
  }

  // Only keys directly in the reply's object count. `current_` is cleared first, so an unknown
  // key's value is skipped rather than written to the previous field.
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    current_ = nullptr;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != k) continue;
      if (seen_.test(i)) return refuse(fmt::format("duplicate field `{}`", k));
      seen_.set(i);
      current_ = &fields[i];
    }
    return true;
  }

  ServerInfo take() { return std::move(info_); }
  std::string refusal() const override { return error_; }

 private:
  // Depth 0 means the whole reply is a scalar. Depth above 1 can only be inside the value of an
  // unknown key, because `open` refuses nested values of known keys.
  template <class Assign>
  bool scalar(const std::string& got, Assign assign) {
    if (depth_ == 0) return refuse(fmt::format("invalid type: {}, expected struct ServerInfo", got));
    if (depth_ > 1 || !current_) return true;  // inside a skipped value, or an unknown key
    if (!assign(*current_, info_)) {
      return refuse(fmt::format("invalid type: {}, expected {}", got, expected_of(current_->kind)));
    }
    return true;
  }

  // At the top only an object is accepted. A known key's value may not be an object or array,
  // while an unknown key's is skipped by counting depth.
  bool open(std::string_view what) {
    if (depth_ == 0 && what != "map") {
      return refuse(fmt::format("invalid type: {}, expected struct ServerInfo", what));
    }
    if (depth_ == 1 && current_) {
      return refuse(fmt::format("invalid type: {}, expected {}", what, expected_of(current_->kind)));
    }
    ++depth_;
    return true;
  }

  // scan_strict_json places the fault and words it with refusal().
  bool refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }

  int depth_ = 0;           // 1 inside the reply's object; deeper inside values that are skipped
  const Field* current_ = nullptr;
  // Bit i is set once fields[i] has been read, which is what catches a duplicate.
  std::bitset<17> seen_;
  ServerInfo info_;
  std::string error_;
};

}  // namespace

// `storage` must outlive the scan, since the trimmed view may point into it. Refusals reach the
// caller with the serverinfo prefix, and a success hands over the filled record.
Result<ServerInfo> parse_serverinfo(std::string_view reply) {
  std::string storage;  // a trimmed copy only for a reply with white space at an end
  Reader reader;
  auto scanned = scan_strict_json(trim_reply(reply, storage), reader);
  if (!scanned) return fail(std::string(serverinfo_failure_prefix) + scanned.error());
  return reader.take();
}

nlohmann::json server_info_json(const ServerInfo& info) {
  // Every text is the server's own: cut for the window, which shows the hostname on each poll.
  json out = json::object();
  out["hostname"] = platform::page_text(info.Hostname);
  out["maxPlayers"] = info.MaxPlayers;
  out["players"] = info.Players;
  out["queued"] = info.Queued;
  out["joining"] = info.Joining;
  out["entityCount"] = info.EntityCount;
  out["gameTime"] = platform::page_text(info.GameTime);
  out["uptime"] = info.Uptime;
  out["map"] = platform::page_text(info.Map);
  // JSON has no NaN or infinity, so a non-finite rate is sent as an explicit null.
  out["framerate"] = std::isfinite(info.Framerate) ? json(info.Framerate) : json(nullptr);
  out["memory"] = info.Memory;
  out["networkIn"] = info.NetworkIn;
  out["networkOut"] = info.NetworkOut;
  out["restarting"] = info.Restarting;
  out["saveCreatedTime"] = platform::page_text(info.SaveCreatedTime);
  out["version"] = info.Version;
  out["protocol"] = platform::page_text(info.Protocol);
  return out;
}

ServerInfo server_info_clone(const ServerInfo& info) {
  // Field by field, so a long text is never copied whole on the way.
  ServerInfo copy;
  // Only the members listed in `fields` are copied; the texts pass through page_text like the
  // window's JSON.
  for (const auto& f : fields) {
    switch (f.kind) {
      case Kind::text:
        copy.*f.text = platform::page_text(info.*f.text);
        break;
      case Kind::integer:
        copy.*f.integer = info.*f.integer;
        break;
      case Kind::real:
        copy.*f.real = info.*f.real;
        break;
      case Kind::boolean:
        copy.*f.boolean = info.*f.boolean;
        break;
    }
  }
  return copy;
}

// Reads a number that may follow a label and be quoted. For example, `  players: "42" ` keeps `
// "42"` after the last colon, trims it to `"42"` and strips the quotes to `42`.
std::optional<std::int64_t> parse_reply_number(std::string_view reply) {
  const std::string trimmed = platform::trim_unicode(reply);
  std::string_view value = trimmed;
  // The last colon is used, so "a:b: 7" keeps only " 7". A reply without a colon is used whole.
  if (const auto colon = value.rfind(':'); colon != std::string_view::npos) value.remove_prefix(colon + 1);
  // `piece` owns the text that `value` views from here on; a temporary would leave `value`
  // dangling.
  const std::string piece = platform::trim_unicode(value);
  value = piece;
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  return platform::parse_decimal_i64(value);
}

}  // namespace brimvale::stats
