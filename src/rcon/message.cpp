// WebRcon messages: strict reading, the request frame, the error texts and console-argument quoting.
#include "rcon/message.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"

namespace brimvale::rcon {
namespace {

using json = nlohmann::json;

// Fills an RconMessage straight from the parser's events: nothing else of the frame is built, and
// the first fault (a known member twice or of the wrong kind, a fifth array element) stops the
// reading at once. Members of other names are skipped, whatever they hold.
class MessageReader final : public JsonEvents {
 public:
  bool null() override { return scalar(Value::null); }
  bool boolean(bool) override { return scalar(Value::other); }
  bool number_integer(number_integer_t v) override {
    if (at_identifier() && v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max()) {
      message_.Identifier = static_cast<std::int32_t>(v);
      return next();
    }
    return scalar(Value::other);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (at_identifier() && v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int32_t>::max())) {
      message_.Identifier = static_cast<std::int32_t>(v);
      return next();
    }
    return scalar(Value::other);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::other); }
  bool binary(binary_t&) override { return scalar(Value::other); }
  bool string(string_t& v) override {
    if (depth_ == 1) {
      switch (field()) {
        case Field::message:
          message_.Message = std::move(v);
          return next();
        case Field::type:
          message_.Type = std::move(v);
          return next();
        case Field::stacktrace:
          message_.Stacktrace.emplace(std::move(v));
          return next();
        default:
          break;
      }
    }
    return scalar(Value::other);
  }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;  // inside a skipped member
    current_ = Field::skipped;
    Field named = Field::skipped;
    if (k == "Message") {
      named = Field::message;
    } else if (k == "Identifier") {
      named = Field::identifier;
    } else if (k == "Type") {
      named = Field::type;
    } else if (k == "Stacktrace") {
      named = Field::stacktrace;
    }
    if (named == Field::skipped) return true;
    const unsigned bit = 1u << static_cast<unsigned>(named);
    if (seen_ & bit) return false;  // a known member twice
    seen_ |= bit;
    current_ = named;
    return true;
  }

  std::optional<RconMessage> take() { return std::move(message_); }

 private:
  enum class Field : unsigned { message, identifier, type, stacktrace, skipped };
  enum class Value { null, other };

  // The member the next value at level 1 fills: by name in the object form, by position in the
  // array form (Message, Identifier, Type, Stacktrace).
  Field field() const {
    if (in_object_) return current_;
    return index_ < 4 ? static_cast<Field>(index_) : Field::skipped;
  }
  bool at_identifier() const { return depth_ == 1 && field() == Field::identifier; }

  // After a value at level 1: the array form counts its elements.
  bool next() {
    if (!in_object_) ++index_;
    return true;
  }

  // A value that fills no field: skipped inside unknown members, refused where a field expects
  // another kind, and a fifth array element is refused whatever it is. A null Stacktrace is none.
  bool scalar(Value value) {
    if (depth_ == 0) return false;  // the frame is not an object or an array
    if (depth_ > 1) return true;
    const Field f = field();
    if (!in_object_ && index_ >= 4) return false;
    if (f == Field::stacktrace && value == Value::null) {
      message_.Stacktrace.reset();
      return next();
    }
    if (f != Field::skipped) return false;
    return next();
  }

  bool open(bool object) {
    if (depth_ == 0) {
      in_object_ = object;
    } else if (depth_ == 1) {
      if (!in_object_ && index_ >= 4) return false;
      if (field() != Field::skipped) return false;  // a known member holding an array or object
      next();
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  RconMessage message_;
  std::size_t depth_ = 0;
  bool in_object_ = true;
  std::size_t index_ = 0;  // array form: elements read so far
  Field current_ = Field::skipped;
  unsigned seen_ = 0;  // object form: known members read so far, one bit each
};

}  // namespace

std::optional<RconMessage> read_rcon_message(std::string_view text) {
  MessageReader reader;
  if (!scan_strict_json(text, reader)) return std::nullopt;  // also refuses trailing text
  return reader.take();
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
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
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
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

void append_message_record(std::string& out, const RconMessage& message) {
  out += "{\"Message\":";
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
}

std::string message_to_record_text(const RconMessage& message) {
  std::string out;
  append_message_record(out, message);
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

std::string quote_arg(std::string_view text) {
  // Byte by byte is enough: in UTF-8 the bytes of LF, CR and '"' never occur inside a longer
  // character.
  std::string flat;
  flat.reserve(text.size());
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      flat.push_back(' ');
    } else if (c != '"') {
      flat.push_back(c);
    }
  }
  const std::string trimmed = platform::trim_unicode(flat);
  std::string quoted;
  quoted.reserve(trimmed.size() + 2);
  quoted += '"';
  quoted += trimmed;
  quoted += '"';
  return quoted;
}

}  // namespace brimvale::rcon
