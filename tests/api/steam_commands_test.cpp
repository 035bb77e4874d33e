// Routed Steam commands against the fake Steam: the key's status, saving and removing it, and look-ups.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "app/setup.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "log/log.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "steam/steam.hpp"
#include "support/fake_steam.hpp"
#include "support/sandbox.hpp"
#include "support/schema.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;
using test::FakeSteamEndpoint;

// This acting user is passed with every call and appears in the audit lines read from the log.
constexpr const char* actor = "tester";
// The fake accepts this key only after a test passes it to set_valid_keys.
constexpr const char* key = "00112233445566778899aabbccddeeff";

// Each test builds a real app in the sandbox directory, with a file log and the Steam client aimed
// at the fake.
class SteamCommands : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The log is installed before the app is built, so the app's lines land in the file that
    // log_text() reads. A nullopt result means installing succeeded.
    ASSERT_EQ(log::install_file_log(dir() / "logs"), std::nullopt);
    auto client = steam::steam_client_options();
    client.base_address = fake_->origin();
    auto built =
        build_server_app(SetupOptions{dir() / "data", platform::SecretProtector::create(dir() / "keys"), client, std::nullopt});
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
  }

  void TearDown() override {
    // The app is released before the log is uninstalled, so nothing it does on shutdown writes to
    // a removed log.
    app_.reset();
    log::uninstall();
    Sandbox::TearDown();
  }

  Result<json> call(std::string cmd, json args = json()) {
    // block_on runs the routed command to completion on the calling thread's wait.
    return platform::default_runtime().block_on(api_dispatch(app_, std::move(cmd), std::move(args), std::nullopt, actor));
  }

  std::int64_t cached_rows() {
    // This counts cached profiles straight from the database file, bypassing the app.
    return test::open_raw(dir() / "data" / "fenmark.db").execAndGet("SELECT COUNT(*) FROM steam_profiles").getInt64();
  }

  std::string log_text() const {
    std::ifstream in(dir() / "logs" / "brimvale.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::FakeSteam& fake() { return *fake_; }

 private:
  // fake_ is created during member initialisation, before SetUp's body reads its origin.
  std::unique_ptr<test::FakeSteam> fake_ = test::FakeSteam::create();
  std::shared_ptr<ServerApp> app_;
};

TEST_F(SteamCommands, SavingRemovingAndTheStatusOfTheKey) {
  EXPECT_EQ(*call("steam_key_status"), (json{{"set", false}}));

  // Blanks around a key are not part of it.
  fake().set_valid_keys({key});
  // The fake's first request carries the bare key, so the key is checked with Steam trimmed,
  // before it is stored.
  auto saved = call("steam_key_save", {{"key", std::string(" \t") + key + "\n"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, nullptr);
  EXPECT_EQ(fake().requests().at(0).key, key);
  EXPECT_EQ(*call("steam_key_status"), (json{{"set", true}}));

  fake().add_account(test::fake_steam_account("76561197960287930"));
  // One looked-up account leaves one cached row, which the removals below must clear.
  ASSERT_TRUE(call("steam_info", {{"steamIds", {"76561197960287930"}}}));
  EXPECT_EQ(cached_rows(), 1);

  // A key Steam refuses changes nothing and writes no audit line.
  auto refused = call("steam_key_save", {{"key", "ffffffffffffffffffffffffffffffff"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Steam didn't accept that key. Check it on https://steamcommunity.com/dev/apikey.");
  EXPECT_EQ(*call("steam_key_status"), (json{{"set", true}}));
  EXPECT_EQ(cached_rows(), 1);

  // Blanks only remove the key and the cache, also when nothing is stored any more.
  for (int i = 0; i < 2; ++i) {
    // The input is a space, tab, CR, LF and a no-break space. The second pass shows that removing
    // with nothing stored still succeeds.
    auto removed = call("steam_key_save", {{"key", " \t\r\n\u00a0"}});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, nullptr);
  }
  EXPECT_EQ(*call("steam_key_status"), (json{{"set", false}}));
  EXPECT_EQ(cached_rows(), 0);

  // An empty object, a number and null are all refused as the key.
  for (const json& args : {json::object(), json{{"key", 5}}, json{{"key", nullptr}}}) {
    auto bad = call("steam_key_save", args);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Missing or invalid \"key\".");
  }
  auto malformed = call("steam_key_save", {{"key", "0123"}});
  ASSERT_FALSE(malformed);
  // A four-character key is refused for its shape.
  EXPECT_EQ(malformed.error(), "That doesn't look like a Steam Web API key (32 letters and numbers).");

  const std::string log = log_text();
  EXPECT_NE(log.find("[INFO][brimvale_lib::api] tester saved a Steam API key\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO][brimvale_lib::api] tester removed the Steam API key\n"), std::string::npos) << log;
  // A second search starting past the first match must fail. So there is only one save line,
  // because the refused key wrote none.
  EXPECT_EQ(log.find("saved a Steam API key", log.find("saved a Steam API key") + 1), std::string::npos)
      << "one audit line per successful save";
  // Neither key ever appears in the log text.
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(log.find("ffffffffffffffffffffffffffffffff"), std::string::npos);
}

TEST_F(SteamCommands, LookupsWithoutAKeyAreOff) {
  // Without a key, any array, even one with an invalid id, gets enabled false and no players.
  for (const json& ids : {json::array(), json{"76561197960287930", "x"}}) {
    auto got = call("steam_info", {{"steamIds", ids}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (json{{"enabled", false}, {"players", json::array()}}));
  }
  // The shape is still checked without a key: a missing list, a string instead of an array, and a
  // non-string entry are refused.
  for (const json& args : {json::object(), json{{"steamIds", "76561197960287930"}}, json{{"steamIds", {"1", 2}}}}) {
    auto bad = call("steam_info", args);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Missing or invalid \"steamIds\".");
  }
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(SteamCommands, LookupsAnswerTheFirstFiveHundredIdsInOrder) {
  ASSERT_TRUE(call("steam_key_save", {{"key", key}}));
  // This forgets the request made to check the key, so the counts below cover only the lookup.
  fake().clear_requests();
  auto account = test::fake_steam_account("76561197960287930", 150);
  account.vac_bans = 1;
  account.days_since_last_ban = 40;
  fake().add_account(account);

  // 499 bad entries, then a valid id in 500th place; the valid ids after it are never looked at.
  json ids = json::array();
  // The 499 invalid entries and the valid id in 500th place make 500 entries. Only the first 500
  // are considered, so the 100 valid ids after them are dropped.
  for (int i = 0; i < 499; ++i) ids.push_back("bad");
  ids.push_back("76561197960287930");
  for (int i = 0; i < 100; ++i) ids.push_back(std::to_string(76561197960287931LL + i));

  const std::int64_t before = now_unix();
  auto got = call("steam_info", {{"steamIds", ids}});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->at("players").size(), 1u);
  // checked is the lookup time in Unix seconds, so it must fall between the two readings around
  // the call.
  const std::int64_t checked = got->at("players")[0].at("checked").get<std::int64_t>();
  EXPECT_GE(checked, before);
  EXPECT_LE(checked, now_unix());
  const json want = {{"enabled", true},
                     {"players",
                      {{{"accountCreated", 1300000000},
                        {"avatar", "https://avatars.steamstatic.com/76561197960287930.jpg"},
                        {"checked", checked},
                        {"communityBanned", false},
                        {"daysSinceLastBan", 40},
                        {"economyBanned", false},
                        {"gameBans", 0},
                        {"private", false},
                        {"profileUrl", "https://steamcommunity.com/profiles/76561197960287930/"},
                        {"rustHours", 2.5},
                        {"steamId", "76561197960287930"},
                        {"vacBans", 1}}}}};
  EXPECT_EQ(*got, want);
  // The lookup made three requests to the fake, the first for the one valid id only.
  ASSERT_EQ(fake().requests().size(), 3u);
  EXPECT_EQ(fake().requests()[0].ids, std::vector<std::string>{"76561197960287930"});

  // Steam's own failures reach the page unchanged.
  fake().add_fault(FakeSteamEndpoint::summaries, {429});
  auto limited = call("steam_info", {{"steamIds", {"76561197960287999"}}});
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "Steam is limiting requests right now. It will catch up shortly.");
}

}  // namespace
}  // namespace brimvale::api
