// Tests of the plugin-update checker's construction: its client, its sites and its empty cache.
#include <gtest/gtest.h>

#include "platform/runtime.hpp"
#include "support/fake_http.hpp"
#include "updates/updates.hpp"

namespace brimvale::updates {
namespace {

using namespace std::chrono_literals;

// Checks the defaults: the user agent, a 15 s timeout, no base address, the two public site
// origins and an empty cache.
TEST(NewUpdatesState, DefaultsAndAnEmptyCache) {
  auto state = new_updates_state();
  ASSERT_TRUE(state) << state.error();
  const auto& options = (*state)->client->options();
  EXPECT_EQ(options.user_agent, "Brimvale/0.9.4");
  EXPECT_EQ(options.timeout, 15s);
  EXPECT_TRUE(options.base_address.empty());
  EXPECT_EQ((*state)->sites.umod, "https://umod.org");
  EXPECT_EQ((*state)->sites.codefling, "https://codefling.com");
  EXPECT_TRUE((*state)->cache.empty());
  // Taken after construction but before the clock is read, so a clock that returns the current
  // steady time passes, while a fixed or earlier value would fail.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_GE((*state)->clock(), before);
}

TEST(NewUpdatesState, TheClientReachesBothSites) {
  auto umod = test::FakeHttpServer::create();
  auto codefling = test::FakeHttpServer::create();
  umod->on("/plugins/search.json", test::fake_json(R"({"data":[]})"));
  codefling->on("/db/", test::fake_json("[]"));
  // Passing the fake servers' origins as the sites sends the client's requests to them.
  auto state = new_updates_state({umod->origin(), codefling->origin()});
  ASSERT_TRUE(state) << state.error();
  auto& client = *(*state)->client;
  // Targets are built from the stored sites, so this also shows that the given origins were kept.
  for (const std::string target : {(*state)->sites.umod + "/plugins/search.json?query=Better+Chat&page=1",
                                   (*state)->sites.codefling + "/db/?category=all&filename=BetterChat.cs"}) {
    SCOPED_TRACE(target);
    auto result = platform::default_runtime().block_on(client.get(target));
    ASSERT_TRUE(result) << result.error().cause;
    EXPECT_EQ(result->status, 200);
  }
  // Each server must see exactly one request, one per loop pass.
  ASSERT_EQ(umod->requests().size(), 1u);
  EXPECT_EQ(umod->requests()[0].header("User-Agent"), "Brimvale/0.9.4");
  ASSERT_EQ(codefling->requests().size(), 1u);
  // The query arrives as ordered, decoded pairs, so the "+" and "." in the targets are not at
  // issue here.
  EXPECT_EQ(codefling->requests()[0].query(), (std::vector<std::pair<std::string, std::string>>{
                                                  {"category", "all"}, {"filename", "BetterChat.cs"}}));
}

TEST(NewUpdatesState, InjectedClockIsKept) {
  // A fixed point 1000 s past the steady clock's epoch; equality proves the injected callable is
  // used instead of now().
  const auto fixed = std::chrono::steady_clock::time_point(1000s);
  auto state = new_updates_state({}, updates_client_options(), [fixed] { return fixed; });
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->clock(), fixed);
}

TEST(NewUpdatesState, AClientThatCannotBeBuiltFails) {
  auto options = updates_client_options();
  // A zero timeout makes building the client fail, and the error comes back prefixed with "HTTP
  // client: " instead of a state.
  options.timeout = 0ms;
  auto state = new_updates_state({}, options);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("HTTP client: ")) << state.error();
}

}  // namespace
}  // namespace brimvale::updates
