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
