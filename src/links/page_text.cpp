// Console texts as they cross to the window: cut to page_text_bytes, saying how much was left out.
#include <string>

#include "links/links.hpp"
#include "platform/unicode.hpp"

namespace brimvale::links {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool fits(std::string_view text) { return text.size() <= page_text_bytes; }

// A copy of `entry` whose texts the window can take, copying no more of a long text than it keeps.
ConsoleEntry page_entry(const ConsoleEntry& entry) {
  auto shown = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    return text ? std::optional(page_text(*text)) : std::nullopt;
  };
  ConsoleEntry out{.t = entry.t, .kind = shown(entry.kind), .text = shown(entry.text), .by = shown(entry.by)};
  if (entry.msg) out.msg = page_message(*entry.msg);
  return out;
}

}  // namespace

std::string page_text(std::string_view text) {
  if (fits(text)) return std::string(text);
  // Back to the first byte of the character that the limit falls in: at most three bytes, so text
  // that is not UTF-8 still keeps its first page_text_bytes - 3.
  std::size_t keep = page_text_bytes;
  for (int back = 0; back < 3 && is_continuation(text[keep]); ++back) --keep;
  const std::size_t more = platform::count_code_points(text.substr(keep));
  std::string out;
  out.reserve(keep + 48);
  out.append(text.substr(0, keep));
  out += " \u2026 (";
  out += std::to_string(more);
  out += " more characters not shown)";
  return out;
}

bool fits_page(const rcon::RconMessage& m) {
  return fits(m.Message) && fits(m.Type) && (!m.Stacktrace || fits(*m.Stacktrace));
}

rcon::RconMessage page_message(const rcon::RconMessage& message) {
  rcon::RconMessage out{.Message = page_text(message.Message),
                        .Identifier = message.Identifier,
                        .Type = page_text(message.Type)};
  if (message.Stacktrace) out.Stacktrace = page_text(*message.Stacktrace);
  return out;
}

std::vector<ConsoleEntry> page_history_snapshot(const Link& link) {
  std::vector<ConsoleEntry> out;
  std::lock_guard lock(link.history_mutex);
  out.reserve(link.history.size());
  for (const auto& entry : link.history) out.push_back(page_entry(entry));
  return out;
}

}  // namespace brimvale::links
