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

// Only the size decides: a text that ends with words shaped like a cut, whatever count they give,
// is cut like any other, so nothing past the limit reaches the window, and the count is that of
// the text as it came (the words it brought included).
TEST(PageText, WordsThatLookLikeACutAreTextLikeAnyOther) {
  constexpr std::size_t limit = page_text_bytes;
  const std::string letters = repeat_text("a", limit);
  const std::string lead = " \u2026 (";
  const std::string tail = " more characters not shown)";
  struct Case {
    std::string_view name;
    std::string text;
  };
  const Case cases[] = {
      {"8 MiB of leading zeros before the count", letters + lead + repeat_text("0", std::size_t{8} << 20) + "1" + tail},
      {"a few leading zeros", letters + lead + "0000000001" + tail},
      {"a count of 24 digits", letters + lead + "123456789012345678901234" + tail},
      {"a count of 20 nines", letters + lead + repeat_text("9", 20) + tail},
      {"a marker inside a marker", letters + lead + "5" + tail + lead + "7" + tail},
      {"a marker across the limit", repeat_text("a", limit - 10) + not_shown(3)},
      {"a marker just past the limit", letters + "b" + not_shown(1)},
      {"a marker after a long kept start of a real cut", page_text(letters + repeat_text("b", 1000)) + "c"},
      {"a cut passed on again", page_text(letters + repeat_text("\u20ac", 1000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), limit);
    std::size_t keep = limit;
    while ((static_cast<unsigned char>(c.text[keep]) & 0xC0) == 0x80) --keep;
    const std::string want = c.text.substr(0, keep) + not_shown(count_code_points(c.text.substr(keep)));
    const std::string got = page_text(c.text);
    EXPECT_LE(got.size(), page_text_max_bytes);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << got.substr(got.size() > 80 ? got.size() - 80 : 0);
    std::string scratch;
    EXPECT_TRUE(page_view(c.text, scratch) == want);
  }
  // Within the limit a text is the sender's own words, whatever they say: passed on as they came.
  const std::string claims = repeat_text("a", 100) + not_shown(999999);
  EXPECT_EQ(page_text(claims), claims);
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
