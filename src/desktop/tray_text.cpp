// Texts the tray shows: the icon's tooltip and the menu's status line.
#include "desktop/desktop.hpp"

#include <string_view>

namespace brimvale::desktop {
namespace {

constexpr std::string_view separator = " \u00B7 ";
constexpr std::size_t server_name_limit = 48;  // Unicode scalar values

// The longest prefix of text holding at most `limit` scalar values. A scalar value
// starts at every byte that is not a UTF-8 continuation byte (10xxxxxx), so the cut
// never falls inside one.
std::string_view first_scalars(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && seen++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::string tray_tooltip(const Status& status, bool awake_request) {
  std::string tooltip = "Brimvale";
  auto add = [&](std::string_view part) {
    tooltip += separator;
    tooltip += part;
  };

  if (status.server && !status.server->empty()) {
    add(first_scalars(*status.server, server_name_limit));
  }
  add(status.connected ? "Online" : "Offline");
  if (status.players && status.connected) {
    add(std::to_string(*status.players) + (*status.players == 1 ? " player" : " players"));
  }
  if (awake_request) add("Keeping PC awake");
  return tooltip;
}

std::string tray_status_text(bool connected, bool awake_request) {
  if (!connected) return "Offline";
  return awake_request ? "Online \u00B7 keeping PC awake" : "Online";
}

}  // namespace brimvale::desktop
