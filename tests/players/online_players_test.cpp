// Tests of the "playerlist" reader, its JSON and json_text.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"
#include "players/players.hpp"
#include "support/long_texts.hpp"

namespace brimvale::players {
namespace {

using json = nlohmann::json;

// The bounds that ping and connected seconds saturate to when a reply's number is beyond the
// 64-bit range, as in the saturation case below.
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

}  // namespace

// Printed by gtest when a comparison fails (found by argument-dependent lookup; internal linkage).
static std::ostream& operator<<(std::ostream& out, const OnlinePlayer& p) {
  // Prints the fields in the same order as the brace initialisers of the expected players below,
  // so a failing comparison reads against its literal.
  return out << "{" << p.steam_id << " '" << p.name << "' ping " << p.ping << " '" << p.address << "' "
             << p.connected_seconds << "s health " << p.health << "}";
}

namespace {

TEST(ParsePlayerlist, ReadsEntries) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<OnlinePlayer> want;
  };
  // Worked values for saturation: -0.9 truncates to 0, 1e300 saturates to i64_max and -1e300 to
  // i64_min, -2.5 becomes -2, and 9.223372036854775e18 is the double 9223372036854774784, which
  // fits and is kept. Positional entries give the fields in the order id, name, ping, address,
  // seconds, health. Integer ids are kept as their digits, even the largest 64-bit unsigned value,
  // and a fractional id such as 1.5 becomes the text "1.5".
  const Case cases[] = {
      {"empty array with white space around", "\r\n  [ ]\n\u2003", {}},
      {"numbers are truncated, the port cut off",
       R"([{"SteamID": 42, "DisplayName": "A", "Ping": 35.9, "Address": "198.51.100.4:50000",
           "ConnectedSeconds": 120.5, "Health": 100}])",
       {{"42", "A", 35, "198.51.100.4", 120, 100.0}}},
      {"ids above 2^53 keep every digit, whether integer or text",
       R"([{"SteamID": 76561199999999999}, {"SteamID": "76561199999999999"},
           {"SteamID": 18446744073709551615}])",
       {{"76561199999999999", "", 0, "", 0, 0.0},
        {"76561199999999999", "", 0, "", 0, 0.0},
        {"18446744073709551615", "", 0, "", 0, 0.0}}},
      {"entries without a usable id are dropped, the others stay",
       R"([{"SteamID": ""}, {"SteamID": null}, {"SteamID": true}, {"SteamID": [1]}, {"SteamID": {"a": 1}},
           {"SteamID": " 7656 ", "DisplayName": "spaces kept"}, {"SteamID": 1.5}])",
       {{" 7656 ", "spaces kept", 0, "", 0, 0.0}, {"1.5", "", 0, "", 0, 0.0}}},
      {"names are taken as they are",
       R"([{"SteamID": "1", "DisplayName": "<b>\"Zoë\" & 'co'</b> 🦀 𝔘\\"}])",
       {{"1", "<b>\"Zoë\" & 'co'</b> 🦀 𝔘\\", 0, "", 0, 0.0}}},
      {"addresses: IPv6 in brackets, no port, empty",
       R"([{"SteamID": "1", "Address": "[::1]:5000"}, {"SteamID": "2", "Address": "host"},
           {"SteamID": "3", "Address": ""}])",
       {{"1", "", 0, "[::1]", 0, 0.0}, {"2", "", 0, "host", 0, 0.0}, {"3", "", 0, "", 0, 0.0}}},
      {"saturation and truncation toward zero",
       R"([{"SteamID": "1", "Ping": -0.9, "ConnectedSeconds": 1e300},
           {"SteamID": "2", "Ping": -1e300, "ConnectedSeconds": 9.223372036854775e18},
           {"SteamID": "3", "Ping": 9223372036854775807, "ConnectedSeconds": -9223372036854775808},
           {"SteamID": "4", "ConnectedSeconds": -2.5}])",
       {{"1", "", 0, "", i64_max, 0.0},
        {"2", "", i64_min, "", 9223372036854774784, 0.0},
        {"3", "", i64_max, "", i64_min, 0.0},
        {"4", "", 0, "", -2, 0.0}}},
      {"other keys are skipped whatever they hold, also twice",
       R"([{"OwnerSteamID": "0", "Extra": {"SteamID": null, "x": 1, "x": 2}, "Extra": [null],
           "steamid": "lower case is another key", "SteamID": "5", "Health": 87.5}])",
       {{"5", "", 0, "", 0, 87.5}}},
      {"positional entries take defaults for what is missing",
       R"([["43", "B"], [44, "C", 10, "203.0.113.7:1", 60, 50.5]])",
       {{"43", "B", 0, "", 0, 0.0}, {"44", "C", 10, "203.0.113.7", 60, 50.5}}},
      {"a Steam ID listed twice gives two entries",
       R"([{"SteamID": "7"}, {"SteamID": "7"}])",
       {{"7", "", 0, "", 0, 0.0}, {"7", "", 0, "", 0, 0.0}}},
  };
  // ASSERT_TRUE returns from the whole test, so a reply that fails to parse also skips the cases
  // after it; the reader's error text is printed with it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_playerlist(c.reply);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.want);
  }
}

// Any single fault fails the whole reply, even when earlier entries were good, and the text gives
// the position. In the long-string case, the 27 characters before the value plus 100 x's put the
// closing quote at column 128, and the value is shown cut to 40 characters followed by an
// ellipsis.
TEST(ParsePlayerlist, RefusesTheWholeReplyAndSaysWhere) {
  struct Case {
    const char* name;
    std::string reply;
    std::string want;  // after "Unexpected playerlist reply: "
  };
  const Case cases[] = {
      {"an object", R"({"SteamID": "1"})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"a bare value", "  42  ", "invalid type: integer `42`, expected a sequence at line 1 column 2"},
      {"console text", "Unknown command: playerlist",
       "syntax error while parsing value - invalid literal; last read: 'U' at line 1 column 1"},
      {"empty", " \n ",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
       "column 1"},
      {"trailing text", "[] x",
       "syntax error while parsing value - invalid literal; last read: '[] x'; expected end of input at line 1 "
       "column 4"},
      {"keys are case-sensitive", R"([{"steamid": "1"}])", "missing field `SteamID` at line 1 column 17"},
      {"a known key twice", R"([{"SteamID": "1", "SteamID": "2"}])",
       "duplicate field `SteamID` at line 1 column 27"},
      {"null name", R"([{"SteamID": "1", "DisplayName": null}])",
       "invalid type: null, expected a string at line 1 column 37"},
      {"null ping", R"([{"SteamID": "1", "Ping": null}])", "invalid type: null, expected f64 at line 1 column 30"},
      {"a string for health", R"([{"SteamID": "1", "Health": "100"}])",
       "invalid type: string \"100\", expected f64 at line 1 column 33"},
      {"a number for the address, read up to its end", R"([{"SteamID": "1", "Address": 12}])",
       "invalid type: integer `12`, expected a string at line 1 column 31"},
      {"an object for the name", R"([{"SteamID": "1", "DisplayName": {"a": 1}}])",
       "invalid type: map, expected a string at line 1 column 34"},
      {"a number beyond the float range", R"([{"SteamID": "1", "Ping": 1e999}])",
       "number overflow parsing '1e999' at line 1 column 31"},
      {"a scalar entry", "[1]", "invalid type: integer `1`, expected struct RawPlayer at line 1 column 2"},
      {"an empty positional entry", "[[]]",
       "invalid length 0, expected struct RawPlayer with 1 to 6 elements at line 1 column 3"},
      {"a seventh positional value", R"([["1", "", 0, "", 0, 0, 7]])",
       "invalid length 7, expected struct RawPlayer with 1 to 6 elements at line 1 column 25"},
      {"a bad entry after good ones, on a later line", "[\n  {\"SteamID\": \"1\"},\n  {\"Ping\": \"35\"}\n]",
       "invalid type: string \"35\", expected f64 at line 3 column 15"},
      {"a long string is cut in the text", R"([{"SteamID": "1", "Ping": ")" + std::string(100, 'x') + R"("}])",
       "invalid type: string \"" + std::string(40, 'x') + "…\", expected f64 at line 1 column 128"},
  };
  // Each failure text must start with the fixed prefix, followed by exactly the expected
  // description and position.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_playerlist(c.reply);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "Unexpected playerlist reply: " + c.want);
  }
}

// `count` copies of `entry`, joined with commas, inside an array, then `after`.
std::string list_of(std::size_t count, std::string_view entry, std::string_view after = "") {
  // For example, list_of(2, "[1]", " x") gives "[[1],[1]] x", and a count of 0 gives "[]".
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    // Commas go only between entries, so the text stays a well-formed array for every count.
    if (i > 0) text += ',';
    text += entry;
  }
  return text + "]" + std::string(after);
}

// Only entries that give a player count toward the limit; one more is refused with its own text,
// as soon as it is met (a fault further on is never reached).
TEST(ParsePlayerlist, MoreThanTenThousandPlayersAreRefused) {
  // Unlike a format fault, this refusal carries no "Unexpected playerlist reply: " prefix.
  const std::string refusal = "The server's player list has more than 10,000 players, so it was not read.";
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::size_t> players;  // none: refused
  };
  // 10,000 is the largest count read. Entries with a null id or an empty positional id are dropped
  // and not counted, so 30,000 entries holding 10,000 players still pass. In the last case, the
  // refusal comes before the trailing " x" is ever read.
  const Case cases[] = {
      {"10,000 objects", list_of(10000, R"({"SteamID":"1"})"), 10000},
      {"10,001 objects", list_of(10001, R"({"SteamID":"1"})"), std::nullopt},
      {"10,001 positional entries", list_of(10001, "[1]"), std::nullopt},
      {"10,000 players and entries without a usable id",
       list_of(10000, R"({"SteamID":"1"},{"SteamID":null},[""])"), 10000},
      {"10,001 players, then a fault", list_of(10001, "[1]", " x"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_playerlist(c.reply);
    // Cases with a count must parse to exactly that many players; the others must fail with the
    // refusal text alone.
    if (c.players) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->size(), *c.players);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), refusal);
    }
  }
  // A fault before the one too many is still the fault.
  auto early = parse_playerlist("[{}," + list_of(10001, "[1]").substr(1));
  ASSERT_FALSE(early);
  // Only the prefix is checked here: what matters is that a format fault, not the count refusal,
  // is reported.
  EXPECT_TRUE(early.error().starts_with("Unexpected playerlist reply: ")) << early.error();
}

// Shapes a reader that follows the text piece by piece could get wrong: values nested inside an
// entry, positional entries, a fault only at the very end, and a number the fast path leaves to
// nlohmann's parser halfway through.
TEST(ParsePlayerlist, ReadsAsItGoesWithTheSameResults) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<OnlinePlayer> want;
  };
  // Builds 1000 entries that alternate between the object and positional forms; each gives the
  // same player, since the integer id 1 becomes the text "1".
  std::string many = "[";
  std::vector<OnlinePlayer> many_want;
  for (int i = 0; i < 1000; ++i) {
    many += i % 2 ? "[1]," : R"({"SteamID":1},)";
    many_want.push_back({"1", "", 0, "", 0, 0.0});
  }
  // The last character is the trailing comma of the final entry; replacing it closes the array.
  many.back() = ']';
  // In the nesting case, the first entry's id is an object, so the entry is dropped and the wrong
  // types inside it are never checked; in the second entry, duplicates and wrong types inside
  // unknown members are skipped. The value 1e-400 lies below the smallest double and is expected
  // to read as a health of 0.
  const Case cases[] = {
      {"arrays and objects of one id, many times", many, many_want},
      {"known keys nested inside a Steam ID or an unknown member are not checked",
       R"([{"SteamID": {"SteamID": {"Ping": "x"}, "Ping": null}, "Ping": 1},
           {"Extra": [{"Ping": "x", "Ping": "y"}], "SteamID": "2", "Ping": 3, "Other": {"Health": null}}])",
       {{"2", "", 3, "", 0, 0.0}}},
      {"a positional Steam ID that is an array drops the entry, not the next",
       R"([[[1, 2], "A", 5], ["3", "B"], [null, "C"], [false]])", {{"3", "B", 0, "", 0, 0.0}}},
      {"an entry after a dropped one starts afresh",
       R"([{"SteamID": "", "DisplayName": "gone", "Ping": 9}, {"SteamID": "4"}])", {{"4", "", 0, "", 0, 0.0}}},
      {"a number read by nlohmann's parser after the fast path gave up",
       R"([{"SteamID": "1", "Ping": 2}, {"SteamID": "5", "Health": 1e-400, "Ping": 7}])",
       {{"1", "", 2, "", 0, 0.0}, {"5", "", 7, "", 0, 0.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_playerlist(c.reply);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.want);
  }

  struct Refused {
    const char* name;
    std::string reply;
    std::string want;  // after "Unexpected playerlist reply: "
  };
  // As many players as a list may hold, so only the fault refuses it.
  std::string long_list = "[";
  // Each entry ends with a comma, so the finished list holds exactly the largest allowed number of
  // players, and the count limit cannot be what refuses it.
  for (std::size_t i = 0; i < max_online_players; ++i) long_list += R"({"SteamID":"76561199999999999","Ping":5},)";
  // Once the final comma is removed, the text ends without a closing bracket, and the column
  // reported is long_list.size(), one past the last character. The added entry would be one past
  // the limit, but its type fault is reported; the 25 is the offset of the closing quote of "x"
  // within that entry. In the positional case, the missing id is reported at column 12, the
  // closing brace of the first entry.
  const Refused refused[] = {
      {"invalid only at its very end", long_list.substr(0, long_list.size() - 1),
       "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column " +
           std::to_string(long_list.size())},
      {"a fault in the last entry of a long list", long_list + R"({"SteamID":"1","Ping":"x"}])",
       "invalid type: string \"x\", expected f64 at line 1 column " + std::to_string(long_list.size() + 25)},
      {"a known key twice after one that is an object", R"([{"SteamID": {}, "SteamID": "2"}])",
       "duplicate field `SteamID` at line 1 column 26"},
      {"a seventh positional value that is an object", R"([["1", "", 0, "", 0, 0, {}]])",
       "invalid length 7, expected struct RawPlayer with 1 to 6 elements at line 1 column 25"},
      {"a Steam ID alone does not make an object entry positional", R"([{"Ping": 1}, ["1"]])",
       "missing field `SteamID` at line 1 column 12"},
      {"an integer beyond 64 bits as a name", R"([{"SteamID": "1", "DisplayName": 18446744073709551615}])",
       "invalid type: integer `18446744073709551615`, expected a string at line 1 column 53"},
      {"a fraction as a name", R"([["1", 2.50]])", "invalid type: floating point `2.5`, expected a string at line 1 column 11"},
      {"a boolean entry", R"([{"SteamID": "1"}, true])",
       "invalid type: boolean `true`, expected struct RawPlayer at line 1 column 23"},
  };
  // Each refusal must carry the common prefix followed by the exact expected text.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_playerlist(c.reply);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "Unexpected playerlist reply: " + c.want);
  }
}

// Keys come out in byte order (address, connectedSeconds, health, name, ping, steamId), and an
// infinite health becomes null while finite values stay numbers.
TEST(OnlinePlayersJson, KeysInByteOrderAndHealthNullWhenNotFinite) {
  const std::vector<OnlinePlayer> players = {
      {"76561199999999999", "Zoë \"Z\"", 35, "203.0.113.7", 3780, 87.5},
      {"2", "", -1, "", 0, std::numeric_limits<double>::infinity()},
  };
  EXPECT_EQ(
      online_players_json(players).dump(),
      R"([{"address":"203.0.113.7","connectedSeconds":3780,"health":87.5,"name":"Zoë \"Z\"","ping":35,"steamId":"76561199999999999"},)"
      R"({"address":"","connectedSeconds":0,"health":null,"name":"","ping":-1,"steamId":"2"}])");
  EXPECT_EQ(online_players_json({}).dump(), "[]");
}

// The answer written straight from the records is the text of the document it replaces.
TEST(OnlinePlayersJson, TextWrittenDirectlyIsTheDocumentsText) {
  // Covers control characters, DEL, bytes that are not valid UTF-8, -0.0, NaN, both infinities, a
  // huge value and 0.1, so every escaping and number path is compared with write_json.
  const std::vector<std::vector<OnlinePlayer>> lists = {
      {},
      {{"76561199999999999", "Zoë \"Z\" \\ \n\t\x01\x1f\x7f 🦀", i64_min, "[::1]", i64_max, -0.0},
       {"2", "bad \xff\xfe utf-8 \xe2\x82", -1, "", 0, std::numeric_limits<double>::quiet_NaN()},
       {"3", "", 0, "", 0, 1e300},
       {"4", "", 0, "", 0, 0.1},
       {"5", "", 0, "", 0, 100.0},
       {"6", "", 0, "", 0, -std::numeric_limits<double>::infinity()}},
  };
  for (const auto& players : lists) {
    const auto text = online_players_text(players);
    // The direct text is a byte range, copied into a std::string so it can be compared with
    // write_json's output.
    EXPECT_EQ(std::string(text.begin(), text.end()), write_json(online_players_json(players)));
  }
}

// A player's texts reach the window at most page_text_bytes long, in both forms of the answer; the
// records, which the history saves and tasks name, keep them whole.
TEST(OnlinePlayersJson, EveryTextIsCutForTheWindowAndTheRecordKeepsItWhole) {
  // Each shared long text is used as the id, the name and the address. The reader strips the
  // appended ":28015" port, so all three records should equal c.text, while each answer shows
  // c.shown.
  for (const auto& c : test::long_texts()) {
    SCOPED_TRACE(c.name);
    // Building the reply with nlohmann gives valid JSON whatever characters the text holds.
    const json reply =
        json::array({{{"SteamID", c.text}, {"DisplayName", c.text}, {"Address", c.text + ":28015"}}});
    const auto players = parse_playerlist(reply.dump());
    ASSERT_TRUE(players) << players.error();
    ASSERT_EQ(players->size(), 1u);
    EXPECT_TRUE(players->front().name == c.text && players->front().steam_id == c.text &&
                players->front().address == c.text);
    const auto text = online_players_text(*players);
    // Checks both the document and the parsed direct text, so both forms of the answer must cut
    // the text the same way.
    for (const json& answer : {online_players_json(*players), json::parse(text.begin(), text.end())}) {
      // On failure only the size is printed, since the name may be very long.
      EXPECT_TRUE(answer[0]["name"] == c.shown) << answer[0]["name"].get<std::string>().size();
      EXPECT_TRUE(answer[0]["steamId"] == c.shown);
      EXPECT_TRUE(answer[0]["address"] == c.shown);
    }
    EXPECT_EQ(std::string(text.begin(), text.end()), write_json(online_players_json(*players)));
  }
}

// json_text gives strings as they are and numbers (signed, unsigned above the signed range, and
// floats) as their digits; null, booleans, arrays and objects give an empty text.
TEST(JsonText, EachKindOfValue) {
  struct Case {
    const char* name;
    json value;
    std::string want;
  };
  const Case cases[] = {
      {"string unchanged", " a b ", " a b "},
      {"integer", 76561199999999999, "76561199999999999"},
      {"negative integer", -5, "-5"},
      {"unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"float", 0.1, "0.1"},
      {"null", nullptr, ""},
      {"boolean", true, ""},
      {"array", json::array({1}), ""},
      {"object", json::object({{"a", 1}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_text(c.value), c.want);
  }
}

}  // namespace
}  // namespace brimvale::players
