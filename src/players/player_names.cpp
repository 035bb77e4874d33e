// Player names as the program writes them: a name that shows nothing gives way to the Steam ID.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "players/players.hpp"

namespace brimvale::players {
namespace {

// Characters that draw nothing although Unicode gives them neither property below.
bool is_blank_letter(UChar32 c) noexcept {
  return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800;
}

}  // namespace

bool is_blank_name(std::string_view name) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const std::size_t length = name.size();
  std::size_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;  // not well-formed: shown as something
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) &&
        !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) && !is_blank_letter(c)) {
      return false;
    }
  }
  return true;
}

std::string player_label(std::string_view name, std::string_view steam_id) {
  return std::string(is_blank_name(name) ? steam_id : name);
}

}  // namespace brimvale::players
