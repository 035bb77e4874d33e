// Texts from outside at the window's limit, and what the window is to get of each: the cases every
// source of such texts is tried with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_text.hpp"

namespace brimvale::test {

inline std::string repeat_text(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The words after a cut text; the same for every count, one included.
inline std::string not_shown(std::size_t more) {
  return " \u2026 (" + std::to_string(more) + " more characters not shown)";
}

struct LongText {
  std::string_view name;
  std::string text;   // as the outside sent it
  std::string shown;  // as the window gets it
};

// A short text, one of exactly the limit, one a byte over, one whose last character (é, two
// bytes) straddles the limit, and one that brings its own words of a cut after the limit (a count
// of a thousand leading zeros: only this program's own cut may say how much is left out), each led
// by `lead` (a few ASCII bytes that tell the cases apart).
inline std::vector<LongText> long_texts(std::string_view lead = "") {
  constexpr std::size_t limit = platform::page_text_bytes;
  static_assert(limit == 65536);
  const std::string exact = std::string(lead) + repeat_text("x", limit - lead.size());
  const std::string before_e = std::string(lead) + repeat_text("x", limit - 1 - lead.size());
  return {
      {"short", std::string(lead) + "Rustopia EU", std::string(lead) + "Rustopia EU"},
      {"exactly the limit", exact, exact},
      {"one byte over", exact + "y", exact + not_shown(1)},
      {"a two-byte character across the limit", before_e + "\u00e9tail", before_e + not_shown(5)},
      // " … (" is 4 characters, the count 1,001 and the words after it 27.
      {"words of a cut brought after the limit", exact + " \u2026 (" + repeat_text("0", 1000) + "1 more characters not shown)",
       exact + not_shown(4 + 1001 + 27)},
  };
}

}  // namespace brimvale::test
