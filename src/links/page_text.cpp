// Console texts as they cross to the window: each text of a line cut as page_text cuts it.
#include <string>

#include "links/links.hpp"

namespace brimvale::links {

namespace {

bool fits(std::string_view text) { return text.size() <= platform::page_text_bytes; }

// A copy of `entry` whose texts the window can take, copying no more of a long text than it keeps.
ConsoleEntry page_entry(const ConsoleEntry& entry) {
  ConsoleEntry out{.t = entry.t,
                   .kind = platform::page_optional_text(entry.kind),
                   .text = platform::page_optional_text(entry.text),
                   .by = platform::page_optional_text(entry.by)};
  if (entry.msg) out.msg = page_message(*entry.msg);
  return out;
}

}  // namespace

bool fits_page(const rcon::RconMessage& m) {
  return fits(m.Message) && fits(m.Type) && (!m.Stacktrace || fits(*m.Stacktrace));
}

rcon::RconMessage page_message(const rcon::RconMessage& message) {
  rcon::RconMessage out{.Message = platform::page_text(message.Message),
                        .Identifier = message.Identifier,
                        .Type = platform::page_text(message.Type)};
  if (message.Stacktrace) out.Stacktrace = platform::page_text(*message.Stacktrace);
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
