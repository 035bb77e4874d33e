// Framework detection from the two version replies.
#include "rcon/framework.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brimvale::rcon {
namespace {

// The cases show the rules: a token needs a dot ("12" gives nothing); leading lowercase v's are
// dropped but an uppercase V is not; brackets and a trailing comma are cut, yet a trailing colon
// or dot stays; no-break and ideographic spaces split tokens like ASCII spaces.
TEST(Framework, VersionToken) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Oxide.Rust Version: 2.0.6526", "2.0.6526"},
      {"v2.6.3", "2.6.3"},
      {"vv2.6.3", "2.6.3"},
      {"V2.6.3", ""},
      {"(2.0.1234)", "2.0.1234"},
      {"2.0.1234, more", "2.0.1234"},
      {"2.0.1234:", "2.0.1234:"},
      {"2.0.1234.", "2.0.1234."},
      {"12", ""},
      {"1.2-beta", "1.2-beta"},
      {"oxide.version", ""},
      {"a\u00a02.1", "2.1"},  // no-break space separates
      {"x\u30002.1", "2.1"},  // ideographic space separates
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(version_token(c.text), c.want);
  }
}

// The framework name matches regardless of case ("Carbon" line for "carbon"), and both LF and CRLF
// line ends split the reply.
TEST(Framework, ExtractVersionPrefersTheNamingLine) {
  EXPECT_EQ(extract_version("Build 1.0\nCarbon 2.3.4\n", "carbon"), "2.3.4");
  // The naming line has no version: the first version of the whole reply, even an earlier one.
  EXPECT_EQ(extract_version("Build 1.0\r\nCarbon is here\r\nnext 3.0", "carbon"), "1.0");
  EXPECT_EQ(extract_version("nothing named\n5.5", "carbon"), "5.5");
}

// The first argument is the c.version reply and the second the oxide.version reply. Carbon found
// in either one wins, Oxide is looked for only in the second, and a framework name that carries no
// version gives vanilla.
TEST(Framework, Decide) {
  struct Case {
    const char* name;
    const char* c;
    const char* o;
    Framework want;
  } cases[] = {
      {"carbon from c.version wins", "CARBON v1.2024.1", "Oxide.Rust Version: 2.0.1",
       Framework::carbon("1.2024.1")},
      {"carbon in oxide.version", "", "Carbon 1.5 (Oxide compatible 2.0)", Framework::carbon("1.5")},
      {"oxide", "Command not found", "Oxide.Rust Version: 2.0.6526", Framework::oxide("2.0.6526")},
      {"echo of the command name is vanilla", "", "oxide.version", Framework::vanilla()},
      {"c.version is never searched for oxide", "Oxide 2.0.1", "", Framework::vanilla()},
      {"name without version", "Carbon", "", Framework::vanilla()},
      {"both failed", "", "", Framework::vanilla()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_framework(c.c, c.o), c.want);
  }
}

// Vanilla serialises with only "kind"; Oxide and Carbon add their version under "version".
TEST(Framework, Json) {
  EXPECT_EQ(framework_to_json(Framework::vanilla()).dump(), R"({"kind":"vanilla"})");
  EXPECT_EQ(framework_to_json(Framework::oxide("2.0")).dump(), R"({"kind":"oxide","version":"2.0"})");
  EXPECT_EQ(framework_to_json(Framework::carbon("1.1")).dump(), R"({"kind":"carbon","version":"1.1"})");
}

}  // namespace
}  // namespace brimvale::rcon
