// The fake game server's generated lists: each shape reads as the list it claims to be, of the
// size asked for, so benches and end-to-end tests measure what they say they measure.
#include "support/fake_rcon_large.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "players/players.hpp"
#include "plugins/plugins.hpp"
#include "stats/stats.hpp"

namespace brimvale::test {
namespace {

// How many entries the program reads from a generated list of `shape`.
std::size_t entries_read(std::string_view shape, const std::string& text) {
  if (shape.starts_with("player")) return players::parse_playerlist(text)->size();
  if (shape.starts_with("oxide")) return plugins::parse_oxide_plugins(text)->size();
  if (shape.starts_with("carbon")) return plugins::parse_carbon_plugins(text)->size();
  return players::parse_ban_list(text)->size();
}

// The text as it travels in a message: a JSON string, less its two quotes.
std::size_t in_message(const std::string& text) { return nlohmann::json(text).dump().size() - 2; }

TEST(LargeReplies, EveryShapeReadsWholeAtTheSizeAskedFor) {
  constexpr std::size_t size = 16 * 1024;  // few enough tiny entries for every limit
  for (std::string_view shape : large_reply_shapes()) {
    SCOPED_TRACE(shape);
    const LargeReply filled = large_reply(shape, std::nullopt, size);
    EXPECT_EQ(filled.message_bytes, in_message(filled.text));
    EXPECT_LE(filled.message_bytes, size);
    EXPECT_GT(filled.message_bytes, size - 200);
    EXPECT_EQ(entries_read(shape, filled.text), filled.entries);

    // A count, padded where the shape has a free text, up to about the size (few enough entries
    // that the largest bare one, a player with every field, leaves room to pad).
    constexpr std::size_t count = 40;
    const LargeReply counted = large_reply(shape, count, size);
    EXPECT_EQ(counted.entries, count);
    EXPECT_EQ(entries_read(shape, counted.text), count);
    if (shape.ends_with("named") || shape.ends_with("plugins") || shape.starts_with("ban")) {
      EXPECT_NEAR(static_cast<double>(counted.message_bytes), static_cast<double>(size), size * 0.02);
    }
  }
  EXPECT_THROW(large_reply("nothing", 1, std::nullopt), std::invalid_argument);
  EXPECT_THROW(large_reply("ban_lines", std::nullopt, std::nullopt), std::invalid_argument);
}

TEST(LargeReplies, APlayerHasEveryFieldAGameServerWrites) {
  const auto list = nlohmann::ordered_json::parse(large_reply("players_named", 2, std::nullopt).text);
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : list[1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"SteamID", "OwnerSteamID", "DisplayName", "Ping", "Address",
                                            "ConnectedSeconds", "VoiationLevel", "CurrentLevel", "UnspentXp",
                                            "Health"}));
}

TEST(LargeReplies, AFilledReplyHoldsOneLongText) {
  const std::string info = filled_reply(R"({"Hostname":"{fill}!","Players":2})", "\u00e9", 1000);
  const auto read = stats::parse_serverinfo(info);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->Hostname.size(), 2001u);
  EXPECT_TRUE(read->Hostname.ends_with("\u00e9!"));
  EXPECT_EQ(filled_reply("{fill}-{fill}", "ab", 2), "abab-abab");
  EXPECT_EQ(filled_reply("none", "ab", 2), "none");
}

}  // namespace
}  // namespace brimvale::test
