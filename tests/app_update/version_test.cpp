// Semantic versions: what is read, and which of two is newer.
#include <gtest/gtest.h>

#include "app_update/app_update.hpp"

namespace brimvale::app_update {
namespace {

// Accepted forms include a leading "v", pre-release parts and build metadata. Rejected forms
// include two or four numbers, leading zeros in numeric parts, empty identifiers, a doubled "v", a
// leading space, an underscore, and a major number too large for 64 bits.
TEST(SemVer, ReadsOnlySemanticVersions) {
  struct Case {
    const char* text;
    bool valid;
  };
  constexpr Case cases[] = {
      {"0.9.4", true},          {"v1.2.3", true},           {"1.0.0-rc.1", true},      {"1.0.0+build.7", true},
      {"1.0.0-beta+exp.sha", true}, {"1.2", false},         {"1.2.3.4", false},        {"01.2.3", false},
      {"1.2.3-01", false},      {"1.2.3-", false},          {"1.2.3-a..b", false},     {"1.2.3+", false},
      {"vv1.2.3", false},       {"1.2.x", false},           {"", false},               {" 1.2.3", false},
      {"18446744073709551616.0.0", false},                  {"1.2.3-a_b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_semver(c.text).has_value(), c.valid);
  }
  // The parsed text drops the leading "v".
  EXPECT_EQ(parse_semver("v0.9.5")->text, "0.9.5");
}

TEST(SemVer, PrecedenceFollowsTheSemanticVersionRules) {
  // Each version is older than the next one.
  const char* ordered[] = {"0.9.4",       "0.9.5-alpha",  "0.9.5-alpha.1", "0.9.5-alpha.beta", "0.9.5-beta",
                           "0.9.5-beta.2", "0.9.5-beta.11", "0.9.5-rc.1",    "0.9.5",            "0.9.10",
                           "0.10.0",       "1.0.0",         "10.0.0"};
  // All ordered pairs are compared, so each comparison is checked in both directions. It must be
  // negative exactly when the first comes earlier and zero only for the same version.
  const std::size_t n = std::size(ordered);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
      const int got = compare_semver(*parse_semver(ordered[i]), *parse_semver(ordered[j]));
      EXPECT_EQ(got < 0, i < j);
      EXPECT_EQ(got == 0, i == j);
    }
  }
  // Build metadata and a leading "v" do not count toward precedence.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("v1.0.0+b")), 0);
}

}  // namespace
}  // namespace brimvale::app_update
