// Tests of how the program names a player: names that show nothing give way to the Steam ID.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "players/players.hpp"

namespace brimvale::players {
namespace {

// A name is blank only if every character in it is one that draws nothing; player_label then falls
// back to the given id, and otherwise returns the name unchanged.
TEST(PlayerNames, ANameOfCharactersThatDrawNothingIsBlank) {
  struct Case {
    const char* name;
    std::string_view text;
    bool blank;
  };
  // Covers spaces, Hangul fillers, the blank Braille pattern, zero-width and format characters,
  // and a four-byte tag character. A single visible character, a combining mark, a null or any
  // malformed UTF-8 keeps the name.
  const Case cases[] = {
      {"empty", "", true},
      // Each alone.
      {"space", " ", true},
      {"tab and line feed", "\t\n", true},
      {"no-break space U+00A0", "\u00A0", true},
      {"ideographic space U+3000", "\u3000", true},
      {"line separator U+2028", "\u2028", true},
      {"Hangul choseong filler U+115F", "\u115F", true},
      {"Hangul jungseong filler U+1160", "\u1160", true},
      {"Hangul filler U+3164", "\u3164", true},
      {"halfwidth Hangul filler U+FFA0", "\uFFA0", true},
      {"blank Braille pattern U+2800", "\u2800", true},
      {"zero-width space U+200B", "\u200B", true},
      {"zero-width non-joiner U+200C", "\u200C", true},
      {"zero-width joiner U+200D", "\u200D", true},
      {"word joiner U+2060", "\u2060", true},
      {"byte-order mark U+FEFF", "\uFEFF", true},
      {"soft hyphen U+00AD", "\u00AD", true},
      {"a tag character of four bytes U+E0020", "\U000E0020", true},
      // Combined.
      {"fillers, zero-width characters and spaces", "\u3164 \u200B\u2800\uFEFF\u115F\u1160\uFFA0\u3000",
       true},
      {"the same filler twice", "\u3164\u3164", true},
      // A visible character among them keeps the name.
      {"a letter", "Ann", false},
      {"a filler before a letter", "\u3164Ann", false},
      {"a letter between zero-width spaces", "\u200Bx\u200B", false},
      {"a Hangul syllable after a filler", "\u3164\uAC00", false},
      {"a dot among Braille blanks", "\u2800.\u2800", false},
      {"a Braille pattern with dots U+2801", "\u2801", false},
      {"a combining accent alone", "\u0301", false},
      {"the null character", std::string_view("\0", 1), false},
      // Bytes that are not well-formed UTF-8 show as something.
      {"a lone byte FF", "\xFF", false},
      {"a filler cut short", "\xE3\x85", false},
      {"a filler, then a byte cut from another", "\u3164\xE3", false},
      {"an overlong space", "\xC0\xA0", false},
      {"an encoded surrogate", "\xED\xA0\x80", false},
      {"a lone continuation byte after a space", " \x80", false},
  };
  // Each case checks is_blank_name and player_label together, so the two functions must agree on
  // what counts as blank.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_blank_name(c.text), c.blank);
    // Building the std::string from the string_view keeps the embedded null of that case, whose
    // length the view carries.
    EXPECT_EQ(player_label(c.text, "76561198000000001"), c.blank ? "76561198000000001" : std::string(c.text));
  }
}

}  // namespace
}  // namespace brimvale::players
