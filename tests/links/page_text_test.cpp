// Console texts as they cross to the window: long ones cut at a character's start, with the count of
// characters left out; the link's own history keeps them whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The game's chat record as the server writes it, members in its order.
std::string chat_record(const std::string& message, const std::string& username) {
  nlohmann::ordered_json record;
  record["Channel"] = 0;
  record["Message"] = message;
  record["UserId"] = "76561198000000001";
  record["Username"] = username;
  record["Color"] = "#5af";
  record["Time"] = 1700000000;
  return record.dump();
}

// What the window reads of a chat line's Message, live, in the backlog, and as a reply.
std::vector<std::string> chat_messages_shown(const std::string& record) {
  const rcon::RconMessage chat{.Message = record, .Identifier = -1, .Type = std::string(chat_type)};
  std::vector<std::string> shown;
  shown.push_back(page_message(chat).Message);
  shown.push_back(nlohmann::json::parse(*message_event(chat))["payload"]["Message"].get<std::string>());
  Link link;
  push_history(link, ConsoleEntry{.t = 1, .msg = chat});
  shown.push_back(page_history_snapshot(link).at(0).msg->Message);
  return shown;
}

// A long chat line keeps its speaker: its record crosses with each text cut inside it and every
// other member as it came, so the window still reads who said what.
TEST(PageText, ALongChatLineCrossesWithItsTextsCutInsideItsRecord) {
  const std::string huge = test::repeat_text("c", std::size_t{16} << 20);
  const std::string long_name = test::repeat_text("A", std::size_t{16} << 20);
  struct Case {
    std::string_view name;
    std::string record;
    nlohmann::json want;
  };
  auto want_of = [](const std::string& record, std::initializer_list<std::string_view> cut) {
    auto value = nlohmann::json::parse(record);
    for (auto member : cut) value[member] = platform::page_text(value[member].get<std::string>());
    return value;
  };
  const std::string others =
      R"({"Channel":1,"Message":")" + huge + R"(","UserId":76561198000000001,"Username":"Ann","Time":1700000000.25,)"
      R"("Muted":false,"Team":null,"Tags":["vip",-3,{"Rank":")" + long_name + R"("}],"Color":"#5af"})";
  auto others_want = nlohmann::json::parse(others);
  others_want["Message"] = platform::page_text(huge);
  others_want["Tags"][2]["Rank"] = platform::page_text(long_name);
  const Case cases[] = {
      {"words of 16 MiB", chat_record(huge, "Ann"), want_of(chat_record(huge, "Ann"), {"Message"})},
      {"a name of 16 MiB", chat_record("hi " + huge, long_name),
       want_of(chat_record("hi " + huge, long_name), {"Message", "Username"})},
      {"a long name, short words", chat_record("hi", long_name), want_of(chat_record("hi", long_name), {"Username"})},
      {"members of every kind, a text in a list", others, others_want},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& shown : chat_messages_shown(c.record)) {
      ASSERT_LE(shown.size(), chat_message_max_bytes);
      // Read without throwing, and reported by its ends: a failure should not print 64 KiB.
      const auto read = nlohmann::json::parse(shown, nullptr, false);
      EXPECT_TRUE(read == c.want) << shown.substr(0, 80) << " … " << shown.substr(shown.size() - 80);
    }
  }
  // The number of the Time member keeps its literal, digit for digit.
  EXPECT_NE(page_message({.Message = others, .Type = "Chat"}).Message.find("\"Time\":1700000000.25,"), std::string::npos);
}

// A chat Message that is not a record the window reads, or one too heavy to write anew, crosses cut
// as one text, as before; so does a long line of another type that holds a record.
TEST(PageText, AChatMessageThatIsNoRecordIsCutAsOneText) {
  const std::string huge = test::repeat_text("c", std::size_t{1} << 20);
  std::string heavy = "{";
  for (int i = 0; i < 8; ++i) {
    if (i > 0) heavy += ',';
    heavy += "\"m" + std::to_string(i) + "\":\"" + huge + "\"";
  }
  heavy += "}";
  struct Case {
    std::string_view name;
    std::string type;
    std::string message;
  };
  const Case cases[] = {
      {"not JSON", "Chat", huge},
      {"a record cut off", "Chat", chat_record(huge, "Ann").substr(0, huge.size() / 2)},
      {"an array", "Chat", std::string("[") + nlohmann::json(huge).dump() + "]"},
      {"a text", "Chat", nlohmann::json(huge).dump()},
      {"eight long texts", "Chat", heavy},
      {"a type only spelt like chat", "chat", chat_record(huge, "Ann")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rcon::RconMessage line{.Message = c.message, .Type = c.type};
    EXPECT_TRUE(page_message(line).Message == platform::page_text(c.message));
    const auto event = nlohmann::json::parse(*message_event(line));
    EXPECT_TRUE(event["payload"]["Message"] == platform::page_text(c.message));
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
