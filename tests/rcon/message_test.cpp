// WebRcon messages: strict reading, request framing and error texts.
#include "rcon/message.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brimvale::rcon {
namespace {

// Reading is strict. An object may hold Message, Identifier, Type and Stacktrace, matched with
// exact case, so "message" is skipped as unknown. An array gives up to four of them by position.
// Unknown members, even duplicated ones, are skipped. A duplicated known member, a wrong kind, a
// non-integer or out-of-int32 Identifier, or trailing text rejects the whole frame. Only
// Stacktrace may be null.
TEST(RconMessageRead, Cases) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<RconMessage> want;
  } cases[] = {
      {"full", R"({"Message":"hi","Identifier":1001,"Type":"Generic","Stacktrace":"at x"})",
       RconMessage{"hi", 1001, "Generic", "at x"}},
      {"empty object takes defaults", "{}", RconMessage{}},
      {"null stacktrace", R"({"Message":"m","Stacktrace":null})", RconMessage{"m", 0, "", std::nullopt}},
      {"unknown members skipped", R"({"message":"lower","Extra":[1,{"a":2}],"Identifier":-1})",
       RconMessage{"", -1, "", std::nullopt}},
      {"white space around", " \n{\"Identifier\":7}\t ", RconMessage{"", 7, "", std::nullopt}},
      {"array form", R"(["m", 5, "Error"])", RconMessage{"m", 5, "Error", std::nullopt}},
      {"array all four", R"(["m", 5, "Error", null])", RconMessage{"m", 5, "Error", std::nullopt}},
      {"empty array", "[]", RconMessage{}},
      {"int32 bounds", R"({"Identifier":-2147483648})", RconMessage{"", INT32_MIN, "", std::nullopt}},
      {"array of five", R"(["m",1,"t",null,5])", std::nullopt},
      {"array of five, fifth an object", R"(["m",1,"t",null,{}])", std::nullopt},
      {"array element of the wrong kind", R"([5])", std::nullopt},
      {"array holding an object", R"([{"Message":"m"}])", std::nullopt},
      {"object as a known member", R"({"Message":{}})", std::nullopt},
      {"boolean type", R"({"Type":true})", std::nullopt},
      {"unsigned identifier in range", R"({"Identifier":2147483647})", RconMessage{"", INT32_MAX, "", std::nullopt}},
      {"number stacktrace", R"({"Stacktrace":1})", std::nullopt},
      {"duplicate member", R"({"Identifier":1,"Identifier":2})", std::nullopt},
      {"duplicate stacktrace", R"({"Stacktrace":null,"Stacktrace":null})", std::nullopt},
      {"duplicate unknown member skipped", R"({"Message":"x","Extra":1,"Extra":2})",
       RconMessage{"x", 0, "", std::nullopt}},
      {"duplicate inside an unknown member", R"({"Extra":{"a":1,"a":2},"Identifier":3})",
       RconMessage{"", 3, "", std::nullopt}},
      {"fraction", R"({"Identifier":1.5})", std::nullopt},
      {"integral float literal", R"({"Identifier":1.0})", std::nullopt},
      {"string identifier", R"({"Identifier":"7"})", std::nullopt},
      {"null identifier", R"({"Identifier":null})", std::nullopt},
      {"too large", R"({"Identifier":2147483648})", std::nullopt},
      {"way too large", R"({"Identifier":18446744073709551615})", std::nullopt},
      {"null message", R"({"Message":null})", std::nullopt},
      {"number message", R"({"Message":5})", std::nullopt},
      {"not json", "hello", std::nullopt},
      {"trailing text", "{} x", std::nullopt},
      {"two values", "{}{}", std::nullopt},
      {"a number", "5", std::nullopt},
      {"a string", "\"x\"", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_rcon_message(c.text), c.want);
  }
}

// Members of other names are skipped however deep they go, up to the nesting limit of all
// outside JSON; one level more makes the frame unreadable.
TEST(RconMessageRead, NestingInSkippedMembers) {
  // For example, inside(2) gives {"Identifier":9,"Extra":[[]]}.
  auto inside = [](std::size_t levels) {
    std::string text = R"({"Identifier":9,"Extra":)";
    text += std::string(levels, '[') + std::string(levels, ']') + "}";
    return text;
  };
  // Counting the outer object, 255 arrays reach a depth of 256 and are still read; 256 arrays go
  // one level deeper and are refused.
  EXPECT_EQ(read_rcon_message(inside(255)), (RconMessage{"", 9, "", std::nullopt}));
  EXPECT_EQ(read_rcon_message(inside(256)), std::nullopt);
  // A megabyte of unclosed brackets is refused too, with no value returned.
  EXPECT_EQ(read_rcon_message(std::string(1 << 20, '[')), std::nullopt);
}

// The JSON value dumps its keys in sorted order, while the record text keeps the field order
// Message, Identifier, Type, Stacktrace. An absent Stacktrace is written as null in both.
TEST(RconMessageWrite, JsonValueAndRecordText) {
  RconMessage m{"a\"b", 3, "Generic", std::nullopt};
  EXPECT_EQ(message_to_json(m).dump(),
            R"({"Identifier":3,"Message":"a\"b","Stacktrace":null,"Type":"Generic"})");
  EXPECT_EQ(message_to_record_text(m),
            R"({"Message":"a\"b","Identifier":3,"Type":"Generic","Stacktrace":null})");
  m.Stacktrace = "s";
  EXPECT_EQ(message_to_record_text(m),
            R"({"Message":"a\"b","Identifier":3,"Type":"Generic","Stacktrace":"s"})");
}

TEST(RconRequest, FramingAndEscaping) {
  EXPECT_EQ(request_text(1000, "status"), R"({"Identifier":1000,"Message":"status","Name":"WebRcon"})");
  EXPECT_EQ(request_text(1001, "say \"hi\"\nthere ü\\"),
            "{\"Identifier\":1001,\"Message\":\"say \\\"hi\\\"\\nthere ü\\\\\",\"Name\":\"WebRcon\"}");
  EXPECT_EQ(request_text(5, std::string("\b\f\r\t\x01\x1f\x7f", 7)),
            "{\"Identifier\":5,\"Message\":\"\\b\\f\\r\\t\\u0001\\u001f\x7f\",\"Name\":\"WebRcon\"}");
  // What we frame reads back as the same text.
  const std::string tricky = "x\"\\\n\t\x02 é 😀";
  // Parsing the frame back with nlohmann recovers the exact text, including a four-byte emoji, so
  // the escaping loses nothing.
  auto parsed = nlohmann::json::parse(request_text(1, tricky));
  EXPECT_EQ(parsed["Message"], tricky);
}

// other() puts "Could not connect: " before its text, and the fmt formatter prints the same text
// as rcon_error_text.
TEST(RconErrorText, Texts) {
  EXPECT_EQ(rcon_error_text(RconError::password_refused()),
            "The server refused the connection. Check the RCON password.");
  EXPECT_EQ(rcon_error_text(RconError::timed_out()), "The server did not respond in time.");
  EXPECT_EQ(rcon_error_text(RconError::not_connected()), "Not connected to the server.");
  EXPECT_EQ(rcon_error_text(RconError::other("connection refused.")),
            "Could not connect: connection refused.");
  EXPECT_EQ(fmt::format("[{}]", RconError::timed_out()), "[The server did not respond in time.]");
}

}  // namespace
}  // namespace brimvale::rcon
