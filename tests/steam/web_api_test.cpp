// Tests of the Steam Web API requests: reply records, failure texts and profile look-ups, against the fake Steam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/runtime.hpp"
#include "steam/steam.hpp"
#include "support/fake_steam.hpp"

namespace brimvale::steam {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpMode;
using test::FakeSteamEndpoint;
using test::FakeSteamFault;

// A different 32-character key from the store tests; request targets are checked against it.
constexpr const char* key = "0123456789ABCDEF0123456789abcdef";

// ---------------------------------------------------------------------------------------------
// Reply records.

TEST(SteamReplies, SummariesAreReadStrictly) {
  // Each case pairs a body with the record expected from read_summaries_reply; std::nullopt means
  // the body is rejected.
  struct Case {
    const char* name;
    const char* body;
    std::optional<SummariesReply> want;
  };
  // Unknown keys are skipped, and a missing visibility reads as 0. Null is allowed only in the
  // optional fields. response is required but players may be missing. A duplicate key anywhere is
  // rejected, even inside a skipped value. Integers must have no fraction or exponent and must fit
  // in 64 bits, and the body must be exactly one top-level object.
  const Case cases[] = {
      {"full summary, unknown keys skipped",
       R"({"response":{"players":[{"steamid":"76561197960287930","communityvisibilitystate":3,"profilestate":1,)"
       R"("personaname":"x","profileurl":"https://p/","avatar":"https://a/","timecreated":1063407589,"extra":{"a":[1]}}]}})",
       SummariesReply{{{Summary{"76561197960287930", 3, "https://p/", "https://a/", 1063407589}}}}},
      {"defaults and nulls", R"( {"response":{"players":[{"steamid":"1","profileurl":null,"avatar":null,"timecreated":null}]}}
)",
       SummariesReply{{{Summary{"1", 0, std::nullopt, std::nullopt, std::nullopt}}}}},
      {"empty response object", R"({"response":{}})", SummariesReply{}},
      {"no response", R"({"players":[]})", std::nullopt},
      {"two players keys", R"({"response":{"players":[],"players":[]}})", std::nullopt},
      {"duplicate key deep inside a skipped value", R"({"response":{"players":[]},"x":{"a":1,"a":2}})", std::nullopt},
      {"numeric steamid", R"({"response":{"players":[{"steamid":76561197960287930}]}})", std::nullopt},
      {"missing steamid", R"({"response":{"players":[{"communityvisibilitystate":3}]}})", std::nullopt},
      {"visibility with a fraction", R"({"response":{"players":[{"steamid":"1","communityvisibilitystate":3.0}]}})",
       std::nullopt},
      {"visibility with an exponent", R"({"response":{"players":[{"steamid":"1","communityvisibilitystate":3e0}]}})",
       std::nullopt},
      {"time beyond 64 bits", R"({"response":{"players":[{"steamid":"1","timecreated":9223372036854775808}]}})",
       std::nullopt},
      {"null in a required field", R"({"response":{"players":[{"steamid":"1","communityvisibilitystate":null}]}})",
       std::nullopt},
      {"players null", R"({"response":{"players":null}})", std::nullopt},
      {"trailing text", R"({"response":{}} x)", std::nullopt},
      {"two values", R"({"response":{}}{})", std::nullopt},
      {"array at the top", R"([{"response":{}}])", std::nullopt},
      {"empty body", "", std::nullopt},
      {"cut short", R"({"response":{"players":[)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_summaries_reply(c.body), c.want);
  }
}

// SteamId must have exactly this case, booleans must be JSON booleans and counts JSON numbers; a
// missing EconomyBan reads as an empty text, but null is rejected.
TEST(SteamReplies, BansAndGamesAreReadStrictly) {
  struct BansCase {
    const char* name;
    const char* body;
    std::optional<BansReply> want;
  };
  const BansCase bans[] = {
      {"full entry",
       R"({"players":[{"SteamId":"7","CommunityBanned":true,"VACBanned":true,"NumberOfVACBans":2,)"
       R"("DaysSinceLastBan":10,"NumberOfGameBans":1,"EconomyBan":"probation"}]})",
       BansReply{{BanEntry{"7", true, 2, 10, 1, "probation"}}}},
      {"defaults", R"({"players":[{"SteamId":"7"}]})", BansReply{{BanEntry{"7", false, 0, 0, 0, ""}}}},
      {"no players", "{}", BansReply{}},
      {"lower-case steamid only", R"({"players":[{"steamid":"7"}]})", std::nullopt},
      {"boolean as number", R"({"players":[{"SteamId":"7","CommunityBanned":1}]})", std::nullopt},
      {"count as text", R"({"players":[{"SteamId":"7","NumberOfVACBans":"1"}]})", std::nullopt},
      {"economy ban null", R"({"players":[{"SteamId":"7","EconomyBan":null}]})", std::nullopt},
  };
  for (const auto& c : bans) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_bans_reply(c.body), c.want);
  }

  struct GamesCase {
    const char* name;
    const char* body;
    std::optional<GamesReply> want;
  };
  // A games member that is missing or null reads as no list, unlike an empty list. A missing
  // playtime reads as 0. appid is required and must fit in an unsigned 32-bit number, so
  // 4294967295 is kept while -1 and 4294967296 are rejected.
  const GamesCase games[] = {
      {"one game", R"({"response":{"game_count":1,"games":[{"appid":252490,"playtime_forever":90}]}})",
       GamesReply{{std::vector<Game>{{252490, 90}}}}},
      {"no games key", R"({"response":{}})", GamesReply{}},
      {"games null", R"({"response":{"games":null}})", GamesReply{}},
      {"empty games", R"({"response":{"games":[]}})", GamesReply{{std::vector<Game>{}}}},
      {"no playtime", R"({"response":{"games":[{"appid":252490}]}})", GamesReply{{std::vector<Game>{{252490, 0}}}}},
      {"largest app id", R"({"response":{"games":[{"appid":4294967295}]}})",
       GamesReply{{std::vector<Game>{{4294967295u, 0}}}}},
      {"negative app id", R"({"response":{"games":[{"appid":-1}]}})", std::nullopt},
      {"app id beyond 32 bits", R"({"response":{"games":[{"appid":4294967296}]}})", std::nullopt},
      {"no app id", R"({"response":{"games":[{"playtime_forever":5}]}})", std::nullopt},
      {"no response", R"({"games":[]})", std::nullopt},
  };
  for (const auto& c : games) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_games_reply(c.body), c.want);
  }
}

// ---------------------------------------------------------------------------------------------
// Requests against the fake.

class SteamRequests : public ::testing::Test {
 protected:
  // Builds a new client with the Steam defaults aimed at the fake; the time limit can be shortened
  // for the stall tests.
  std::shared_ptr<platform::HttpClient> client(std::chrono::milliseconds timeout = 15s) {
    auto options = steam_client_options();
    options.base_address = fake_->origin();
    options.timeout = timeout;
    auto built = platform::HttpClient::create(options);
    EXPECT_TRUE(built) << built.error();
    return *built;
  }

  // now is stamped into each profile's checked field; ProfilesAreFilledFromTheReplies passes 4242
  // and expects 4242 back.
  Result<std::vector<SteamInfo>> fetch(std::vector<std::string> ids, std::int64_t now = 1000) {
    auto c = client();
    return platform::default_runtime().block_on(fetch_profiles(*c, key, std::move(ids), now));
  }

  // Keeps the fake's requests to one endpoint in the order the fake lists them.
  std::vector<test::FakeSteamRequest> requests_to(FakeSteamEndpoint endpoint) const {
    auto all = fake_->requests();
    std::erase_if(all, [&](const auto& r) { return r.endpoint != endpoint; });
    return all;
  }

  test::FakeSteam& fake() { return *fake_; }

 private:
  std::unique_ptr<test::FakeSteam> fake_ = test::FakeSteam::create();
};

// The error text comes only from the status or the kind of failure, never from the URL or the key.
// 204 counts as an error, 401 and 403 share the key text, and a 200 body that fails the strict
// reading gives the decode text. A cut body gives a body error only under 200, because an error
// status is mapped before the body is read.
TEST_F(SteamRequests, FailureTextsNeverCarryTheUrlOrKey) {
  struct Case {
    const char* name;
    FakeSteamFault fault;
    const char* want;
  };
  const std::string decode = "Couldn't reach Steam: error decoding response body";
  const Case cases[] = {
      {"204 is an error status", {204, ""}, "Steam answered with an error (204)."},
      {"401", {401}, "Steam stopped accepting the API key. Enter it again in Settings."},
      {"403", {403}, "Steam stopped accepting the API key. Enter it again in Settings."},
      {"429", {429}, "Steam is limiting requests right now. It will catch up shortly."},
      {"500", {500}, "Steam answered with an error (500)."},
      {"trailing text", {200, R"({"response":{}} ok)"}, decode.c_str()},
      {"duplicate keys", {200, R"({"response":{},"response":{}})"}, decode.c_str()},
      {"missing members", {200, R"({"players":[]})"}, decode.c_str()},
      {"HTML with 200", {200, "<html></html>"}, decode.c_str()},
      {"cut body", {200, std::nullopt, FakeHttpMode::cut_body}, "Couldn't reach Steam: request or response body error"},
      {"cut body of an error status", {500, std::nullopt, FakeHttpMode::cut_body}, "Steam answered with an error (500)."},
      {"cut body of a refusal", {403, std::nullopt, FakeHttpMode::cut_body},
       "Steam stopped accepting the API key. Enter it again in Settings."},
      {"connection closed", {200, std::nullopt, FakeHttpMode::hang_up}, "Couldn't reach Steam: error sending request"},
  };
  // One client serves all cases; clearing the faults on each pass leaves only that case's fault on
  // summaries.
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake().clear_faults();
    fake().add_fault(FakeSteamEndpoint::summaries, tc.fault, 0);
    Query query = {{"key", key}, {"steamids", "76561197960287930"}};
    auto got = platform::default_runtime().block_on(
        steam_get<SummariesReply>(*c, std::string(summaries_path), std::move(query)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), tc.want);
  }
}

// With a 4000-byte body that stalls, each of these statuses must be mapped from the head alone;
// waiting for the body would run the 15 s limit out, and the check allows 10 s.
TEST_F(SteamRequests, AnErrorStatusAnswersWithoutWaitingForItsBody) {
  struct Case {
    const char* name;
    int status;
    const char* want;
  };
  const Case cases[] = {
      {"401", 401, "Steam stopped accepting the API key. Enter it again in Settings."},
      {"403", 403, "Steam stopped accepting the API key. Enter it again in Settings."},
      {"429", 429, "Steam is limiting requests right now. It will catch up shortly."},
      {"500", 500, "Steam answered with an error (500)."},
      {"503", 503, "Steam answered with an error (503)."},
      {"204", 204, "Steam answered with an error (204)."},
  };
  auto c = client();  // the full 15 s time-out
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake().clear_faults();
    fake().add_fault(FakeSteamEndpoint::bans,
                     {tc.status, std::string(4000, 'x'), FakeHttpMode::stall_body}, 0);
    Query query = {{"key", key}, {"steamids", "76561197960287930"}};
    const auto started = std::chrono::steady_clock::now();
    auto got = platform::default_runtime().block_on(
        steam_get<BansReply>(*c, std::string(bans_path), std::move(query)));
    // Well before the client's limit, which only a wait for the stalled body would reach.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), tc.want);
  }
}

// Under a 200 the body is read, so the stall runs out the 2 s limit and gives the body error; the
// second client targets an address where no server answers and fails while sending.
TEST_F(SteamRequests, StalledBodyAndNoServerAreTransportFailures) {
  fake().add_fault(FakeSteamEndpoint::bans, {200, std::nullopt, FakeHttpMode::stall_body});
  // The stalled body runs this limit out; the head must beat it, on a loaded machine too.
  auto c = client(2s);
  Query query = {{"key", key}, {"steamids", "1"}};
  auto stalled =
      platform::default_runtime().block_on(steam_get<BansReply>(*c, std::string(bans_path), std::move(query)));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "Couldn't reach Steam: request or response body error");

  auto options = steam_client_options();
  options.base_address = "http://127.0.0.1:1";
  auto nowhere = *platform::HttpClient::create(options);
  Query again = {{"key", key}, {"steamids", "1"}};
  auto refused =
      platform::default_runtime().block_on(steam_get<BansReply>(*nowhere, std::string(bans_path), std::move(again)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Couldn't reach Steam: error sending request");
}

// The result has one profile per asked id, in asked order, with the repeated id listed once; an
// unasked id (…099) is dropped. Only visibility 3 makes a profile public, and the later of two
// summaries for one id wins. Days are kept only when some bans are counted, so 365 is dropped for
// the public account. EconomyBan "none" in any case means not banned, while "probation", "" or no
// value means banned.
TEST_F(SteamRequests, ProfilesAreFilledFromTheReplies) {
  // Summaries: a public account, private ones of each other visibility, one never mentioned.
  fake().add_fault(FakeSteamEndpoint::summaries,
                   {200, R"({"response":{"players":[
      {"steamid":"76561190000000006","communityvisibilitystate":3,"profileurl":"u6","avatar":"a6","timecreated":600},
      {"steamid":"76561190000000001","communityvisibilitystate":1,"profileurl":"u1"},
      {"steamid":"76561190000000002","communityvisibilitystate":2},
      {"steamid":"76561190000000003"},
      {"steamid":"76561190000000099","communityvisibilitystate":3},
      {"steamid":"76561190000000004","communityvisibilitystate":3,"avatar":"old"},
      {"steamid":"76561190000000004","communityvisibilitystate":0}]}})"});
  fake().add_fault(FakeSteamEndpoint::bans, {200, R"({"players":[
      {"SteamId":"76561190000000006","NumberOfVACBans":0,"NumberOfGameBans":0,"DaysSinceLastBan":365,"EconomyBan":"none"},
      {"SteamId":"76561190000000001","NumberOfVACBans":1,"EconomyBan":"NONE","CommunityBanned":true},
      {"SteamId":"76561190000000002","NumberOfGameBans":2,"DaysSinceLastBan":7,"EconomyBan":"None"},
      {"SteamId":"76561190000000003","EconomyBan":"probation"},
      {"SteamId":"76561190000000004","EconomyBan":""},
      {"SteamId":"76561190000000005"}]})"});
  // The second argument gives the fake account's minutes on app 252490; 90 minutes come back as
  // 1.5 hours.
  fake().add_account(test::fake_steam_account("76561190000000006", 90));

  const std::vector<std::string> asked = {"76561190000000006", "76561190000000001", "76561190000000002",
                                          "76561190000000003", "76561190000000004", "76561190000000005",
                                          "76561190000000001"};
  auto got = fetch(asked, 4242);
  ASSERT_TRUE(got) << got.error();

  auto info = [](std::string id) {
    SteamInfo i;
    i.steam_id = std::move(id);
    i.checked = 4242;
    return i;
  };
  SteamInfo pub = info("76561190000000006");
  pub.is_private = false;
  pub.profile_url = "u6";
  pub.avatar = "a6";
  pub.account_created = 600;
  pub.rust_hours = 1.5;
  SteamInfo one = info("76561190000000001");
  one.profile_url = "u1";
  one.vac_bans = 1;
  one.days_since_last_ban = 0;
  one.community_banned = true;
  SteamInfo two = info("76561190000000002");
  two.game_bans = 2;
  two.days_since_last_ban = 7;
  SteamInfo three = info("76561190000000003");
  three.economy_banned = true;
  SteamInfo four = info("76561190000000004");  // the later summary wins
  four.economy_banned = true;
  SteamInfo five = info("76561190000000005");  // no summary: private; no EconomyBan: banned
  five.economy_banned = true;
  // SteamInfo values not set here keep their defaults: private, no hours, no days, no bans.
  EXPECT_EQ(*got, (std::vector<SteamInfo>{pub, one, two, three, four, five}));

  // Only the public account was asked for its hours, with the filter spelled as Steam wants it.
  const auto owned = requests_to(FakeSteamEndpoint::owned_games);
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(owned[0].target, std::string("/IPlayerService/GetOwnedGames/v1/?key=") + key +
                                 "&steamid=76561190000000006&include_played_free_games=1&appids_filter%5B0%5D=252490");
  const auto summaries = requests_to(FakeSteamEndpoint::summaries);
  ASSERT_EQ(summaries.size(), 1u);
  // The summaries request carries the asked list unchanged, including the repeated id.
  EXPECT_EQ(summaries[0].ids, asked);
}

// Days are kept only when the VAC and game ban counts add up to more than 0, judged by the true
// sum even past the int64 range: max plus max keeps them, min plus max is -1 and drops them, and
// max plus (-max + 1) is 1 and keeps them.
TEST_F(SteamRequests, BanDaysFollowTheSumOfBothCounts) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t vac, game;
    bool has_days;
  };
  const Case cases[] = {{0, 0, false}, {1, 0, true},    {0, 1, true},     {-1, 1, false},   {-1, 2, true},
                        {max, max, true}, {min, min, false}, {max, min, false}, {min, max, false}, {max, -max + 1, true}};
  std::string bans = R"({"players":[)";
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Appends 10 to 19 to a fixed prefix, so all ids are distinct and the same length, and result
    // i belongs to case i.
    ids.push_back("765611900000000" + std::to_string(10 + i));
    if (i > 0) bans += ",";
    bans += R"({"SteamId":")" + ids.back() + R"(","NumberOfVACBans":)" + std::to_string(cases[i].vac) +
            R"(,"NumberOfGameBans":)" + std::to_string(cases[i].game) + R"(,"DaysSinceLastBan":12})";
  }
  bans += "]}";
  fake().add_fault(FakeSteamEndpoint::bans, {200, bans});
  auto got = fetch(ids);
  ASSERT_TRUE(got) << got.error();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::to_string(cases[i].vac) + " + " + std::to_string(cases[i].game));
    EXPECT_EQ((*got)[i].days_since_last_ban, cases[i].has_days ? std::optional<std::int64_t>(12) : std::nullopt);
  }
}

// Only the first entry for app 252490 counts, so 90 and then 1 minutes give 1.5 hours; no entry
// gives no hours. One unreadable app id voids the whole reply, and a refused request only leaves
// the hours empty while the lookup still succeeds.
TEST_F(SteamRequests, HoursCountOnlyTheRustEntryAndNeverFailTheLookup) {
  struct Case {
    const char* name;
    std::optional<std::string> games_body;  // none: a 403 answer
    std::optional<double> want;
  };
  const Case cases[] = {
      {"90 minutes", R"({"response":{"games":[{"appid":10,"playtime_forever":5},{"appid":252490,"playtime_forever":90},{"appid":252490,"playtime_forever":1}]}})", 1.5},
      {"no playtime", R"({"response":{"games":[{"appid":252490}]}})", 0.0},
      {"no games", R"({"response":{}})", std::nullopt},
      {"empty games", R"({"response":{"games":[]}})", std::nullopt},
      {"other games only", R"({"response":{"games":[{"appid":10,"playtime_forever":5}]}})", std::nullopt},
      {"undecodable app id", R"({"response":{"games":[{"appid":-1},{"appid":252490,"playtime_forever":60}]}})",
       std::nullopt},
      {"key refused", std::nullopt, std::nullopt},
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ids.push_back("765611900000001" + std::to_string(10 + i));
    // Each account is public in the fake, so each one gets an owned-games request whose answer the
    // fault below replaces.
    fake().add_account(test::fake_steam_account(ids.back()));
    FakeSteamFault fault;
    if (cases[i].games_body) {
      fault.body = *cases[i].games_body;
    } else {
      fault.status = 403;
    }
    fake().fail_owned_games_of(ids.back(), fault);
  }
  auto got = fetch(ids);
  ASSERT_TRUE(got) << got.error();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE((*got)[i].is_private);
    EXPECT_EQ((*got)[i].rust_hours, cases[i].want);
  }
}

// A failed summaries request ends the lookup before bans are asked for, and a failed bans request
// ends it after the one bans request; neither reaches owned games, and the error is that request's
// own text.
TEST_F(SteamRequests, AFailedMainRequestFailsTheWholeLookup) {
  fake().add_account(test::fake_steam_account("76561197960287930"));
  struct Case {
    const char* name;
    FakeSteamEndpoint endpoint;
    FakeSteamFault fault;
    const char* want;
    std::size_t bans_requests;
  };
  const Case cases[] = {
      {"summaries refused", FakeSteamEndpoint::summaries, {403},
       "Steam stopped accepting the API key. Enter it again in Settings.", 0},
      {"summaries without response", FakeSteamEndpoint::summaries, {200, R"({})"},
       "Couldn't reach Steam: error decoding response body", 0},
      {"bans fail", FakeSteamEndpoint::bans, {500}, "Steam answered with an error (500).", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake().clear_faults();
    fake().clear_requests();
    fake().add_fault(c.endpoint, c.fault);
    auto got = fetch({"76561197960287930"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
    EXPECT_EQ(requests_to(FakeSteamEndpoint::bans).size(), c.bans_requests);
    EXPECT_TRUE(requests_to(FakeSteamEndpoint::owned_games).empty());
  }
}

// 20 accounts with i minutes each give i/60 hours. Requests go out in groups of at most
// max_owned_games_in_flight, and a group starts only when the whole previous one has finished, so
// 8, 8 and 4 requests go out for 20 accounts.
TEST_F(SteamRequests, OwnedGamesGoInGroupsOfEightOneGroupAfterAnother) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back("765611900000002" + std::to_string(10 + i));
    fake().add_account(test::fake_steam_account(ids.back(), i));
  }
  // The first account answers slowly: no request of a later group may start before it is done.
  // Slowly enough that its own group has gone out by then, however the machine is loaded.
  constexpr auto slow = 2s;
  fake().fail_owned_games_of(ids.front(), {200, std::nullopt, FakeHttpMode::normal, slow});
  auto got = fetch(ids);
  ASSERT_TRUE(got) << got.error();
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*got)[i].rust_hours, i / 60.0);

  auto owned = requests_to(FakeSteamEndpoint::owned_games);
  ASSERT_EQ(owned.size(), 20u);
  // The fake's highest count of requests open at once must stay within the group size.
  EXPECT_LE(fake().max_in_flight(), max_owned_games_in_flight);
  std::sort(owned.begin(), owned.end(), [](const auto& a, const auto& b) { return a.arrived < b.arrived; });
  const auto slow_one = std::find_if(owned.begin(), owned.end(), [&](const auto& r) { return !r.ids.empty() && r.ids.front() == ids.front(); });
  ASSERT_NE(slow_one, owned.end());
  // The slow answer finishes 2 s after it arrived; with 8 per group, exactly 8 requests, its own
  // group, must have arrived before then.
  const auto slow_done = slow_one->arrived + slow;
  // The slow account's group of 8 went out together, the other twelve only after it finished.
  std::size_t before = 0;
  for (const auto& r : owned) before += r.arrived < slow_done ? 1 : 0;
  EXPECT_EQ(before, max_owned_games_in_flight);
  // The slow account is first in the list, so its request must be among the first group of 8 to
  // arrive.
  EXPECT_LT(slow_one - owned.begin(), 8);
}

}  // namespace
}  // namespace brimvale::steam
