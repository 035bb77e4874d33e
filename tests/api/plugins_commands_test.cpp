// Routed plugin commands against the fake game server's Oxide and Carbon, and the fake plugin sites.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/server_app.hpp"
#include "plugins/plugins.hpp"
#include "links/links.hpp"
#include "platform/lane.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_plugin_sites.hpp"
#include "support/fake_rcon.hpp"
#include "support/fake_rcon_plugins.hpp"
#include "support/lane_held.hpp"
#include "updates/updates.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* no_plugins = "This server doesn't run Oxide or Carbon, so it has no plugins.";

class PluginCommands : public test::AppFixture {
 protected:
  void SetUp() override {
    // The sites are created before AppFixture::SetUp runs, and update_sites_ is set to the fake's
    // origin for both of its entries before then.
    sites_ = test::FakePluginSites::create();
    update_sites_ = updates::UpdateSites{sites_->origin(), sites_->origin()};
    AppFixture::SetUp();
    // This is set after AppFixture::SetUp, because app_ only exists once the base fixture has
    // built it. A zero pause keeps the update checks in UpdateCheckNeedsNoServer from waiting
    // between site requests.
    app_->updates->rate_limit_pause = 0ms;
  }

  void TearDown() override {
    // The base teardown runs first, so the app is gone before the fake server and sites it talked
    // to are destroyed.
    AppFixture::TearDown();
    server_.reset();
    sites_.reset();
  }

  // A fresh game server running `framework` ("oxide", "carbon" or "vanilla") with the fake plugins.
  void serve(const std::string& framework) {
    // Assigning server_ destroys the fake server from any earlier serve() call. A test that calls
    // serve() twice must therefore connect a new profile to reach the new server.
    server_ = test::FakeRconServer::create({.password = "right", .json_indent = -1});
    // The host holds the fake plugins' state and records each action sent to it. It is shared
    // because the hook installed next keeps a reference, while tests read host_->actions() and
    // host_->plugins().
    host_ = std::make_shared<test::FakePluginHost>(framework);
    server_->set_hook(test::with_fake_plugins(host_));
    // Only the matching framework's version command gets a reply. A "vanilla" server answers
    // neither, which is the case NeedOxideOrCarbonBeforeAnythingElse relies on.
    if (framework == "oxide") {
      server_->on_command("oxide.version", test::FakeReply{.message = "Oxide.Rust Version: 2.0.6526"});
    }
    if (framework == "carbon") {
      server_->on_command("c.version", test::FakeReply{.message = "Carbon v2.0.183.4279 [production]"});
    }
  }

  // If the save fails, the failure is recorded and 0 is returned. The test then goes on and fails
  // at its next call instead of stopping here.
  std::int64_t save() {
    auto saved =
        call("profile_save",
             {{"name", "Fake"}, {"host", "127.0.0.1"}, {"port", server_->port()}, {"password", "right"}});
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->at("id").get<std::int64_t>() : 0;
  }

  // A failed connect is recorded, but the saved id is still returned.
  std::int64_t connect() {
    const std::int64_t id = save();
    auto connected = call("profile_connect", {{"id", id}});
    EXPECT_TRUE(connected) << connected.error();
    return id;
  }

  // This lists every message the current fake server received, in order, including those sent
  // while connecting. Tests compare its size before and after a command to show that nothing was
  // sent.
  std::vector<std::string> sent() const {
    std::vector<std::string> list;
    for (const auto& r : server_->requests()) list.push_back(r.message);
    return list;
  }

  std::unique_ptr<test::FakePluginSites> sites_;
  std::unique_ptr<test::FakeRconServer> server_;
  std::shared_ptr<test::FakePluginHost> host_;
};

TEST_F(PluginCommands, ListsOfBothFrameworks) {
  serve("oxide");
  const auto oxide = connect();
  auto listed = call("plugins_list", json(), oxide);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, json::parse(R"j([
    {"name":"AdminRadar","title":"Admin Radar","version":"5.1.5","author":"Some Author","hookTime":0.01,
     "memory":"0.5 MB","status":"loaded","error":null},
    {"name":"BetterChat","title":"Better Chat","version":"5.2.14","author":"LaserHydra","hookTime":0.02,
     "memory":"1.0 MB","status":"loaded","error":null},
    {"name":"Broken.cs","title":"Broken.cs","version":"","author":"","hookTime":null,"memory":null,
     "status":"failed","error":"Error while compiling: Broken.cs(12,4)"},
    {"name":"Kits","title":"Kits","version":"","author":"","hookTime":null,"memory":null,"status":"unloaded",
     "error":null}
  ])j"));
  // The last request shows which command the list came from: Oxide is asked with its plain text
  // command.
  EXPECT_EQ(sent().back(), "oxide.plugins");

  // Carbon's list reports no memory use. A plugin that failed to compile is named without the
  // ".cs" that the Oxide list keeps.
  serve("carbon");
  const auto carbon = connect();
  listed = call("plugins_list", json(), carbon);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, json::parse(R"j([
    {"name":"AdminRadar","title":"Admin Radar","version":"5.1.5","author":"Some Author","hookTime":0.01,
     "memory":null,"status":"loaded","error":null},
    {"name":"BetterChat","title":"Better Chat","version":"5.2.14","author":"LaserHydra","hookTime":0.02,
     "memory":null,"status":"loaded","error":null},
    {"name":"Broken","title":"Broken","version":"","author":"","hookTime":null,"memory":null,
     "status":"failed","error":"Error while compiling: Broken.cs(12,4)"},
    {"name":"Kits","title":"Kits","version":"","author":"","hookTime":null,"memory":null,"status":"unloaded",
     "error":null}
  ])j"));
  // Carbon is asked for JSON, unlike Oxide.
  EXPECT_EQ(sent().back(), "c.plugins --json");

  // A reply that is not Carbon's JSON is a failure; an Oxide reply fails only for its length.
  server_->on_command("c.plugins --json", test::FakeReply{.message = "Unknown command"});
  // Clearing the hook lets the on_command reply above answer instead of the fake plugins.
  server_->set_hook({});
  auto unreadable = call("plugins_list", json(), carbon);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Could not read Carbon's plugin list.");

  // Either list is refused when it lists more plugins than any server has.
  std::string lines, files;
  // The loop runs max_plugins + 1 times, one entry more than is allowed. Oxide's text gets one
  // line per plugin, and Carbon's JSON gets one file name per plugin.
  for (std::size_t i = 0; i <= plugins::max_plugins; ++i) {
    lines += std::to_string(i) + " P" + std::to_string(i) + " - Unloaded\n";
    // A comma goes before every entry but the first, so the array body stays valid, e.g.
    // "P0.cs","P1.cs".
    files += (i ? ",\"P" : "\"P") + std::to_string(i) + ".cs\"";
  }
  server_->on_command("c.plugins --json", test::FakeReply{.message = "{\"Unloaded\":[" + files + "]}"});
  auto too_many = call("plugins_list", json(), carbon);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "The server's plugin list has more than 10,000 plugins, so it was not read.");
  // This is a fresh Oxide server with its hook cleared, so its only plugin reply is the over-long
  // text list set next.
  serve("oxide");
  server_->set_hook({});
  server_->on_command("oxide.plugins", test::FakeReply{.message = lines});
  // connect() saves and connects a new profile, since the Carbon profile points at the replaced
  // server.
  too_many = call("plugins_list", json(), connect());
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "The server's plugin list has more than 10,000 plugins, so it was not read.");
}

// A list larger than large_reply_bytes is read on the reply lane: while that lane is held the
// command waits and a console command on the same link still answers; once it is free, the
// list is the same as without the padding.
TEST_F(PluginCommands, LargeListsAreReadOnTheReplyLane) {
  struct Case {
    const char* framework;
    const char* sent;
    char pad;  // blank lines for Oxide's text, blanks after Carbon's JSON
  };
  // Each case pairs a framework with the exact command its list is fetched by. Padding with blank
  // lines or trailing spaces leaves what the reply parses to unchanged.
  constexpr Case cases[] = {{"oxide", "oxide.plugins", '\n'}, {"carbon", "c.plugins --json", ' '}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.framework);
    serve(c.framework);
    const auto id = connect();
    // This list, read from the normal reply, is what the padded reply must later produce.
    auto want = call("plugins_list", json(), id);
    ASSERT_TRUE(want) << want.error();
    const json ask = {{"command", c.sent}};
    // The framework's raw reply is fetched through the console command, so the padded version can
    // be served as a fixed reply.
    const std::string reply = call("rcon_command", ask, id)->at("Message").get<std::string>();
    server_->set_hook({});
    // Adding large_reply_bytes padding characters makes the reply longer than large_reply_bytes
    // whatever the list itself holds.
    server_->on_command(c.sent, test::FakeReply{.message = reply + std::string(platform::large_reply_bytes, c.pad)});

    // Holding the reply lane makes any work queued on it wait until release().
    test::LaneHeld held(platform::reply_lane());
    // The list is fetched on another thread, because it is expected to block for as long as the
    // lane is held.
    auto large = std::async(std::launch::async, [&] { return call("plugins_list", json(), id); });
    const json status = {{"command", "status"}};
    // An empty result means the console command did not answer while the lane was held.
    auto console = held.answer_within([&] { return call("rcon_command", status, id); });
    ASSERT_TRUE(console.has_value());
    EXPECT_TRUE(*console) << console->error();
    // A full second with no result shows the list is still waiting on the held lane. Had it
    // finished, it was read somewhere else.
    EXPECT_EQ(large.wait_for(1s), std::future_status::timeout) << "read past the reply lane";
    // The lane is released before get(), which would otherwise wait on the held lane.
    held.release();
    auto got = large.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *want);
  }
}

TEST_F(PluginCommands, NeedOxideOrCarbonBeforeAnythingElse) {
  serve("vanilla");
  // No id is given and none is selected, so the command is refused before any framework check.
  auto none = call("plugins_list");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No server selected yet.");

  // Never connected, then connected to a vanilla server: the framework text comes before the
  // action and the name are looked at, and nothing is sent.
  const auto id = save();
  // Round 0 uses a saved but never-connected profile. Round 1 connects the same profile to the
  // vanilla server.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "never connected" : "vanilla");
    const auto before = sent().size();
    // The name "a;b" and the capitalised "Reload" would each be refused on their own (see
    // RefusedActionsSendNothing). Getting no_plugins instead shows the framework check comes
    // first.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"plugins_list", json()}, {"plugin_action", {{"name", "a;b"}, {"action", "Reload"}}}}) {
      auto refused = call(cmd, args, id);
      ASSERT_FALSE(refused) << cmd;
      EXPECT_EQ(refused.error(), no_plugins) << cmd;
    }
    EXPECT_EQ(sent().size(), before);
    if (round == 0) ASSERT_TRUE(call("profile_connect", {{"id", id}}));
  }
}

TEST_F(PluginCommands, RefusedActionsSendNothing) {
  serve("oxide");
  const auto id = connect();
  const auto before = sent().size();
  struct Case {
    const char* label;
    json args;
    std::string want;
  };
  // The order of checks follows from these cases: the name's type, then the action's presence,
  // then its exact lower-case spelling, then the name's form. That is why "drop" with a bad name
  // reports the action. A name is refused for a separator, line break, quote, non-ASCII byte, 65
  // bytes or emptiness, and "*" is allowed only with reload.
  const Case cases[] = {
      {"no name", {{"action", "reload"}}, "Missing or invalid \"name\"."},
      {"name not a text", {{"name", 5}, {"action", "reload"}}, "Missing or invalid \"name\"."},
      {"no action", {{"name", "Kits"}}, "Missing or invalid \"action\"."},
      {"action in capitals", {{"name", "Kits"}, {"action", "Reload"}}, "Unknown plugin action: Reload"},
      {"action with a blank", {{"name", "Kits"}, {"action", " reload"}}, "Unknown plugin action:  reload"},
      {"the action before the name", {{"name", "a;b"}, {"action", "drop"}}, "Unknown plugin action: drop"},
      {"a separator", {{"name", "a;b"}, {"action", "load"}}, "Not a valid plugin name: a;b"},
      {"a line break", {{"name", "Kits\nquit"}, {"action", "load"}}, "Not a valid plugin name: Kits\nquit"},
      {"quotes", {{"name", "\"Kits\""}, {"action", "load"}}, "Not a valid plugin name: \"Kits\""},
      {"non-ASCII", {{"name", "Caf\xC3\xA9"}, {"action", "load"}}, "Not a valid plugin name: Caf\xC3\xA9"},
      {"65 bytes",
       {{"name", std::string(65, 'k')}, {"action", "load"}},
       "Not a valid plugin name: " + std::string(65, 'k')},
      {"empty", {{"name", ""}, {"action", "load"}}, "Not a valid plugin name: "},
      {"load every plugin",
       {{"name", "*"}, {"action", "load"}},
       "Only reload can apply to every plugin at once."},
      {"unload every plugin",
       {{"name", "*"}, {"action", "unload"}},
       "Only reload can apply to every plugin at once."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto refused = call("plugin_action", c.args, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.want);
  }
  // Nothing reached the server or the fake host for any of the refusals.
  EXPECT_EQ(sent().size(), before);
  EXPECT_TRUE(host_->actions().empty());
}

TEST_F(PluginCommands, ActionsReachTheServerAndAnswerItsReply) {
  serve("oxide");
  const auto oxide = connect();
  auto unloaded = call("plugin_action", {{"name", "AdminRadar"}, {"action", "unload"}}, oxide);
  ASSERT_TRUE(unloaded) << unloaded.error();
  // The answer is the framework's reply, built here from the plugin's title, version and author.
  EXPECT_EQ(*unloaded, "Unloaded plugin Admin Radar v5.1.5 by Some Author");
  // The framework's own refusal is an answer too.
  auto again = call("plugin_action", {{"name", "AdminRadar"}, {"action", "unload"}}, oxide);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "Plugin AdminRadar is not loaded");
  auto all = call("plugin_action", {{"name", "*"}, {"action", "reload"}}, oxide);
  ASSERT_TRUE(all) << all.error();
  // Each action reaches the host as the framework's own command, with the name unquoted; "*" is
  // passed as it is.
  EXPECT_EQ(host_->actions(), (std::vector<std::string>{"oxide.unload AdminRadar", "oxide.unload AdminRadar",
                                                        "oxide.reload *"}));
  auto listed = call("plugins_list", json(), oxide);
  ASSERT_TRUE(listed);
  // AdminRadar is first in the list, and its status shows the unload took effect.
  EXPECT_EQ((*listed)[0]["status"], "unloaded");

  serve("carbon");
  const auto carbon = connect();
  auto loaded = call("plugin_action", {{"name", "Kits"}, {"action", "load"}}, carbon);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, "Loaded plugin Kits v4.4.0 by k1lly0u");
  // Carbon's actions use its "c." prefix, and the new host starts with no recorded actions.
  EXPECT_EQ(host_->actions(), std::vector<std::string>{"c.load Kits"});

  // A connection gone since: the link's own text.
  server_->drop();
  const auto link = links::find_link(*app_->links, carbon);
  // This polls every 5ms for up to 30 seconds until the link notices the drop. The call below then
  // meets a disconnected link instead of racing the drop.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (links::is_connected(*link) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  auto lost = call("plugin_action", {{"name", "Kits"}, {"action", "reload"}}, carbon);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "Not connected to the server.");
}

// A framework that refuses an action with an Error reply fails the command with its words; any
// other reply, a refusal in plain words among them, is the answer for the page to show.
TEST_F(PluginCommands, AnErrorReplyFailsTheAction) {
  struct Case {
    const char* label;
    const char* framework;
    const char* name;
    const char* action;
    test::FakeReply reply;
    // When answer is set, the command must succeed with that text; otherwise it must fail with
    // failure.
    std::optional<std::string> answer;  // else the failure below
    std::string failure;
  };
  // Replies of type Error fail the action with their message, and an empty message becomes a fixed
  // sentence. Generic and Warning replies pass through as answers, even when their words are a
  // refusal.
  const Case cases[] = {
      {"refused unload", "oxide", "AdminRadar", "unload",
       {.message = "Plugin AdminRadar is not loaded (server refused)", .type = "Error"}, std::nullopt,
       "Plugin AdminRadar is not loaded (server refused)"},
      {"refused load on Carbon", "carbon", "Kits", "load", {.message = "Kits has no file", .type = "Error"},
       std::nullopt, "Kits has no file"},
      {"refused without words", "oxide", "Kits", "reload", {.message = "", .type = "Error"}, std::nullopt,
       "The server refused the command."},
      {"refused reload of all", "carbon", "*", "reload", {.message = "Busy", .type = "Error"}, std::nullopt,
       "Busy"},
      {"plain words", "oxide", "AdminRadar", "unload",
       {.message = "Plugin AdminRadar is not loaded (server refused)", .type = "Generic"},
       "Plugin AdminRadar is not loaded (server refused)", ""},
      {"a warning", "carbon", "BetterChat", "reload", {.message = "Reloaded with warnings", .type = "Warning"},
       "Reloaded with warnings", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    serve(c.framework);
    const auto id = connect();
    // refuse_next makes the host send c.reply once in place of carrying out the action.
    host_->refuse_next(c.reply);
    auto got = call("plugin_action", {{"name", c.name}, {"action", c.action}}, id);
    if (c.answer) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.answer);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.failure);
    }
    // Refused or not, exactly one action was sent.
    EXPECT_EQ(host_->actions().size(), 1u);
    // The refusal changed nothing on the server.
    EXPECT_EQ(host_->plugins(), test::default_fake_plugins());
  }
}

TEST_F(PluginCommands, UpdateCheckNeedsNoServer) {
  sites_->add_umod({"admin-radar", "AdminRadar", "5.2.0"});
  // An empty list is answered with an empty array and no site request.
  auto empty = call("plugin_updates", {{"plugins", json::array()}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, json::array());
  EXPECT_TRUE(sites_->http().requests().empty());

  // These are refused in turn: no argument, null, an object instead of an array, and an entry with
  // a name and version but no title.
  for (const json& args : {json(), json{{"plugins", nullptr}}, json{{"plugins", json::object()}},
                           json{{"plugins", {{{"name", "A"}, {"version", "1"}}}}}}) {
    SCOPED_TRACE(args.dump());
    auto refused = call("plugin_updates", args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Missing or invalid \"plugins\".");
  }
  EXPECT_TRUE(sites_->http().requests().empty());

  // The extra "x" field is ignored. "Gone" is found on neither site, which gives nulls with failed
  // false, unlike a lookup that could not ask.
  auto checked =
      call("plugin_updates", {{"plugins",
                               {{{"name", "AdminRadar"}, {"title", "Admin Radar"}, {"version", "5.1.5"}},
                                {{"name", "Gone"}, {"title", "Gone"}, {"version", "1"}, {"x", 1}}}}});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, json::parse(R"j([
    {"name":"AdminRadar","source":"umod","latest":"5.2.0","url":"https://umod.org/plugins/admin-radar",
     "updateAvailable":true,"failed":false},
    {"name":"Gone","source":null,"latest":null,"url":null,"updateAvailable":false,"failed":false}
  ])j"));

  // A lookup that could not ask a site says so, beside one that could.
  sites_->add_umod({"kits", "Kits", "3.0"});
  // Codefling now answers 503. Kits is still found on uMod, while Down, absent from uMod, cannot
  // be settled and is marked failed.
  sites_->script(test::codefling_path, {test::fake_json("{}", 503)});
  auto partly = call("plugin_updates", {{"plugins",
                                         {{{"name", "Kits"}, {"title", "Kits"}, {"version", "3.0"}},
                                          {{"name", "Down"}, {"title", "Down"}, {"version", "1"}}}}});
  ASSERT_TRUE(partly) << partly.error();
  EXPECT_EQ(*partly, json::parse(R"j([
    {"name":"Kits","source":"umod","latest":"3.0","url":"https://umod.org/plugins/kits",
     "updateAvailable":false,"failed":false},
    {"name":"Down","source":null,"latest":null,"url":null,"updateAvailable":false,"failed":true}
  ])j"));

  // Sites out of reach: a sentence rather than "everything is up to date".
  sites_->script(test::umod_search_path, {test::fake_json("{}", 502)});
  auto unreachable =
      call("plugin_updates", {{"plugins", {{{"name", "New"}, {"title", ""}, {"version", "1"}}}}});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "Couldn't reach uMod or Codefling. Try again later.");
}

}  // namespace
}  // namespace brimvale::api
