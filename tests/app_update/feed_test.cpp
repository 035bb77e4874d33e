// The feed document: what it offers this build, and the addresses it may name.
#include <gtest/gtest.h>

#include <optional>

#include "app_update/app_update.hpp"
#include "support/fake_update_feed.hpp"

namespace brimvale::app_update {
namespace {

TEST(UpdateFeed, OffersOnlyANewerVersionWithAPackageForThisPlatform) {
  const std::string url = "https://tolvanex.dev/brimvale/brimvale-0.9.5-linux-x86_64.tar.gz";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> offered;  // none: no update
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"newer", test::feed_json("0.9.5", url, "c2ln"), "0.9.5", std::nullopt},
      {"newer with a v", test::feed_json("v1.0.0", url, "c2ln"), "1.0.0", std::nullopt},
      {"same", test::feed_json("0.9.4", url, "c2ln"), std::nullopt, std::nullopt},
      {"same but for build metadata", test::feed_json("0.9.4+r2", url, "c2ln"), std::nullopt, std::nullopt},
      {"older", test::feed_json("0.9.3", url, "c2ln"), std::nullopt, std::nullopt},
      {"pre-release of this version", test::feed_json("0.9.4-rc.1", url, "c2ln"), std::nullopt, std::nullopt},
      {"same, other platforms only", R"({"version":"0.9.4","platforms":{"windows-x86_64":{}}})", std::nullopt,
       std::nullopt},
      {"newer, other platforms only", R"({"version":"0.9.5","platforms":{"windows-x86_64":{"url":"x"}}})",
       std::nullopt, "the update feed has no package for linux-x86_64"},
      {"newer, no platforms", R"({"version":"0.9.5"})", std::nullopt, "the update feed has no package for linux-x86_64"},
      {"entry without url", R"({"version":"0.9.4","platforms":{"linux-x86_64":{"signature":"s"}}})", std::nullopt,
       "the update feed's linux-x86_64 entry has no \"url\""},
      {"entry without signature", R"({"version":"0.9.5","platforms":{"linux-x86_64":{"url":"https://a/b"}}})",
       std::nullopt, "the update feed's linux-x86_64 entry has no \"signature\""},
      {"plain http package", test::feed_json("0.9.5", "http://tolvanex.dev/p.tar.gz", "c2ln"), std::nullopt,
       "the package address in the update feed is not HTTPS"},
      {"loopback package without the test feed", test::feed_json("0.9.5", "http://127.0.0.1:8/p.tar.gz", "c2ln"),
       std::nullopt, "the package address in the update feed is not HTTPS"},
      {"no version", R"({"platforms":{}})", std::nullopt, "the update feed has no version"},
      {"not semantic", test::feed_json("0.9", url, "c2ln"), std::nullopt,
       "the update feed's version \"0.9\" is not a semantic version"},
      {"not an object", "[]", std::nullopt, "the update feed is not a JSON object"},
      {"platforms not an object", R"({"version":"0.9.5","platforms":[]})", std::nullopt,
       "the update feed's platforms are not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_feed(c.body, "0.9.4", false);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->has_value(), c.offered.has_value());
    if (!c.offered) continue;
    EXPECT_EQ((*got)->version, *c.offered);
    EXPECT_EQ((*got)->current, "0.9.4");
    EXPECT_EQ((*got)->url, url);
    EXPECT_EQ((*got)->signature, "c2ln");
  }

  const auto broken = read_feed("{\"version\": ", "0.9.4", false);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("the update feed is not valid JSON: ")) << broken.error();
}

TEST(UpdateFeed, PlainHttpOnlyOnTheLoopbackAddressAndOnlyWhenAllowed) {
  struct Case {
    const char* url;
    bool strict;
    bool loopback_allowed;
  };
  constexpr Case cases[] = {
      {"https://tolvanex.dev/brimvale/latest.json", true, true},
      {"http://tolvanex.dev/brimvale/latest.json", false, false},
      {"http://127.0.0.1:8123/brimvale/latest.json", false, true},
      {"http://127.0.0.1/latest.json", false, true},
      {"http://127.0.0.1.evil.example/latest.json", false, false},
      {"http://127.0.0.1:8123@evil.example/latest.json", false, false},
      {"http://127.0.0.1:123456/x", false, false},
      {"http://localhost:8123/x", false, false},
      {"https://", false, false},
      {"ftp://tolvanex.dev/x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(allowed_address(c.url, false), c.strict);
    EXPECT_EQ(allowed_address(c.url, true), c.loopback_allowed);
  }
}

}  // namespace
}  // namespace brimvale::app_update
