// Console texts as they cross to the window: long ones cut at a character's start, with the count of
// characters left out; the link's own history keeps them whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "links/links.hpp"
#include "support/long_texts.hpp"

namespace brimvale::links {
namespace {

TEST(PageText, AMessageHasEachOfItsTextsCut) {
  const std::string huge(std::size_t{1} << 20, 'm');
  const rcon::RconMessage whole{.Message = huge, .Identifier = -7, .Type = huge, .Stacktrace = huge};
  const rcon::RconMessage cut = page_message(whole);
  EXPECT_EQ(cut.Message, platform::page_text(huge));
  EXPECT_EQ(cut.Type, platform::page_text(huge));
  EXPECT_EQ(cut.Stacktrace, platform::page_text(huge));
  EXPECT_EQ(cut.Identifier, -7);

  const rcon::RconMessage small{.Message = "hi", .Identifier = 3, .Type = "Warning"};
  EXPECT_EQ(page_message(small), small) << "a message that fits crosses unchanged, without a stack trace";
}

TEST(PageText, APushedLineCarriesTheCutText) {
  const std::string huge = std::string(std::size_t{20} << 20, 'x');
  const PushEvent event = message_event({.Message = "big " + huge, .Identifier = 0, .Type = "Generic"});
  ASSERT_LT(event->size(), platform::page_text_bytes + 256);
  const auto parsed = nlohmann::json::parse(*event);
  EXPECT_EQ(parsed["event"], "rcon://message");
  EXPECT_EQ(parsed["payload"]["Message"], platform::page_text("big " + huge));
  EXPECT_TRUE(parsed["payload"]["Stacktrace"].is_null());

  // The heaviest event: three long texts of control characters, each written as \u00XX.
  const std::string controls(std::size_t{1} << 20, '\x01');
  const PushEvent heaviest = message_event({.Message = controls, .Type = controls, .Stacktrace = controls});
  EXPECT_GT(heaviest->size(), 3 * 6 * platform::page_text_bytes);
  EXPECT_LE(heaviest->size(), message_event_max_bytes);
}

// The other pushed events carry the server's words too: a close reason, a framework's version.
TEST(PageText, APushedStatusOrFrameworkCarriesItsTextCut) {
  for (const auto& c : test::long_texts("2.")) {
    SCOPED_TRACE(c.name);
    const auto status = nlohmann::json::parse(*status_event(c.text));
    EXPECT_EQ(status["event"], "rcon://status");
    EXPECT_TRUE(status["payload"]["reason"] == c.shown)
        << status["payload"]["reason"].get<std::string>().size();
    for (const auto& framework : {rcon::Framework::oxide(c.text), rcon::Framework::carbon(c.text)}) {
      const auto event = nlohmann::json::parse(*framework_event(framework));
      EXPECT_EQ(event["event"], "rcon://framework");
      EXPECT_TRUE(event["payload"]["version"] == c.shown);
    }
  }
}

TEST(PageText, TheBacklogCopyIsCutAndTheHistoryStaysWhole) {
  Link link;
  const std::string huge(platform::page_text_bytes * 3, 'h');
  push_history(link, ConsoleEntry{.t = 1, .msg = rcon::RconMessage{.Message = huge, .Type = "Generic"}});
  push_history(link, ConsoleEntry{.t = 2, .kind = "command", .text = "dump", .by = "Ann"});
  push_history(link, ConsoleEntry{.t = 2, .kind = "reply", .text = huge});
  push_history(link, ConsoleEntry{.t = 3, .msg = rcon::RconMessage{.Message = "after", .Type = "Generic"}});

  const auto page = page_history_snapshot(link);
  ASSERT_EQ(page.size(), 4u);
  EXPECT_EQ(page[0],
            (ConsoleEntry{.t = 1, .msg = rcon::RconMessage{.Message = platform::page_text(huge), .Type = "Generic"}}));
  EXPECT_EQ(page[1], (ConsoleEntry{.t = 2, .kind = "command", .text = "dump", .by = "Ann"}));
  EXPECT_EQ(page[2], (ConsoleEntry{.t = 2, .kind = "reply", .text = platform::page_text(huge)}));
  EXPECT_EQ(page[3], (ConsoleEntry{.t = 3, .msg = rcon::RconMessage{.Message = "after", .Type = "Generic"}}));

  const auto kept = history_snapshot(link);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].msg->Message.size(), huge.size());
  EXPECT_EQ(kept[2].text->size(), huge.size());
}

}  // namespace
}  // namespace brimvale::links
