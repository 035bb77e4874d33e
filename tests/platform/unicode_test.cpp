// Tests of the shared Unicode rules: validity, White_Space trimming, case mapping and cuts.
#include "platform/unicode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::platform {
namespace {

// Each case pairs a byte string with the answer is_valid_utf8 must give. The rejected rows cover
// the standard's ill-formed classes one by one: overlong encodings, a surrogate code point, a
// value above U+10FFFF, a sequence cut off at the end of the text, a continuation byte with no
// lead, and a byte that can never start a sequence.
TEST(Unicode, ValidUtf8) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "rcon.web 1", true},
      {"two-byte",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       true},
      {"four-byte emoji", "\xF0\x9F\x94\x91", true},
      {"last scalar", "\xF4\x8F\xBF\xBF", true},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut-off sequence", "ab\xE2\x82", false},
      {"stray continuation", "\x80", false},
      {"invalid lead byte", "\xFF", false},
  };
  for (const auto& c : cases) {
    // The case name is attached to any failure, because EXPECT_EQ alone would print only two
    // booleans and not say which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

// Every input is run through all three trims, so one row fixes the result for both ends, for the
// start only and for the end only. Only characters with the White_Space property are removed,
// which is why the zero-width space and the byte-order mark rows come back unchanged. Ill-formed
// bytes are neither trimmed nor replaced: in "ill-formed byte stays" the spaces on each side go
// and the byte remains.
TEST(Unicode, TrimsWhiteSpacePropertyOnly) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view both, start, end;
  };
  const Case cases[] = {
      {"nothing to trim", "a b", "a b", "a b", "a b"},
      {"ascii blanks", " \t a b \r\n", "a b", "a b \r\n", " \t a b"},
      {"vertical tab and form feed", "\v\fx\f\v", "x", "x\f\v", "\v\fx"},
      {"no-break space and next line", "\xC2\xA0x\xC2\x85", "x", "x\xC2\x85", "\xC2\xA0x"},
      {"ideographic and em spaces", "\xE3\x80\x80x\xE2\x80\x83", "x", "x\xE2\x80\x83", "\xE3\x80\x80x"},
      {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x", "x\xE2\x80\xA9", "\xE2\x80\xA8x"},
      {"zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx",
       "\xE2\x80\x8Bx"},
      {"byte-order mark is not white space", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF",
       "x\xEF\xBB\xBF"},
      {"only white space", " \xC2\xA0\t", "", "", ""},
      {"empty", "", "", "", ""},
      {"ill-formed byte stays", " \xFF ", "\xFF", "\xFF ", " \xFF"},
      {"cut-off sequence before a space stays", "x\xE2\x80 ", "x\xE2\x80", "x\xE2\x80 ", "x\xE2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode(c.text), c.both);
    EXPECT_EQ(trim_start_unicode(c.text), c.start);
    EXPECT_EQ(trim_end_unicode(c.text), c.end);
  }
}

TEST(Unicode, FullLowerCaseMapping) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view lower;
  };
  const Case cases[] = {
      {"ascii", "GameBox-01", "gamebox-01"},
      {"latin letters", "\xC3\x84RGER", "\xC3\xA4rger"},                     // ÄRGER
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},                       // ẞ -> ß
      {"dotted capital i becomes two characters", "\xC4\xB0", "i\xCC\x87"},  // İ -> i + U+0307
      {"final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},                             // ΟΔΟΣ -> οδος
      {"sigma inside a word", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ -> σα
      {"cyrillic", "\xD0\xA0\xD0\xB0\xD1\x81\xD1\x82", "\xD1\x80\xD0\xB0\xD1\x81\xD1\x82"},  // Раст -> раст
      {"ill-formed byte", "A\xFF", "a\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_lower_unicode(c.text), c.lower);
  }
}

// Only A to Z are folded. In the first check the two-byte letter passes through unchanged while
// the Z after it is lowered, and two letters that differ only in a non-ASCII case compare unequal.
// A prefix never counts as equal.
TEST(Unicode, AsciiCaseFoldsOnlyAsciiLetters) {
  EXPECT_EQ(to_lower_ascii("Unloaded \xC3\x84Z"), "unloaded \xC3\x84z");
  EXPECT_TRUE(equals_ignoring_ascii_case("Europe/BERLIN", "europe/berlin"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(equals_ignoring_ascii_case("ab", "abc"));
}

// cut_code_points keeps the first n code points and never splits a multi-byte character. In "never
// inside a character", n = 2 keeps 'h' plus the whole two-byte letter, so three bytes. An n at or
// above the count returns the text whole, and n = 0 or empty input give an empty result.
TEST(Unicode, CutsByCodePoint) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t n;
    std::string_view cut;
  };
  const Case cases[] = {
      {"shorter text stays whole", "abc", 5, "abc"},
      {"exact length", "abc", 3, "abc"},
      {"ascii", "abcdef", 4, "abcd"},
      {"never inside a character", "h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"four-byte characters", "\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91", 2,
       "\xF0\x9F\x94\x91\xF0\x9F\x94\x91"},
      {"zero", "abc", 0, ""},
      {"empty", "", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_code_points(c.text, c.n), c.cut);
  }
  // The text has 1 + 2 + 4 = 7 bytes but three code points.
  EXPECT_EQ(count_code_points("h\xC3\xA9\xF0\x9F\x94\x91"), 3u);
}

}  // namespace
}  // namespace brimvale::platform
