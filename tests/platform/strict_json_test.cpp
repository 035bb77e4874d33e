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
