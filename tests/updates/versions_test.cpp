// Tests of version texts: their parts and the newer-version comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updates/updates.hpp"

namespace brimvale::updates {
namespace {

TEST(VersionParts, SplitsAfterTrimmingAndLeadingVs) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"1.2.3", {"1", "2", "3"}},
      {"  v1.2 ", {"1", "2"}},
      {"vVv2", {"2"}},
      {"\xE2\x80\x83"
       "V1\xC2\xA0",
       {"1"}},  // Unicode blanks trimmed
      {"2.0.0-beta+7", {"2", "0", "0", "beta", "7"}},
      {"", {""}},
      {"v", {""}},
      {"1..2", {"1", "", "2"}},
      {"2.0-", {"2", "0", ""}},
      {"1 .2", {"1 ", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(version_parts(c.text), c.want);
  }
}

TEST(IsNewerVersion, ComparesPartByPart) {
  struct Case {
    const char* latest;
    const char* installed;
    bool want;
  };
  const Case cases[] = {
      {"V1.10.0", "1.9.3", true},
      {"1.9.3", "V1.10.0", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1.2.1", "1.2", true},
      {"2.0.0-beta", "2.0.0", true},
      {"2.0.0-!x", "2.0.0", false},  // "!" sorts below "0"
      {"1.0", "1.0.1", false},
      {"vV2", "1", true},
      {"1.01", "1.1", false},
      {"007", "7", false},
      {" v1.0 ", "1.0", false},
      {"1.0", "", false},
      {"1.0", " \t ", false},
      {"18446744073709551616", "9", false},  // beyond 64 bits: compared as text
      {"18446744073709551615", "18446744073709551614", true},
      {"1..2", "1.0.2", false},  // an empty part sorts below any other
      {"1.0.2", "1..2", true},
      {"1.b", "1.a", true},
      {"1.10", "1.9a", false},      // "9a" is text: "10" < "9a" bytewise
      {"1.\xC3\xA9", "1.z", true},  // bytes compared unsigned
      {"", "1", false},
      {"+1", "0", false},  // "+" splits: ["", "1"] against ["0"]
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.latest) + " against " + c.installed);
    EXPECT_EQ(is_newer_version(c.latest, c.installed), c.want);
  }
}

}  // namespace
}  // namespace brimvale::updates
