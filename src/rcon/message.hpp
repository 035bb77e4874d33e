// WebRcon messages: what the game server sends, the request frame we send, and RconError.
#pragma once

#include <cstdint>
#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::rcon {

// One message from the game server. Every member is optional when read.
struct RconMessage {
  std::string Message;
  std::int32_t Identifier = 0;
  std::string Type;
  std::optional<std::string> Stacktrace;

  friend bool operator==(const RconMessage&, const RconMessage&) = default;
};

// Reads the text of one WebSocket text message. None when the text is unreadable: not one JSON
// value, a known member twice, a member of the wrong kind, an Identifier outside 32 signed bits
// or with a fraction, or an array of more than four elements. Unknown members are skipped.
std::optional<RconMessage> read_rcon_message(std::string_view text);

// {"Identifier", "Message", "Stacktrace" (null for none), "Type"}, keys in ascending order.
nlohmann::json message_to_json(const RconMessage& message);

// The same message written straight from the record, members in declared order:
// {"Message":..,"Identifier":..,"Type":..,"Stacktrace":..}. Used by pushed events.
std::string message_to_record_text(const RconMessage& message);
// The same, appended to `out`.
void append_message_record(std::string& out, const RconMessage& message);

// Appends `text` as a JSON string: quotation mark and reverse solidus escaped, \b \f \n \r \t,
// other controls as \u00xx, everything else (U+007F and non-ASCII included) unchanged.
void append_json_string(std::string& out, std::string_view text);

// `text` as one quoted argument of one console line: line feeds and carriage returns become
// spaces, double quotes are left out, Unicode White_Space is trimmed from both ends, and the
// rest is put in double quotes. Never fails; pure; any thread.
std::string quote_arg(std::string_view text);

// The request frame: {"Identifier":<n>,"Message":<command>,"Name":"WebRcon"}, compact.
std::string request_text(std::int32_t identifier, std::string_view command);

// The failure of an exchange or a connection attempt.
struct RconError {
  enum class Kind { PasswordRefused, TimedOut, NotConnected, Other };
  Kind kind = Kind::Other;
  std::string detail;  // Other only: shown after "Could not connect: "

  static RconError password_refused() { return {Kind::PasswordRefused, {}}; }
  static RconError timed_out() { return {Kind::TimedOut, {}}; }
  static RconError not_connected() { return {Kind::NotConnected, {}}; }
  static RconError other(std::string text) { return {Kind::Other, std::move(text)}; }

  friend bool operator==(const RconError&, const RconError&) = default;
};

inline constexpr std::string_view password_refused_text =
    "The server refused the connection. Check the RCON password.";
inline constexpr std::string_view timed_out_text = "The server did not respond in time.";
inline constexpr std::string_view not_connected_text = "Not connected to the server.";

// The error's display text.
std::string rcon_error_text(const RconError& error);

}  // namespace brimvale::rcon

// rcon_error_fmt: writes the display text into a formatted text, e.g. fmt::format("{}", error).
template <>
struct fmt::formatter<brimvale::rcon::RconError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const brimvale::rcon::RconError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(brimvale::rcon::rcon_error_text(error), ctx);
  }
};
