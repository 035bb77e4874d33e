// A run's texts: cleaning names, filling placeholders, and the console commands of an action.
#include <array>

#include <fmt/format.h>

#include "platform/unicode.hpp"
#include "rcon/message.hpp"
#include "scheduler/scheduler.hpp"

namespace brimvale::scheduler {
namespace {

bool dropped_from_name(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U';' || c == U'\\';
}

std::string digits_of(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

bool holds_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = platform::decode_utf8_at(text, at, c);
    if (length == 0) {
      ++at;
      continue;
    }
    if (platform::is_unicode_white_space(c)) return true;
    at += length;
  }
  return false;
}

}  // namespace

std::string sanitize_name(std::string_view text) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < max_placeholder_chars;) {
    char32_t c = 0;
    const std::size_t length = platform::decode_utf8_at(text, at, c);
    if (length == 0) {  // not UTF-8: never part of a name
      ++at;
      continue;
    }
    if (!dropped_from_name(c)) {
      kept.append(text.substr(at, length));
      ++count;
    }
    at += length;
  }
  return platform::trim_unicode(kept);
}

namespace {

// `quote_empty`: an empty value outside quotes goes in as "" so the arguments after it keep
// their places; off, it goes in as nothing (to tell a line that fills to nothing at all).
std::string fill(std::string_view text, const tasks::Placeholders& values, bool quote_empty) {
  struct Token {
    std::string_view marker;
    std::string value;
  };
  const std::array<Token, 3> tokens = {{
      {"{player}", sanitize_name(values.player)},
      {"{steamid}", digits_of(values.steamid)},
      {"{server}", sanitize_name(values.server)},
  }};
  std::string out;
  out.reserve(text.size());
  bool quoted = false;  // inside a double-quoted span of the text as written
  for (std::size_t at = 0; at < text.size();) {
    const Token* found = nullptr;
    if (text[at] == '{') {
      for (const auto& token : tokens) {
        if (text.substr(at, token.marker.size()) == token.marker) {
          found = &token;
          break;
        }
      }
    }
    if (!found) {
      if (text[at] == '"') quoted = !quoted;
      out.push_back(text[at++]);
      continue;
    }
    // A name with blanks outside quotes would split into several console arguments, and an
    // empty one would vanish and move the next argument into its place.
    if (!quoted && quote_empty && found->value.empty()) {
      out += "\"\"";
    } else if (!quoted && holds_white_space(found->value)) {
      out += rcon::quote_arg(found->value);
    } else {
      out += found->value;
    }
    at += found->marker.size();
  }
  return out;
}

}  // namespace

std::string fill_placeholders(std::string_view text, const tasks::Placeholders& values) {
  return fill(text, values, true);
}

std::vector<std::string> action_commands(const tasks::Action& action, const tasks::Placeholders& values) {
  using tasks::Action;
  std::vector<std::string> commands;
  if (const auto* restart = std::get_if<Action::Restart>(&action.value)) {
    commands.push_back(
        fmt::format("restart {} {}", restart->seconds, rcon::quote_arg(fill_placeholders(restart->message, values))));
  } else if (const auto* say = std::get_if<Action::Say>(&action.value)) {
    commands.push_back(fmt::format("say {}", rcon::quote_arg(fill_placeholders(say->message, values))));
  } else if (const auto* list = std::get_if<Action::Commands>(&action.value)) {
    std::string_view rest = list->commands;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::string trimmed = platform::trim_unicode(line);
      // A line made only of placeholders that fill to nothing is left out, not sent as "".
      if (fill(trimmed, values, false).empty()) continue;
      commands.push_back(fill(trimmed, values, true));
    }
  }
  return commands;
}

}  // namespace brimvale::scheduler
