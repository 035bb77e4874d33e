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
      {"duplicate", R"({"a":1,"a":2})", "duplicate field `a`"},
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

}  // namespace
}  // namespace brimvale
