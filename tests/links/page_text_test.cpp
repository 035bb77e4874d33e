// Console texts as they cross to the window: long ones cut at a character's start, with the count of
// characters left out; the link's own history keeps them whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "links/links.hpp"
#include "platform/unicode.hpp"

namespace brimvale::links {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The words are the same for every count, one included.
std::string suffix(std::size_t more) { return " \u2026 (" + std::to_string(more) + " more characters not shown)"; }

TEST(PageText, LongTextsAreCutAtACharacterStartWithTheCountOfTheRest) {
  constexpr std::size_t limit = page_text_bytes;
  static_assert(limit == 65536);
  const std::string ascii = repeat("x", limit);
  // Characters of 2, 3 and 4 bytes that straddle the limit: the cut goes before them.
  const std::string two = repeat("x", limit - 1) + "\u00e9" + "tail";             // é: C3 A9
  const std::string three = repeat("x", limit - 2) + "\u20ac" + "tail";           // €: E2 82 AC
  const std::string four = repeat("x", limit - 1) + "\U0001F600" + "\U0001F600";  // 😀: F0 9F 98 80
  const std::string wide = repeat("\u20ac", 30000);  // 90,000 bytes; 21,845 whole € fit
  struct Case {
    std::string_view name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"short", "Saved 42 entities", "Saved 42 entities"},
      {"empty", "", ""},
      {"exactly the limit", ascii, ascii},
      {"one byte over", ascii + "y", ascii + suffix(1)},
      {"20 MiB", repeat("x", std::size_t{20} << 20), ascii + suffix((std::size_t{20} << 20) - limit)},
      {"two-byte character across the limit", two, repeat("x", limit - 1) + suffix(5)},
      {"three-byte character across the limit", three, repeat("x", limit - 2) + suffix(5)},
      {"four-byte character across the limit (a surrogate pair in the page)", four,
       repeat("x", limit - 1) + suffix(2)},
      {"only three-byte characters", wide, repeat("\u20ac", 21845) + suffix(30000 - 21845)},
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
  const std::string stray = repeat("\x80", limit + 8);
  EXPECT_EQ(page_text(stray).substr(0, limit - 3), stray.substr(0, limit - 3));
}

TEST(PageText, AMessageHasEachOfItsTextsCut) {
  const std::string huge(std::size_t{1} << 20, 'm');
  const rcon::RconMessage whole{.Message = huge, .Identifier = -7, .Type = huge, .Stacktrace = huge};
  const rcon::RconMessage cut = page_message(whole);
  EXPECT_EQ(cut.Message, page_text(huge));
  EXPECT_EQ(cut.Type, page_text(huge));
  EXPECT_EQ(cut.Stacktrace, page_text(huge));
  EXPECT_EQ(cut.Identifier, -7);

  const rcon::RconMessage small{.Message = "hi", .Identifier = 3, .Type = "Warning"};
  EXPECT_EQ(page_message(small), small) << "a message that fits crosses unchanged, without a stack trace";
}

TEST(PageText, APushedLineCarriesTheCutText) {
  const std::string huge = std::string(std::size_t{20} << 20, 'x');
  const PushEvent event = message_event({.Message = "big " + huge, .Identifier = 0, .Type = "Generic"});
  ASSERT_LT(event->size(), page_text_bytes + 256);
  const auto parsed = nlohmann::json::parse(*event);
  EXPECT_EQ(parsed["event"], "rcon://message");
  EXPECT_EQ(parsed["payload"]["Message"], page_text("big " + huge));
  EXPECT_TRUE(parsed["payload"]["Stacktrace"].is_null());

  // The heaviest event: three long texts of control characters, each written as \u00XX.
  const std::string controls(std::size_t{1} << 20, '\x01');
  const PushEvent heaviest = message_event({.Message = controls, .Type = controls, .Stacktrace = controls});
  EXPECT_GT(heaviest->size(), 3 * 6 * page_text_bytes);
  EXPECT_LE(heaviest->size(), message_event_max_bytes);
}

TEST(PageText, TheBacklogCopyIsCutAndTheHistoryStaysWhole) {
  Link link;
  const std::string huge(page_text_bytes * 3, 'h');
  push_history(link, ConsoleEntry{.t = 1, .msg = rcon::RconMessage{.Message = huge, .Type = "Generic"}});
  push_history(link, ConsoleEntry{.t = 2, .kind = "command", .text = "dump", .by = "Ann"});
  push_history(link, ConsoleEntry{.t = 2, .kind = "reply", .text = huge});
  push_history(link, ConsoleEntry{.t = 3, .msg = rcon::RconMessage{.Message = "after", .Type = "Generic"}});

  const auto page = page_history_snapshot(link);
  ASSERT_EQ(page.size(), 4u);
  EXPECT_EQ(page[0],
            (ConsoleEntry{.t = 1, .msg = rcon::RconMessage{.Message = page_text(huge), .Type = "Generic"}}));
  EXPECT_EQ(page[1], (ConsoleEntry{.t = 2, .kind = "command", .text = "dump", .by = "Ann"}));
  EXPECT_EQ(page[2], (ConsoleEntry{.t = 2, .kind = "reply", .text = page_text(huge)}));
  EXPECT_EQ(page[3], (ConsoleEntry{.t = 3, .msg = rcon::RconMessage{.Message = "after", .Type = "Generic"}}));

  const auto kept = history_snapshot(link);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].msg->Message.size(), huge.size());
  EXPECT_EQ(kept[2].text->size(), huge.size());
}

}  // namespace
}  // namespace brimvale::links
