// Tests of the ban-list reader in both forms and its JSON.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"
#include "players/players.hpp"
#include "support/long_texts.hpp"

namespace brimvale::players {

// Printed by gtest when a comparison fails (found by argument-dependent lookup; internal linkage).
static std::ostream& operator<<(std::ostream& out, const ServerBan& b) {
  // A missing expiry prints as "none", so a failure message can tell a nullopt apart from a value.
  return out << "{" << b.steam_id << " '" << b.name << "' '" << b.reason << "' "
             << (b.expires ? std::to_string(*b.expires) : "none") << "}";
}

namespace {

// The id is above 2^53, the range in which every integer fits a double exactly. An id read as a
// number through a double would lose digits, and the cases that use it check that it does not.
constexpr const char* id = "76561199999999999";  // above 2^53

// The fields follow ServerBan's order: steam_id, name, reason, expires. The defaults stand for
// fields that are absent from the reply.
ServerBan ban(std::string steam_id, std::string name = "", std::string reason = "",
              std::optional<std::int64_t> expires = std::nullopt) {
  return {std::move(steam_id), std::move(name), std::move(reason), expires};
}

// Keys are matched ignoring ASCII case. An expiry is kept only when it is a positive integer that
// fits a signed 64-bit value: 0, -1, 1.5, a quoted "99" and 2^63 all give none, while 2^63-1 is
// kept. When several spellings match, the one first in byte order wins, because uppercase sorts
// before lowercase: "STEAMID" < "SteamID" < "steamid", so "caps".
TEST(ParseBanList, JsonForm) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<ServerBan> want;
  };
  const Case cases[] = {
      {"empty array", " \n[]\n", {}},
      {"keys ignore ASCII case",
       R"([{"SteamID": "76561199999999999", "UserName": "Zoë \"Z\" 🦀", "Notes": "aimbot", "Expiry": 99}])",
       {ban(id, "Zoë \"Z\" 🦀", "aimbot", 99)}},
      {"a numeric id keeps every digit", R"([{"steamid": 76561199999999999}])", {ban(id)}},
      {"expiry that is not a positive 64-bit integer gives none",
       R"([{"steamid": "1", "expiry": 0}, {"steamid": "2", "expiry": -1}, {"steamid": "3", "expiry": 1.5},
           {"steamid": "4", "expiry": "99"}, {"steamid": "5", "expiry": 9223372036854775808},
           {"steamid": "6", "expiry": 9223372036854775807}])",
       {ban("1"), ban("2"), ban("3"), ban("4"), ban("5"), ban("6", "", "", 9223372036854775807)}},
      {"elements without a usable id, and non-objects, are skipped",
       R"([{"steamid": null}, {"steamid": true}, {"steamid": ""}, {"steamid": [1]}, {"username": "x"},
           7, "76561199999999999", null, {"steamid": "8"}])",
       {ban("8")}},
      {"name and reason of another type give empty texts",
       R"([{"steamid": "9", "username": 5, "notes": null}])",
       {ban("9")}},
      {"the first matching key in byte order wins",
       R"([{"steamid": "lower", "SteamID": "upper", "STEAMID": "caps"}])",
       {ban("caps")}},
      {"a repeated key keeps its last value", R"([{"steamid": "1", "steamid": "2"}])", {ban("2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bans = parse_ban_list(c.reply);
    // On a failed parse, the assertion prints the parser's error text before stopping this test.
    ASSERT_TRUE(bans) << bans.error();
    EXPECT_EQ(*bans, c.want);
  }
}

// Elements are read one at a time as the reply is read: what is nested inside them, keys in other
// cases, and a reply that turns out unreadable only at its end, whose JSON bans must not survive.
TEST(ParseBanList, JsonFormReadAsItGoes) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<ServerBan> want;
  };
  // Each of the 2000 elements carries nested junk holding its own "steamid" key. A reader that
  // took keys from inside nested values would produce the wrong id.
  std::string many = "[";
  std::vector<ServerBan> many_want;
  for (int i = 0; i < 2000; ++i) {
    many += R"({"steamid":"76561199999999999","username":"n","Junk":[[1],{"steamid":"x"}]},)";
    many_want.push_back(ban(id, "n"));
  }
  // The loop leaves a comma after the last element; overwriting it with ']' closes the array.
  many.back() = ']';
  // In the repeated-key row, the first element's last "steamid" is an array, so that element has
  // no usable id and is skipped. In the second element, "SteamID" sorts before "steamid" and its
  // last value is "7", so that one wins. An expiry of 2^64-1 gives none.
  const Case cases[] = {
      {"many elements with nested junk", many, many_want},
      {"members of another kind, nested ones and arrays of elements are skipped",
       R"([[{"steamid": "1"}], {"steamid": {"steamid": "2"}}, {"steamid": "3", "username": ["x"],
           "notes": {"notes": "y"}, "expiry": [5]}, {"x": {"steamid": "4"}}])",
       {ban("3")}},
      {"an expiry beyond 64 bits, and the largest one",
       R"([{"steamid": "1", "expiry": 18446744073709551615}, {"steamid": 2, "expiry": 9223372036854775807}])",
       {ban("1"), ban("2", "", "", 9223372036854775807)}},
      {"a repeated key keeps its last value even when that one is nested",
       R"([{"steamid": "1", "steamid": ["2"]}, {"SteamID": "5", "steamid": "6", "SteamID": "7"}])",
       {ban("7")}},
      {"unreadable at its end: the JSON bans are dropped, the lines read",
       std::string("[\n{\"steamid\": 76561198000000001},\n") + id + " \"n\" \"r\" 5\n",
       {ban(id, "n", "r", 5)}},
      {"a second value after the array makes it text", std::string("[{\"steamid\": \"1\"}]\n") + id,
       {ban(id)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bans = parse_ban_list(c.reply);
    ASSERT_TRUE(bans) << bans.error();
    EXPECT_EQ(*bans, c.want);
  }
}

// On each line the first token of at least 15 digits, quoted or not, is the id. The quoted tokens
// after it are the name and then the reason, and the last unquoted number after it, digits with an
// optional sign, is the expiry. In the cut-off JSON row, the element's line gives the id, then the
// quoted tokens "username" and "a" as name and reason.
TEST(ParseBanList, TextForm) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<ServerBan> want;
  };
  // The leading "1" is too short to be an id, and 99 is the last unquoted number after the id, so
  // it becomes the expiry.
  const std::string full = std::string("1 ") + id + R"( "Zoë" "wall hacks" 99)";
  const Case cases[] = {
      {"running number, id, name, reason, expiry", full, {ban(id, "Zoë", "wall hacks", 99)}},
      {"expiry 0 or -1 gives none", std::string(id) + " \"a\" \"b\" 0\n" + id + " \"a\" \"b\" -1",
       {ban(id, "a", "b"), ban(id, "a", "b")}},
      {"a quoted number is never the expiry", std::string(id) + R"( "a" "b" "99")", {ban(id, "a", "b")}},
      {"the last unquoted number after the id is taken",
       std::string(id) + R"( 5 "a" 42 "b" never)", {ban(id, "a", "b", 42)}},
      {"signs are allowed, other characters not", std::string(id) + " +7 12x", {ban(id, "", "", 7)}},
      {"no expiry when the id is the last token", std::string("99 ") + id, {ban(id)}},
      {"15 digits are an id, 14 are not", "123456789012345 \"a\"\n12345678901234 \"b\"",
       {ban("123456789012345", "a")}},
      {"a quoted id is found, its name and reason follow it",
       std::string(R"("x" ")") + id + R"(" "name" "reason")", {ban(id, "name", "reason")}},
      {"an unterminated quote runs to the end of the line", std::string(id) + " \"a\" \"b c 5",
       {ban(id, "a", "b c 5")}},
      {"adjacent quotes give an empty token", std::string(id) + R"( "" "why")", {ban(id, "", "why")}},
      {"a quote inside an unquoted token is ordinary", std::string(id) + R"( ab"c "n")", {ban(id, "n")}},
      {"headers, blank lines and CR LF endings",
       std::string("id name reason expiry\r\n\r\n") + id + " \"a\"\r\n  \t\r\n76561198000000001 \"b\" 5\r\n",
       {ban(id, "a"), ban("76561198000000001", "b", "", 5)}},
      {"Unicode white space separates tokens", std::string(id) + "\u3000\"a\"\u00a07", {ban(id, "a", "", 7)}},
      {"an error message gives nothing", "Command not found: bans", {}},
      {"a JSON array that is cut off is read as lines",
       std::string("[\n{\"steamid\": \"") + id + "\", \"username\": \"a\"},\n" + id + " \"b\"",
       {ban(id, "username", "a"), ban(id, "b")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bans = parse_ban_list(c.reply);
    ASSERT_TRUE(bans) << bans.error();
    EXPECT_EQ(*bans, c.want);
  }
}

// `count` entries made by `entry`, joined by `separator`, between `head` and `tail`.
std::string joined(std::string_view head, std::string_view entry, std::string_view separator, std::size_t count,
                   std::string_view tail) {
  std::string text(head);
  // This reserves room for one more separator than the loop appends, so the appends never
  // reallocate. With count 0, the result is head followed by tail.
  text.reserve(head.size() + count * (entry.size() + separator.size()) + tail.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Separators go only between entries, so a count of 1 gives head, entry and tail.
    if (i > 0) text += separator;
    text += entry;
  }
  return text + std::string(tail);
}

// In either form only entries that give a ban count toward the limit; one more is refused with
// its own text, and a JSON list refused so is not read again as lines.
TEST(ParseBanList, MoreThanHalfAMillionBansAreRefused) {
  const std::string refusal = "The server's ban list has more than 500,000 bans, so it was not read.";
  const std::string json_ban = std::string(R"({"steamid":")") + id + R"("})";
  const std::string line = std::string("1 ") + id + R"( "n" "r" 5)";
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::size_t> bans;  // none: refused
  };
  // Elements or lines that give no ban do not count toward the limit. The second row holds
  // 1,500,000 elements yet passes with exactly 500,000 bans. In the last row, the "id name" header
  // and the blank lines give none.
  const Case cases[] = {
      {"JSON, 500,001", joined("[", json_ban, ",", 500001, "]"), std::nullopt},
      {"JSON, 500,000 and elements that give none",
       joined("[", json_ban + R"(,{"steamid":""},7)", ",", 500000, "]"), 500000},
      // Read as lines, this list would give 250,001 bans.
      {"JSON, 500,002 of which half would give bans as lines",
       joined("[", json_ban + ",{\"steamid\":\n\"" + id + "\"}", ",", 250001, "]"), std::nullopt},
      {"text, 500,001", joined("", line, "\n", 500001, ""), std::nullopt},
      {"text, 500,000 and lines that give none", joined("id name\n", line, "\n\n", 500000, "\n"), 500000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bans = parse_ban_list(c.reply);
    // An expected count means the parse must succeed with that many bans. An absent count means a
    // refusal, whose error must match the refusal text byte for byte.
    if (c.bans) {
      ASSERT_TRUE(bans) << bans.error();
      EXPECT_EQ(bans->size(), *c.bans);
    } else {
      ASSERT_FALSE(bans);
      EXPECT_EQ(bans.error(), refusal);
    }
  }
}

TEST(BansJson, KeysInByteOrderAndNullExpiry) {
  // nlohmann::json keeps object keys sorted, so dump() writes them in byte order. An absent expiry
  // is written as null, and the id stays a string.
  EXPECT_EQ(bans_json({ban(id, "Zoë", "", 99), ban("1")}).dump(),
            R"([{"expires":99,"name":"Zoë","reason":"","steamId":"76561199999999999"},)"
            R"({"expires":null,"name":"","reason":"","steamId":"1"}])");
  EXPECT_EQ(bans_json({}).dump(), "[]");
  // The answer written straight from the records is the text of the document it replaces.
  for (const auto& bans : std::vector<std::vector<ServerBan>>{
           {}, {ban(id, "Zoë \"Z\"\n\x02", "bad \xc3 utf-8", 99), ban("1", "", "", -5), ban("\\")}}) {
    const auto text = bans_text(bans);
    // bans_text returns bytes, which are copied into a string so they can be compared with the
    // writer's output.
    EXPECT_EQ(std::string(text.begin(), text.end()), write_json(bans_json(bans)));
  }
}

// A ban's texts reach the window at most page_text_bytes long, in both forms of the answer.
TEST(BansJson, EveryTextIsCutForTheWindowAndTheRecordKeepsItWhole) {
  for (const auto& c : test::long_texts("7")) {
    SCOPED_TRACE(c.name);
    // The reply is built with nlohmann::json, so each long text is escaped as JSON requires before
    // dump() turns it into the reply.
    const auto reply =
        nlohmann::json::array({{{"steamid", c.text}, {"username", c.text}, {"notes", c.text}}});
    const auto bans = parse_ban_list(reply.dump());
    ASSERT_TRUE(bans) << bans.error();
    ASSERT_EQ(bans->size(), 1u);
    // The parsed record must hold each text whole, with nothing cut, in all three fields.
    EXPECT_TRUE(bans->front().name == c.text && bans->front().reason == c.text &&
                bans->front().steam_id == c.text);
    const auto text = bans_text(*bans);
    // Both the built JSON and the re-parsed bytes of bans_text must show the cut form c.shown. The
    // name's size is printed on failure to show how far the cut went.
    for (const auto& answer : {bans_json(*bans), nlohmann::json::parse(text.begin(), text.end())}) {
      EXPECT_TRUE(answer[0]["name"] == c.shown) << answer[0]["name"].get<std::string>().size();
      EXPECT_TRUE(answer[0]["reason"] == c.shown);
      EXPECT_TRUE(answer[0]["steamId"] == c.shown);
    }
    // Even with cut texts, the bytes must still equal what write_json makes of bans_json.
    EXPECT_EQ(std::string(text.begin(), text.end()), write_json(bans_json(*bans)));
  }
}

}  // namespace
}  // namespace brimvale::players
