// Framework detection: Oxide, Carbon or vanilla, from the replies to two console commands.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace brimvale::rcon {

struct Framework {
  enum class Kind { Oxide, Carbon, Vanilla };
  Kind kind = Kind::Vanilla;
  std::string version;  // never empty for Oxide and Carbon; empty for Vanilla

  static Framework oxide(std::string v) { return {Kind::Oxide, std::move(v)}; }
  static Framework carbon(std::string v) { return {Kind::Carbon, std::move(v)}; }
  static Framework vanilla() { return {Kind::Vanilla, {}}; }

  friend bool operator==(const Framework&, const Framework&) = default;
};

// {"kind":"oxide"|"carbon","version":..} or {"kind":"vanilla"}.
nlohmann::json framework_to_json(const Framework& framework);

// The first piece of `text` (cut at white space, commas and parentheses), with its leading
// lower-case "v"s removed, that starts with an ASCII digit and holds a full stop; else empty.
std::string version_token(std::string_view text);

// The version on the first line that names `keyword` (lower-case), else anywhere in the text.
std::string extract_version(std::string_view text, std::string_view keyword);

// True when the lower-cased text names `keyword` and a version can be found for it.
bool mentions_keyword(std::string_view text, std::string_view keyword);

// Decides from the Message texts of the replies to "c.version" and "oxide.version" (empty for a
// command that failed).
Framework decide_framework(std::string_view c_version_reply, std::string_view oxide_version_reply);

inline constexpr std::string_view carbon_version_command = "c.version";
inline constexpr std::string_view oxide_version_command = "oxide.version";

class RconConnection;

// Sends "c.version" and then "oxide.version" on `connection` without waiting in between, each
// with its own time-out, and decides from both replies (a command that failed counts as an empty
// reply). Never fails: a lost connection or silence gives Vanilla after at most about
// `timeout_ms`. The caller keeps `connection` alive until it completes. Any executor; run it on
// a strand (every task of the runtime is on one) so the two requests leave in this order.
boost::asio::awaitable<Framework> detect_framework(RconConnection& connection,
                                                   std::uint64_t timeout_ms = 5000);

}  // namespace brimvale::rcon
