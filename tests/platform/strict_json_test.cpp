// Strict JSON reading: duplicates, number kinds and error positions.
#include "platform/strict_json.hpp"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

TEST(StrictJson, NumberKindsFollowTheLiteral) {
  auto v = parse_strict_json(R"({"i":1,"f":1.0,"e":1e2,"neg":-3,"big":18446744073709551615})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->at("i").is_number_integer());
  EXPECT_FALSE(v->at("i").is_number_unsigned());
  EXPECT_TRUE(v->at("f").is_number_float());
  EXPECT_TRUE(v->at("e").is_number_float());
  EXPECT_EQ(v->at("neg"), -3);
  EXPECT_TRUE(v->at("big").is_number_unsigned());
}

TEST(StrictJson, Refusals) {
  struct Case {
    const char* name;
    const char* text;
    const char* says;
  } cases[] = {
      {"duplicate", R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"nested duplicate", R"([{"x":{"k":1,"k":1}}])", "duplicate field `k`"},
      {"trailing", "{} x", "line 1 column"},
      {"second line", "{\n  \"a\": tru\n}", "line 2 column"},
      {"empty", "", "line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_strict_json(c.text);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find(c.says), std::string::npos) << v.error();
  }
  // The same name in different objects is fine.
  EXPECT_TRUE(parse_strict_json(R"([{"a":1},{"a":2}])"));
}

TEST(StrictJson, FaultTextsQuoteOnlyTheStartOfALongToken) {
  // The parser quotes everything it read of the token it stopped in; a reply of megabytes must
  // not become a fault text of megabytes.
  const std::string x(100000, 'x');
  const std::string x39(39, 'x'), x40(40, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a control character at the end of a long string", "[\"" + x + "\x01\"]",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001; last read: '\"" + x39 + "…' at line 1 column 100003"},
      {"text after a long string", "[\"" + x + "\"" + x + "]",
       "syntax error while parsing array - invalid literal; last read: '\"" + x39 +
           "…'; expected ']' at line 1 column 100004"},
      {"a long number beyond the float range", "[1" + std::string(400, '0') + "]",
       "number overflow parsing '1" + std::string(39, '0') + "…' at line 1 column 402"},
      {"a long name given twice", "{\"" + x + "\":1,\"" + x + "\":2}",
       "duplicate field `" + x40 + "…` at line 1 column 200008"},
      {"a short token is quoted whole", "[1x]", "syntax error while parsing array - invalid literal; last read: "
       "'1x'; expected ']' at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_strict_json(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.want);
  }
}

TEST(StrictJson, FaultExcerpt) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::string crab = "🦀";
  std::string crabs40;
  for (int i = 0; i < 40; ++i) crabs40 += crab;
  const Case cases[] = {
      {"short", "abc", "abc"},
      {"forty code points", std::string(40, 'a'), std::string(40, 'a')},
      {"forty-one", std::string(41, 'a'), std::string(40, 'a') + "…"},
      {"never inside a character", crabs40 + crab, crabs40 + "…"},
      {"ill-formed: bytes bounded too", std::string(1000, '\x80'), std::string(160, '\x80') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_detail::fault_excerpt(c.text), c.want);
  }
}

TEST(StrictJson, ACheckRefusesAtTheValuesPlace) {
  // Refuses the value 7 wherever it is, "no" members of objects at depth 2, and arrays with
  // more than two elements (checked once complete), and says what it saw.
  const ValueCheck check = [](const JsonPlace& at, const nlohmann::json& v) -> std::optional<std::string> {
    if (v == 7) return "seven at depth " + std::to_string(at.depth) + " index " + std::to_string(at.index);
    if (at.opening && at.depth == 2 && at.in_object && at.key == "no") return std::string("no container");
    if (!at.opening && v.is_array() && v.size() > 2) return "long array at depth " + std::to_string(at.depth);
    return std::nullopt;
  };
  const auto refuse_none = [](std::size_t, std::string_view) { return false; };
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // empty: accepted
  } cases[] = {
      {"a number, found after the character that ends it", "[1, 7 ]", "seven at depth 1 index 1 at line 1 column 5"},
      {"a number at the very end", "7", "seven at depth 0 index 0 at line 1 column 1"},
      {"a container where it opens", "[{\"a\":1,\n \"no\": [1]}]", "no container at line 2 column 8"},
      {"a container once complete", "{\"a\": [1, 2, 3]}", "long array at depth 1 at line 1 column 15"},
      {"the same name elsewhere is fine", "{\"no\": [1], \"b\": [1, 2]}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_strict_json(c.text, refuse_none, check);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(v) << v.error();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.want);
    }
  }
}

}  // namespace
}  // namespace brimvale
