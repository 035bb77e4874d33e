// The compiled-in configuration and the URL opener's allow list.
#include "base/config.hpp"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

TEST(Config, MainWindowRecord) {
  const AppConfig config = assemble_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Brimvale");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1200, 760, 900, 560));
  EXPECT_EQ(config.identifier, "dev.tolvanex.client");
  EXPECT_EQ(config.version, "0.9.4");
}

TEST(Config, UpdateFeedAndKeyChangeOnlyForALoopbackTestFeed) {
  const AppConfig compiled = assemble_config();
  ASSERT_EQ(compiled.update_endpoints, std::vector<std::string>{"https://tolvanex.dev/brimvale/latest.json"});
  EXPECT_EQ(compiled.update_pubkey, "") << "the maker has not supplied a key yet";

  struct Case {
    const char* name;
    const char* endpoint;
    const char* pubkey;
    bool overridden;
  };
  constexpr Case cases[] = {
      {"loopback feed and key", "http://127.0.0.1:8123/brimvale/latest.json", "S0VZ", true},
      {"loopback feed alone", "http://127.0.0.1/latest.json", nullptr, true},
      {"another site", "https://evil.example/brimvale/latest.json", "S0VZ", false},
      {"a name for loopback", "http://localhost:8123/latest.json", "S0VZ", false},
      {"loopback as a user name", "http://127.0.0.1:8123@evil.example/latest.json", "S0VZ", false},
      {"a key alone", nullptr, "S0VZ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config = compiled;
    config.update_pubkey = "MAKER";
    apply_update_overrides(config, c.endpoint, c.pubkey);
    if (c.overridden) {
      EXPECT_EQ(config.update_endpoints, std::vector<std::string>{c.endpoint});
      EXPECT_EQ(config.update_pubkey, c.pubkey ? c.pubkey : "MAKER");
    } else {
      EXPECT_EQ(config.update_endpoints, compiled.update_endpoints);
      EXPECT_EQ(config.update_pubkey, "MAKER");
    }
  }
}

TEST(Config, OpenerAllowList) {
  const auto patterns = assemble_config().opener_allow;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://umod.org/plugins/better-chat", true},
      {"https://UMOD.org/plugins/x", true},
      {"https://umod.org/community", false},
      {"https://steamcommunity.com/profiles/76561198000000000", true},
      {"https://codefling.com/plugins/x", true},
      {"https://tolvanex.dev/", true},
      {"https://github.com/tolvanex/brimvale", true},
      {"https://github.com/tolvanex/brimvale/releases", true},
      {"https://github.com/tolvanex/brimvale-fork", false},
      {"https://github.com/other/thing", false},
      {"http://steamcommunity.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://steamcommunity.com.evil.example/", false},
      {"https://steamcommunity.com@evil.example/", false},
      {"https://steamcommunity.com:8443/", false},
      {"https://steamcommunity.com/\\@evil.example", false},
      {"https://steamcommunity.com/ x", false},
      {"https://github.com/tolvanex/brimvale/../../other/repo", false},
      {"https://github.com/tolvanex/brimvale/%2e%2E/x", false},
      {"https://umod.org/plugins/./x", false},
      {"https://umod.org/plugins/..", false},
      {"https://umod.org/plugins/x?back=../..", true},
      {"https://umod.org/plugins/x..y", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(opener_allows(patterns, c.url), c.allowed);
  }
}

}  // namespace
}  // namespace brimvale
