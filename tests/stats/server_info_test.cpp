// Tests of the "serverinfo" record: the strict reader, the window's JSON and the copy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "stats/stats.hpp"
#include "support/long_texts.hpp"

namespace brimvale::stats {
namespace {

// Holds a value for each of the seventeen keys the record knows, all different from their
// defaults, so a field the reader drops or mixes up makes ReadsEveryField fail.
constexpr const char* full_reply = R"({
  "Hostname": "Brim Island | Weekly",
  "MaxPlayers": 200,
  "Players": 87,
  "Queued": 3,
  "Joining": 2,
  "EntityCount": 183422,
  "GameTime": "06/13/2024 14:05:09",
  "Uptime": 52113,
  "Map": "Procedure Map",
  "Framerate": 61.5,
  "Memory": 9120,
  "NetworkIn": 420,
  "NetworkOut": 1290,
  "Restarting": true,
  "SaveCreatedTime": "06/01/2024 04:00:00",
  "Version": 2512,
  "Protocol": "2512.245.1"
})";

// Builds, field by field, the record that full_reply must parse to. Each call returns a fresh
// value, so later tests can change a copy and still compare against the untouched record.
ServerInfo full_record() {
  ServerInfo info;
  info.Hostname = "Brim Island | Weekly";
  info.MaxPlayers = 200;
  info.Players = 87;
  info.Queued = 3;
  info.Joining = 2;
  info.EntityCount = 183422;
  info.GameTime = "06/13/2024 14:05:09";
  info.Uptime = 52113;
  info.Map = "Procedure Map";
  info.Framerate = 61.5;
  info.Memory = 9120;
  info.NetworkIn = 420;
  info.NetworkOut = 1290;
  info.Restarting = true;
  info.SaveCreatedTime = "06/01/2024 04:00:00";
  info.Version = 2512;
  info.Protocol = "2512.245.1";
  return info;
}

TEST(ParseServerinfo, ReadsEveryField) {
  auto parsed = parse_serverinfo(full_reply);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, full_record());
}

TEST(ParseServerinfo, AcceptedReplies) {
  // Starts from a default record and applies one change, so each wanted result differs from
  // ServerInfo{} only in the field the case names.
  auto with = [](auto change) {
    ServerInfo info;
    change(info);
    return info;
  };
  struct Case {
    const char* name;
    std::string reply;
    ServerInfo want;
  };
  const Case cases[] = {
      {"empty object gives every default", "{}", ServerInfo{}},
      {"white space around, Unicode too", "\n \xC2\xA0{\"Players\": 4}\r\n\xE2\x80\x83",
       with([](auto& i) { i.Players = 4; })},
      {"integer frame rate", R"({"Framerate": 60})", with([](auto& i) { i.Framerate = 60.0; })},
      {"exponent frame rate", R"({"Framerate": 6e1})", with([](auto& i) { i.Framerate = 60.0; })},
      {"negative slots", R"({"MaxPlayers": -1})", with([](auto& i) { i.MaxPlayers = -1; })},
      {"largest integer", R"({"Memory": 9223372036854775807})",
       with([](auto& i) { i.Memory = std::numeric_limits<std::int64_t>::max(); })},
      {"smallest integer", R"({"Memory": -9223372036854775808})",
       with([](auto& i) { i.Memory = std::numeric_limits<std::int64_t>::min(); })},
      {"unknown keys skipped whatever they hold",
       R"({"Extra": {"Players": "x", "a": [1, {"b": null}], "a": 2}, "List": [[], {}], "Nothing": null, "Players": 5})",
       with([](auto& i) { i.Players = 5; })},
      {"unknown key twice", R"({"Tags": 1, "Tags": "two", "Queued": 1})",
       with([](auto& i) { i.Queued = 1; })},
      {"keys are unescaped before matching", R"({"Pl\u0061yers": 9})", with([](auto& i) { i.Players = 9; })},
      {"other letter case is another key", R"({"players": 9, "HOSTNAME": "x"})", ServerInfo{}},
      {"escaped text", R"({"Hostname": "A \"quoted\" \u00e9 name"})",
       with([](auto& i) { i.Hostname = "A \"quoted\" \xC3\xA9 name"; })},
  };
  // SCOPED_TRACE tags any failure with the case name. ASSERT_TRUE ends the test before a refused
  // reply is dereferenced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_serverinfo(c.reply);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.want);
  }
}

TEST(ParseServerinfo, RefusedReplies) {
  struct Case {
    const char* name;
    std::string reply;
  };
  // Whole-number fields refuse 3.0 and 1e3 even though both values are whole. The range ends one
  // step past the int64 maximum and minimum. Null is refused for every typed field. A known key
  // may appear only once, unlike an unknown one. The top level must be exactly one object and
  // nothing else: truncated, empty and trailing input all fail.
  const Case cases[] = {
      {"whole number written with a fraction", R"({"Players": 3.0})"},
      {"whole number written with an exponent", R"({"Players": 1e3})"},
      {"integer above 64 bits", R"({"MaxPlayers": 9223372036854775808})"},
      {"integer below 64 bits", R"({"MaxPlayers": -9223372036854775809})"},
      {"digits in a string", R"({"Players": "12"})"},
      {"null integer", R"({"Players": null})"},
      {"null text", R"({"SaveCreatedTime": null})"},
      {"number for text", R"({"Hostname": 5})"},
      {"number for a flag", R"({"Restarting": 0})"},
      {"string frame rate", R"({"Framerate": "60"})"},
      {"object for a known key", R"({"Players": {}})"},
      {"array for a known key", R"({"Map": ["x"]})"},
      {"known key twice", R"({"Players": 1, "Players": 1})"},
      {"null", "null"},
      {"number", "42"},
      {"string", R"("serverinfo")"},
      {"array", R"([" name", 1])"},
      {"lone opening brace", "{"},
      {"lone opening bracket", "["},
      {"two values", "{} {}"},
      {"trailing text", "{}x"},
      {"empty", ""},
      {"white space only", " \n "},
      {"console text", "Unknown command: serverinfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_serverinfo(c.reply);
    ASSERT_FALSE(parsed);
    // Whatever the fault, every refusal has this prefix and a " at line " location, so a caller
    // can report any of them the same way.
    EXPECT_TRUE(parsed.error().starts_with("Unexpected serverinfo reply: ")) << parsed.error();
    EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << parsed.error();
  }
}

TEST(ParseServerinfo, DescribesTheFaultAndWhereItIs) {
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  };
  const Case cases[] = {
      {"wrong type", "{\n  \"Hostname\": \"x\",\n  \"Players\": 3.0\n}",
       "Unexpected serverinfo reply: invalid type: floating point `3.0`, expected i64 at line 3 column 16"},
      {"duplicate", "{\"Queued\": 1, \"Queued\": 2}",
       "Unexpected serverinfo reply: duplicate field `Queued` at line 1 column 22"},
      {"number before the end", R"({"Players": 3.5})",
       "Unexpected serverinfo reply: invalid type: floating point `3.5`, expected i64 at line 1 column 15"},
      {"number at the end", "42",
       "Unexpected serverinfo reply: invalid type: integer `42`, expected struct ServerInfo at line 1 column "
       "2"},
      {"null after a number", R"({"Queued": 1, "Players": null})",
       "Unexpected serverinfo reply: invalid type: null, expected i64 at line 1 column 29"},
      {"a number beyond the float range", R"({"Framerate": 1e999})",
       "Unexpected serverinfo reply: number overflow parsing '1e999' at line 1 column 19"},
      {"not an object", "null",
       "Unexpected serverinfo reply: invalid type: null, expected struct ServerInfo at line 1 column 4"},
      {"a long string is quoted in part", "{\"Players\": \"" + std::string(100000, 'x') + "\"}",
       "Unexpected serverinfo reply: invalid type: string \"" + std::string(40, 'x') +
           "…\", expected i64 at line 1 column 100014"},
      {"so is a long number", "{\"Players\": 1." + std::string(100000, '5') + "}",
       "Unexpected serverinfo reply: invalid type: floating point `1." + std::string(38, '5') +
           "…`, expected i64 at line 1 column 100014"},
      {"a long unterminated string is quoted in part", "{\"Hostname\": \"" + std::string(100000, 'x'),
       "Unexpected serverinfo reply: syntax error while parsing value - invalid string: missing closing quote; "
       "last read: '\"" + std::string(39, 'x') + "…' at line 1 column 100015"},
      // A skipped value is read but not kept; nesting beyond the limit is refused all the same.
      {"nested deeper than the limit", "{\"Extra\": " + std::string(300, '[') + std::string(300, ']') + "}",
       "Unexpected serverinfo reply: nested deeper than 256 levels at line 1 column 266"},
      {"syntax", "{\n  \"Players\" 1\n}",
       "Unexpected serverinfo reply: syntax error while parsing object separator - unexpected number "
       "literal; expected ':' at line 2 column 13"},
  };
  // Compares the whole message exactly, so any change to wording, quoting or position shows up
  // here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_serverinfo(c.reply);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.want);
  }
}

// The window gets lower camel case keys. The dump lists them in byte order with no spaces, because
// nlohmann::json's default object type keeps its keys sorted.
TEST(ServerInfoJson, SeventeenKeysInByteOrder) {
  const auto out = server_info_json(full_record());
  EXPECT_EQ(
      out.dump(),
      R"({"entityCount":183422,"framerate":61.5,"gameTime":"06/13/2024 14:05:09","hostname":"Brim Island | Weekly",)"
      R"("joining":2,"map":"Procedure Map","maxPlayers":200,"memory":9120,"networkIn":420,"networkOut":1290,)"
      R"("players":87,"protocol":"2512.245.1","queued":3,"restarting":true,"saveCreatedTime":"06/01/2024 04:00:00",)"
      R"("uptime":52113,"version":2512})");
}

// Framerate stays a floating-point JSON number even for the default record. Neither NaN nor
// infinity can be written as JSON numbers, so both must come out as null.
TEST(ServerInfoJson, FrameRateKeepsItsKindAndNonFiniteIsNull) {
  ServerInfo info;
  EXPECT_TRUE(server_info_json(info)["framerate"].is_number_float());
  info.Framerate = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(server_info_json(info)["framerate"].is_null());
  info.Framerate = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(server_info_json(info)["framerate"].is_null());
}

// Every text of the reply reaches the window at most page_text_bytes long, as the console's lines
// do; the record keeps it whole.
TEST(ServerInfoJson, EveryTextIsCutForTheWindowAndTheRecordKeepsItWhole) {
  // Pairs each reply key with its window key and the record member, so one loop checks all five
  // text fields in the reader, the JSON and the record.
  struct Text {
    std::string_view key, page_key;
    std::string ServerInfo::*member;
  };
  const Text texts[] = {{"Hostname", "hostname", &ServerInfo::Hostname},
                        {"GameTime", "gameTime", &ServerInfo::GameTime},
                        {"Map", "map", &ServerInfo::Map},
                        {"SaveCreatedTime", "saveCreatedTime", &ServerInfo::SaveCreatedTime},
                        {"Protocol", "protocol", &ServerInfo::Protocol}};
  for (const auto& t : texts) {
    for (const auto& c : test::long_texts()) {
      SCOPED_TRACE(std::string(t.key) + ", " + std::string(c.name));
      // nlohmann builds the reply, so it escapes each long text. Players sits alongside to show
      // that a long text does not disturb the field next to it.
      const auto parsed = parse_serverinfo(nlohmann::json{{t.key, c.text}, {"Players", 3}}.dump());
      ASSERT_TRUE(parsed) << parsed.error();
      const auto out = server_info_json(*parsed);
      // c.shown is the text as cut for the window. On a mismatch, only its size is printed, which
      // keeps huge texts out of the failure output.
      EXPECT_TRUE(out.at(t.page_key) == c.shown) << out.at(t.page_key).get<std::string>().size();
      EXPECT_EQ(out.at("players"), 3);
      // The parsed record itself is not cut: it still holds the full input text.
      EXPECT_TRUE((*parsed).*t.member == c.text);
    }
  }
}

// Changing the original after the copy must leave the copy equal to a fresh full_record, so the
// copy shares no text or count with its source.
TEST(ServerInfoClone, CopiesEveryFieldIndependently) {
  ServerInfo original = full_record();
  ServerInfo copy = server_info_clone(original);
  EXPECT_EQ(copy, original);
  original.Hostname = "changed";
  original.Players = 0;
  EXPECT_EQ(copy, full_record());
}

// The copy a link keeps between polls: the counts as they are, each text as the window gets it.
TEST(ServerInfoClone, KeepsEachTextAsTheWindowShowsIt) {
  // Unlike the parser's record, the copy cuts each text to its shown form, just as
  // server_info_json does.
  std::string ServerInfo::*const texts[] = {&ServerInfo::Hostname, &ServerInfo::GameTime, &ServerInfo::Map,
                                       &ServerInfo::SaveCreatedTime, &ServerInfo::Protocol};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    for (const auto& c : test::long_texts()) {
      SCOPED_TRACE(std::to_string(i) + ", " + std::string(c.name));
      ServerInfo original = full_record();
      // Puts one long text into one field per run, so a cut applied to the wrong member is caught.
      original.*texts[i] = c.text;
      const ServerInfo copy = server_info_clone(original);
      EXPECT_TRUE(copy.*texts[i] == c.shown) << (copy.*texts[i]).size();
      // Restores the one changed text from full_record. If the rest then equals full_record, the
      // copy left every other field exactly as it was.
      ServerInfo rest = copy;
      rest.*texts[i] = (full_record()).*texts[i];
      EXPECT_EQ(rest, full_record()) << "every other field as it was";
    }
  }
}

// The number is the text after the last colon, with white space and line breaks trimmed and any
// run of quotes stripped from both ends, read as a signed 64-bit integer. So "a: b: 7" gives 7 and
// "x: \"\"5\"\"" gives 5. A space left inside the quotes, an empty value, a word or a value past
// int64 gives nullopt.
TEST(ParseReplyNumber, TheValueAfterTheLastColon) {
  struct Case {
    const char* name;
    const char* reply;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"name, colon and quoted value", "server.seed: \"1337\"", 1337},
      {"only digits", "4500", 4500},
      {"white space and line breaks around", " \r\nserver.worldsize:  \"3000\" \n", 3000},
      {"a negative seed", "server.seed: \"-42\"", -42},
      {"the last colon counts", "a: b: 7", 7},
      {"several quotes at both ends", "x: \"\"5\"\"", 5},
      {"empty quotes", "server.seed: \"\"", std::nullopt},
      {"a word", "server.seed: \"random\"", std::nullopt},
      {"beyond 64 bits", "server.seed: \"9223372036854775808\"", std::nullopt},
      {"a space inside the quotes is kept", "server.seed: \" 5\"", std::nullopt},
      {"nothing after the colon", "server.seed:", std::nullopt},
      {"an unknown command", "Command not found: server.seed", std::nullopt},
  };
  // Each case names itself in the trace, and EXPECT_EQ on optionals also checks that a value is
  // absent when none is wanted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_reply_number(c.reply), c.want);
  }
}

}  // namespace
}  // namespace brimvale::stats
