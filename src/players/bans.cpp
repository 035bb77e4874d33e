// The ban list: its JSON form ("bans"), its text form ("banlistex") and the bans_list JSON.
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/decimal.hpp"
#include "platform/page_text.hpp"
#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"
#include "players/players.hpp"

namespace brimvale::players {
namespace {

using json = nlohmann::json;

// Shortest run of digits taken for a Steam ID in a text line.
constexpr std::size_t min_steam_id_digits = 15;

// The value of the first member (in the object's bytewise key order) named `key` ignoring ASCII
// case, or null.
const json* member(const json& object, std::string_view key) {
  for (const auto& [name, value] : object.items()) {
    if (platform::equals_ignoring_ascii_case(name, key)) return &value;
  }
  return nullptr;
}

std::string string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<ServerBan> ban_of_element(const json& element) {
  if (!element.is_object()) return std::nullopt;
  const json* id = member(element, "steamid");
  if (!id || !(id->is_string() || id->is_number())) return std::nullopt;
  ServerBan ban;
  ban.steam_id = json_text(*id);
  if (ban.steam_id.empty()) return std::nullopt;
  ban.name = string_member(element, "username");
  ban.reason = string_member(element, "notes");
  // The strict reader keeps every integer that fits 64 signed bits as signed; an unsigned one is larger.
  const json* expiry = member(element, "expiry");
  if (expiry && expiry->is_number_integer() && !expiry->is_number_unsigned()) {
    const auto value = expiry->get<std::int64_t>();
    if (value > 0) ban.expires = value;
  }
  return ban;
}

struct Token {
  std::string_view text;
  bool quoted = false;
};

// The white-space character at `pos` and its length in bytes, or 0 when there is none there.
std::size_t white_space_at(std::string_view line, std::size_t pos) {
  char32_t cp = 0;
  const std::size_t length = platform::decode_utf8_at(line, pos, cp);
  return length > 0 && platform::is_unicode_white_space(cp) ? length : 0;
}

// Splits one trimmed line: quoted tokens run to the next double quote (or the end of the line),
// with no escapes; other tokens run to the next white space, a double quote inside them being
// an ordinary character.
std::vector<Token> tokens_of(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (const std::size_t space = white_space_at(line, pos)) {
      pos += space;
      continue;
    }
    if (line[pos] == '"') {
      const std::size_t close = line.find('"', pos + 1);
      const std::size_t end = close == std::string_view::npos ? line.size() : close;
      tokens.push_back({line.substr(pos + 1, end - pos - 1), true});
      pos = close == std::string_view::npos ? line.size() : close + 1;
      continue;
    }
    const std::size_t start = pos;
    while (pos < line.size() && white_space_at(line, pos) == 0) ++pos;
    tokens.push_back({line.substr(start, pos - start), false});
  }
  return tokens;
}

bool is_steam_id_token(std::string_view text) {
  if (text.size() < min_steam_id_digits) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<ServerBan> ban_of_line(std::string_view raw_line) {
  const std::string line = platform::trim_unicode(raw_line);
  const std::vector<Token> tokens = tokens_of(line);
  std::size_t id_at = 0;
  while (id_at < tokens.size() && !is_steam_id_token(tokens[id_at].text)) ++id_at;
  if (id_at == tokens.size()) return std::nullopt;

  ServerBan ban;
  ban.steam_id = std::string(tokens[id_at].text);
  int quoted_seen = 0;
  for (std::size_t i = id_at + 1; i < tokens.size() && quoted_seen < 2; ++i) {
    if (!tokens[i].quoted) continue;
    (quoted_seen == 0 ? ban.name : ban.reason) = std::string(tokens[i].text);
    ++quoted_seen;
  }
  for (std::size_t i = tokens.size(); i > id_at + 1; --i) {
    const Token& token = tokens[i - 1];
    if (token.quoted) continue;
    if (auto value = platform::parse_decimal_i64(token.text)) {
      if (*value > 0) ban.expires = *value;
      break;
    }
  }
  return ban;
}

Result<std::vector<ServerBan>> bans_of_lines(std::string_view text) {
  std::vector<ServerBan> bans;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto ban = ban_of_line(line);
    if (!ban) continue;
    if (bans.size() == max_bans) return fail(std::string(too_many_bans_text));
    bans.push_back(std::move(*ban));
  }
  return bans;
}

// Of an element, only the members a ban reads are built, and only when they hold a plain value.
bool ban_member(std::size_t depth, bool in_object, std::string_view key, std::size_t) {
  if (depth != 1 || !in_object) return false;
  for (std::string_view wanted : {"steamid", "username", "notes", "expiry"}) {
    if (platform::equals_ignoring_ascii_case(key, wanted)) return true;
  }
  return false;
}

// Reads the JSON form element by element: each element of the outer array is built with only the
// members a ban reads, turned into a ban at once and let go. A member given twice keeps its last
// value. Any fault but a ban beyond max_bans (too_many()) leaves the reading to the caller (the
// text form), so bans read before it are thrown away by the caller.
class BanReader final : public JsonEvents {
 public:
  BanReader() : element_(ban_member) {}

  bool null() override { return scalar(element_.null()); }
  bool boolean(bool v) override { return scalar(element_.boolean(v)); }
  bool number_integer(number_integer_t v) override { return scalar(element_.number_integer(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(element_.number_unsigned(v)); }
  bool number_float(number_float_t v, const string_t& s) override { return scalar(element_.number_float(v, s)); }
  bool string(string_t& v) override { return scalar(depth_ > 0 && element_.string(v)); }
  bool binary(binary_t& v) override { return scalar(element_.binary(v)); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool key(string_t& k) override { return depth_ < 2 || element_.key(k); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  std::vector<ServerBan> take() { return std::move(bans_); }
  // Whether the reader stopped at a ban beyond max_bans.
  bool too_many() const { return too_many_; }

 private:
  // A scalar handed to the element being built: a scalar outside the array refuses the reply.
  bool scalar(bool) { return depth_ > 0 && finish(); }
  bool open(bool object) {
    if (depth_ == 0 && object) return false;
    if (depth_ > 0) object ? element_.start_object(0) : element_.start_array(0);
    ++depth_;
    return true;
  }
  bool close() {
    if (--depth_ == 0) return true;
    element_.end_array();  // ends an object as well
    return finish();
  }
  bool finish() {
    if (!element_.done()) return true;
    auto ban = ban_of_element(element_.take());
    if (!ban) return true;
    if (bans_.size() == max_bans) {
      too_many_ = true;
      return false;
    }
    bans_.push_back(std::move(*ban));
    return true;
  }

  std::size_t depth_ = 0;
  PrunedBuilder element_;
  std::vector<ServerBan> bans_;
  bool too_many_ = false;
};

}  // namespace

Result<std::vector<ServerBan>> parse_ban_list(std::string_view reply) {
  std::string storage;
  const std::string_view text = trim_reply(reply, storage);
  if (text.starts_with('[')) {
    BanReader reader;
    if (scan_strict_json(text, reader)) return reader.take();
    if (reader.too_many()) return fail(std::string(too_many_bans_text));
  }
  return bans_of_lines(text);
}

nlohmann::json bans_json(const std::vector<ServerBan>& bans) {
  json out = json::array();
  for (const auto& ban : bans) {
    out.push_back({{"steamId", platform::page_text(ban.steam_id)},
                   {"name", platform::page_text(ban.name)},
                   {"reason", platform::page_text(ban.reason)},
                   {"expires", ban.expires ? json(*ban.expires) : json(nullptr)}});
  }
  return out;
}

std::vector<std::uint8_t> bans_text(const std::vector<ServerBan>& bans) {
  JsonTextWriter out;
  std::size_t bytes = 2;
  for (const auto& ban : bans) {
    bytes += 80 + platform::page_text_bound(ban.steam_id.size()) +
             platform::page_text_bound(ban.name.size()) + platform::page_text_bound(ban.reason.size());
  }
  out.reserve(bytes);
  std::string scratch;  // a cut text
  out.begin_array();
  for (const auto& ban : bans) {
    out.begin_object();
    out.key("expires");
    if (ban.expires) {
      out.integer(*ban.expires);
    } else {
      out.null();
    }
    out.key("name");
    out.string(platform::page_view(ban.name, scratch));
    out.key("reason");
    out.string(platform::page_view(ban.reason, scratch));
    out.key("steamId");
    out.string(platform::page_view(ban.steam_id, scratch));
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace brimvale::players
