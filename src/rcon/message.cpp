// WebRcon messages: strict reading, the request frame and the error texts.
#include "rcon/message.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"

namespace brimvale::rcon {
namespace {

using json = nlohmann::json;

bool read_text(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_identifier(const json& v, std::int32_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
      return false;
    out = static_cast<std::int32_t>(n);
    return true;
  }
  return false;  // fractions, big unsigned values, strings and null
}

bool read_stacktrace(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Only a known member of the message itself may not come twice; others are skipped anyway.
bool refuse_known_duplicate(std::size_t depth, std::string_view name) {
  return depth == 1 && (name == "Message" || name == "Identifier" || name == "Type" || name == "Stacktrace");
}

}  // namespace

std::optional<RconMessage> read_rcon_message(std::string_view text) {
  auto parsed = parse_strict_json(text, refuse_known_duplicate);  // also refuses trailing text
  if (!parsed) return std::nullopt;
  const json& value = parsed.value();
  RconMessage m;
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      bool ok = true;
      if (name == "Message") {
        ok = read_text(member, m.Message);
      } else if (name == "Identifier") {
        ok = read_identifier(member, m.Identifier);
      } else if (name == "Type") {
        ok = read_text(member, m.Type);
      } else if (name == "Stacktrace") {
        ok = read_stacktrace(member, m.Stacktrace);
      }
      if (!ok) return std::nullopt;
    }
    return m;
  }
  if (value.is_array()) {
    if (value.size() > 4) return std::nullopt;
    if (value.size() > 0 && !read_text(value[0], m.Message)) return std::nullopt;
    if (value.size() > 1 && !read_identifier(value[1], m.Identifier)) return std::nullopt;
    if (value.size() > 2 && !read_text(value[2], m.Type)) return std::nullopt;
    if (value.size() > 3 && !read_stacktrace(value[3], m.Stacktrace)) return std::nullopt;
    return m;
  }
  return std::nullopt;
}

nlohmann::json message_to_json(const RconMessage& message) {
  json out = json::object();
  out["Identifier"] = message.Identifier;
  out["Message"] = message.Message;
  out["Stacktrace"] = message.Stacktrace ? json(*message.Stacktrace) : json(nullptr);
  out["Type"] = message.Type;
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string message_to_record_text(const RconMessage& message) {
  std::string out = "{\"Message\":";
  append_json_string(out, message.Message);
  out += ",\"Identifier\":";
  out += std::to_string(message.Identifier);
  out += ",\"Type\":";
  append_json_string(out, message.Type);
  out += ",\"Stacktrace\":";
  if (message.Stacktrace) {
    append_json_string(out, *message.Stacktrace);
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

std::string request_text(std::int32_t identifier, std::string_view command) {
  std::string out;
  out.reserve(command.size() + 48);
  out += "{\"Identifier\":";
  out += std::to_string(identifier);
  out += ",\"Message\":";
  append_json_string(out, command);
  out += ",\"Name\":\"WebRcon\"}";
  return out;
}

std::string rcon_error_text(const RconError& error) {
  switch (error.kind) {
    case RconError::Kind::PasswordRefused:
      return std::string(password_refused_text);
    case RconError::Kind::TimedOut:
      return std::string(timed_out_text);
    case RconError::Kind::NotConnected:
      return std::string(not_connected_text);
    case RconError::Kind::Other:
      break;
  }
  return fmt::format("Could not connect: {}", error.detail);
}

}  // namespace brimvale::rcon
