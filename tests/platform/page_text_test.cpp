// Texts from outside as they cross to the window: long ones cut at a character's start, with the
// count of characters left out.
#include <gtest/gtest.h>

#include "platform/page_text.hpp"
#include "platform/unicode.hpp"
#include "support/long_texts.hpp"

namespace brimvale::platform {
namespace {

using test::not_shown;
using test::repeat_text;

TEST(PageText, LongTextsAreCutAtACharacterStartWithTheCountOfTheRest) {
  constexpr std::size_t limit = page_text_bytes;
  static_assert(limit == 65536);
  const std::string ascii = repeat_text("x", limit);
  // Characters of 2, 3 and 4 bytes that straddle the limit: the cut goes before them.
  const std::string two = repeat_text("x", limit - 1) + "\u00e9" + "tail";             // é: C3 A9
  const std::string three = repeat_text("x", limit - 2) + "\u20ac" + "tail";           // €: E2 82 AC
  const std::string four = repeat_text("x", limit - 1) + "\U0001F600" + "\U0001F600";  // 😀: F0 9F 98 80
  const std::string wide = repeat_text("\u20ac", 30000);  // 90,000 bytes; 21,845 whole € fit
  struct Case {
    std::string_view name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"short", "Saved 42 entities", "Saved 42 entities"},
      {"empty", "", ""},
      {"exactly the limit", ascii, ascii},
      {"one byte over", ascii + "y", ascii + not_shown(1)},
      {"20 MiB", repeat_text("x", std::size_t{20} << 20), ascii + not_shown((std::size_t{20} << 20) - limit)},
      {"two-byte character across the limit", two, repeat_text("x", limit - 1) + not_shown(5)},
      {"three-byte character across the limit", three, repeat_text("x", limit - 2) + not_shown(5)},
      {"four-byte character across the limit (a surrogate pair in the page)", four,
       repeat_text("x", limit - 1) + not_shown(2)},
      {"only three-byte characters", wide, repeat_text("\u20ac", 21845) + not_shown(30000 - 21845)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = page_text(c.text);
    EXPECT_EQ(got.size(), c.want.size());
    EXPECT_TRUE(got == c.want) << got.substr(got.size() > 80 ? got.size() - 80 : 0);
    EXPECT_TRUE(platform::is_valid_utf8(got));
  }
  // Not UTF-8 (the reader refuses such a message, but nothing here relies on it): no failure, and
  // the window still gets the first page_text_bytes - 3 bytes.
  const std::string stray = repeat_text("\x80", limit + 8);
  EXPECT_EQ(page_text(stray).substr(0, limit - 3), stray.substr(0, limit - 3));
}

TEST(PageText, TheViewCopiesNothingOfATextThatFitsAndCutsTheRest) {
  for (const auto& c : test::long_texts()) {
    SCOPED_TRACE(c.name);
    std::string scratch;
    const std::string_view view = page_view(c.text, scratch);
    EXPECT_TRUE(view == c.shown);
    if (c.text.size() <= page_text_bytes) {
      EXPECT_EQ(view.data(), c.text.data()) << "a text that fits is passed on as it is";
      EXPECT_TRUE(scratch.empty());
    }
    EXPECT_LE(view.size(), page_text_max_bytes);
    EXPECT_TRUE(page_optional_text(c.text) == c.shown);
  }
  EXPECT_EQ(page_optional_text(std::nullopt), std::nullopt);
  const std::string widest = std::string(page_text_bytes, 'x') + std::string(std::size_t{1} << 24, 'y');
  EXPECT_LE(page_text(widest).size(), page_text_max_bytes);
}

// A text is cut once: a cut text that passes another cut, alone or inside a sentence, reads as if
// the sentence had been cut from the text as it came, and the count never takes in the words of
// the first cut.
TEST(PageText, ACutTextPassedOnIsCutOnceAndCountsTheTextAsItCame) {
  constexpr std::size_t limit = page_text_bytes;
  const std::string huge = repeat_text("e", std::size_t{16} << 20);
  const std::string euros = repeat_text("x", limit - 2) + repeat_text("\u20ac", 1000);
  struct Case {
    std::string_view name;
    std::string text;  // as it came
    std::string lead;  // words put in front of the cut text before it passes again
  };
  const Case cases[] = {
      {"one byte over, passed on alone", repeat_text("x", limit) + "y", ""},
      {"16 MiB, passed on alone", huge, ""},
      {"16 MiB inside a sentence", huge, "Refused: "},
      {"a three-byte character at the limit, inside a sentence", euros, "Failed: "},
      {"a lead longer than the limit", huge, repeat_text("L", limit + 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = page_text(c.lead + c.text);
    const std::string twice = page_text(c.lead + page_text(c.text));
    EXPECT_EQ(twice.size(), once.size());
    EXPECT_TRUE(twice == once) << twice.substr(twice.size() > 80 ? twice.size() - 80 : 0);
    EXPECT_TRUE(page_text(once) == once);
    EXPECT_LE(twice.size(), page_text_max_bytes);
  }
  // The words of a cut count only at the very end of a text; elsewhere they are text like any other.
  const std::string inside = repeat_text("x", limit) + not_shown(5) + "!";
  EXPECT_EQ(page_text(inside), repeat_text("x", limit) + not_shown(count_code_points(not_shown(5) + "!")));
}

TEST(PageText, TheKeptStartOfACutIsFoundOnlyInACut) {
  constexpr std::size_t limit = page_text_bytes;
  const std::string ascii = repeat_text("A", limit);
  const std::string two = repeat_text("A", limit - 1) + "\u00e9" + "tail";
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"a cut of ASCII", page_text(ascii + repeat_text("n", 983040)), ascii},
      {"a cut before a two-byte character", page_text(two), repeat_text("A", limit - 1)},
      {"a short name that ends with the same words", "Ann" + not_shown(3), std::nullopt},
      {"a name at the limit", ascii, std::nullopt},
      {"a long name without the words", ascii + "nn", std::nullopt},
      {"the words without a count", ascii + " \u2026 ( more characters not shown)", std::nullopt},
      {"a count too large for any text", ascii + " \u2026 (99999999999999999999999 more characters not shown)",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = page_text_kept(c.text);
    ASSERT_EQ(kept.has_value(), c.kept.has_value());
    if (kept) EXPECT_TRUE(*kept == *c.kept) << kept->size();
  }
}

}  // namespace
}  // namespace brimvale::platform
