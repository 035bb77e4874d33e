// Tests of the plugin sites' addresses: the uMod slug, query encoding and the loopback stand-ins.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "updates/updates.hpp"

namespace brimvale::updates {
namespace {

// Lower-cases ASCII letters and keeps them with digits, turns each run of anything else into a
// single dash, and drops dashes at either end. For example, "  Admin_Radar (Pro)!" gives
// admin-radar-pro. An empty slug is possible.
TEST(PluginSlug, KeepsAsciiLettersAndDigitsJoinedByOneDash) {
  struct Case {
    std::string title;
    std::string want;
  };
  const Case cases[] = {
      {"Better Chat", "better-chat"},
      {"  Admin_Radar (Pro)!", "admin-radar-pro"},
      {"\xC3\x84rger Plugin", "rger-plugin"},  // non-ASCII letters count as separators
      {"!!!", ""},
      {"", ""},
      {"NTeleportation2", "nteleportation2"},
      {"a--b__c", "a-b-c"},
      {"-x-", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(plugin_slug(c.title), c.want);
  }
}

// Space becomes "+", and "*", "-", ".", "_" and ASCII letters and digits stay. Every other byte,
// "~" and each UTF-8 byte included, becomes "%" with two upper-case hex digits.
TEST(FormEncode, AsABrowsersFormSendsIt) {
  EXPECT_EQ(form_encode("Better Chat"), "Better+Chat");
  EXPECT_EQ(form_encode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_encode("a+b&c=d/e?f#g%h~i'j"), "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25h%7Ei%27j");
  EXPECT_EQ(form_encode("\xC3\xA9\n"), "%C3%A9%0A");
  EXPECT_EQ(form_encode(""), "");
}

// An override is taken only when it is a loopback origin, and its trailing slash is dropped. A
// rejected variable is reported by name and its site keeps the default. No variables means both
// defaults and nothing reported.
TEST(UpdateSites, OnlyLoopbackOriginsStandIn) {
  std::map<std::string, std::string> env = {{"BRIMVALE_UMOD_BASE", "http://127.0.0.1:9000/"},
                                            {"BRIMVALE_CODEFLING_BASE", "https://evil.example"}};
  // Reads variables from the map instead of the process environment, so each test decides what is
  // set.
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::string> ignored;
  auto sites = update_sites_from(lookup, ignored);
  EXPECT_EQ(sites.umod, "http://127.0.0.1:9000");
  EXPECT_EQ(sites.codefling, "https://codefling.com");
  EXPECT_EQ(ignored, std::vector<std::string>{"BRIMVALE_CODEFLING_BASE"});

  env.clear();
  ignored.clear();
  sites = update_sites_from(lookup, ignored);
  EXPECT_EQ(sites.umod, "https://umod.org");
  EXPECT_EQ(sites.codefling, "https://codefling.com");
  EXPECT_TRUE(ignored.empty());
}

}  // namespace
}  // namespace brimvale::updates
