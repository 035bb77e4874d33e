// Tests of the player watch: baselines, joins and leaves from two player lists, and slow servers.
#include <future>

#include <nlohmann/json.hpp>

#include "platform/lane.hpp"
#include "platform/memory_release.hpp"
#include "platform/runtime.hpp"
#include "scheduler/scheduler_fixture.hpp"
#include "support/lane_held.hpp"

namespace brimvale::scheduler {
namespace {

using namespace test_support;
using tasks::Action;
using tasks::Trigger;

// A "playerlist" reply as the game server writes it, for (Steam ID, name) pairs.
std::string player_list(const std::vector<std::pair<std::string, std::string>>& players) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, name] : players) {
    list.push_back({{"SteamID", id}, {"DisplayName", name}, {"Ping", 20}, {"Address", "203.0.113.7:5000"},
                    {"ConnectedSeconds", 60}, {"Health", 100.0}});
  }
  return list.dump(2);
}

TEST(ComparePlayers, JoinedCarryTheirNewNamesAndLeftTheirOldOnes) {
  const PlayerList before = {{"1", "Ann"}, {"2", "Bob"}};
  const PlayerList now = {{"2", "Bobby"}, {"3", "Cem"}};
  const PlayerChanges changes = compare_players(before, now);
  EXPECT_EQ(changes.joined, (std::vector<std::pair<std::string, std::string>>{{"3", "Cem"}}));
  EXPECT_EQ(changes.left, (std::vector<std::pair<std::string, std::string>>{{"1", "Ann"}}));
  const PlayerChanges none = compare_players(now, now);
  EXPECT_TRUE(none.joined.empty() && none.left.empty());
}

class Watch : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    server_profile_ = save_server(std::string(right_password));
    ASSERT_TRUE(connect(server_profile_));
  }

  void set_players(const std::vector<std::pair<std::string, std::string>>& players) {
    server_->on_command("playerlist", test::FakeReply{.message = player_list(players)});
  }

  void pass(std::chrono::milliseconds command_timeout = 10s) {
    run(watch_.pass(app_, run_options(command_timeout)));
  }

  int playerlist_requests() const {
    int n = 0;
    for (const auto& r : server_->requests()) n += r.message == "playerlist";
    return n;
  }

  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const auto& c : sent()) {
      if (c != "playerlist") out.push_back(c);
    }
    return out;
  }

  profiles::Profile server_profile_;
  PlayerWatch watch_;
};

TEST_F(Watch, AFirstListIsOnlyABaselineThenJoinsAndLeavesRunTheirTasks) {
  const auto join = add_task(server_profile_, Trigger{Trigger::Join{}},
                             Action{Action::Commands{"say welcome {player} {steamid} to {server}"}}, std::nullopt);
  const auto leave = add_task(server_profile_, Trigger{Trigger::Leave{}}, Action{Action::Say{"bye {player}"}},
                              std::nullopt);
  set_players({{"76561198000000001", "Ann"}, {"76561198000000002", "Bob"}});
  pass();
  EXPECT_TRUE(said().empty());
  EXPECT_EQ(watch_.baselines().at(server_profile_.id).size(), 2u);

  // Ann leaves and Cem joins; a Steam ID listed twice keeps its later name.
  set_players({{"76561198000000002", "Bob"}, {"76561198000000003", "Cem"}, {"76561198000000003", "Cem Example"}});
  set_clock(5000);
  pass();
  EXPECT_EQ(said(), (std::vector<std::string>{"say welcome \"Cem Example\" 76561198000000003 to Test",
                                              "say \"bye Ann\""}));
  const auto joined = reload(join);
  EXPECT_EQ(joined.last_result, "Done for Cem Example");
  EXPECT_EQ(joined.last_run, 5000);
  EXPECT_EQ(joined.next_run, std::nullopt);
  EXPECT_EQ(reload(leave).last_result, "Done for Ann");

  // Nothing changed: nothing runs.
  pass();
  EXPECT_EQ(said().size(), 2u);
}

TEST_F(Watch, AFailedListKeepsTheBaselineAndADisconnectedLinkDropsIt) {
  const auto join = add_task(server_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"hi {player}"}},
                             std::nullopt);
  set_players({{"1", "Ann"}});
  pass();
  ASSERT_TRUE(watch_.baselines().contains(server_profile_.id));

  // Times out: the list is the only command of this pass, so nothing else has to beat the limit.
  server_->on_command("playerlist", test::FakeReply{.message = "", .copies = 0});
  pass(200ms);
  server_->on_command("playerlist", test::FakeReply{.message = "not json"});
  pass();
  // A list longer than any server's is refused: the round is skipped, none of it joins.
  std::vector<std::pair<std::string, std::string>> crowd;
  for (int i = 0; i <= 10000; ++i) crowd.emplace_back(std::to_string(100 + i), "P");
  set_players(crowd);
  pass();
  EXPECT_EQ(watch_.baselines().at(server_profile_.id), (PlayerList{{"1", "Ann"}}));

  // Bob came and went unseen while the lists failed; Cem is new against the old baseline.
  set_players({{"1", "Ann"}, {"3", "Cem"}});
  pass();
  EXPECT_EQ(said(), std::vector<std::string>{"hi Cem"});

  // A link that is not connected loses its baseline; the next good list starts afresh.
  links::close_link(*link(server_profile_));
  const int asked = playerlist_requests();
  pass();
  EXPECT_FALSE(watch_.baselines().contains(server_profile_.id));
  EXPECT_EQ(playerlist_requests(), asked) << "the watch never connects a server";
  ASSERT_TRUE(connect(server_profile_));
  set_players({{"1", "Ann"}, {"3", "Cem"}, {"4", "Dag"}});
  pass();
  EXPECT_EQ(said(), std::vector<std::string>{"hi Cem"});
  EXPECT_EQ(reload(join).last_result, "Done for Cem");
}

// A list larger than large_reply_bytes is read on the reply lane: the pass waits for that lane
// and then takes the list as usual.
TEST_F(Watch, ALargeListIsReadOnTheReplyLane) {
  add_task(server_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"hi {player}"}}, std::nullopt);
  const std::string padding(platform::large_reply_bytes, ' ');
  server_->on_command("playerlist", test::FakeReply{.message = player_list({{"1", "Ann"}}) + padding});
  test::LaneHeld held(platform::reply_lane());
  auto passing = std::async(std::launch::async, [&] { pass(); });
  EXPECT_EQ(passing.wait_for(1s), std::future_status::timeout) << "read past the reply lane";
  held.release();
  passing.get();
  EXPECT_EQ(playerlist_requests(), 1);
  EXPECT_EQ(watch_.baselines().at(server_profile_.id), (PlayerList{{"1", "Ann"}}));
}

// A long list's memory is given back once such replies stop coming; a short one's is left.
TEST_F(Watch, ALongListsMemoryIsGivenBack) {
  add_task(server_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"hi {player}"}}, std::nullopt);
  auto& release = platform::reply_memory_release();
  for (const std::size_t blanks : {std::size_t{0}, platform::release_after_bytes}) {
    SCOPED_TRACE(blanks);
    const std::string padding(blanks, ' ');  // trailing blanks are valid JSON
    server_->on_command("playerlist", test::FakeReply{.message = player_list({{"1", "Ann"}}) + padding});
    const auto before = release.noted();
    pass();
    EXPECT_EQ(release.noted(), before + (blanks > 0 ? 1 : 0));
    EXPECT_EQ(watch_.baselines().at(server_profile_.id), (PlayerList{{"1", "Ann"}}));
  }
}

TEST_F(Watch, EachTaskRunsForEachPlayerInListOrderAndFailuresAreRecorded) {
  const auto first = add_task(server_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"a {player}"}},
                              std::nullopt);
  const auto second = add_task(server_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"b {player}"}},
                               std::nullopt);
  const auto failing = add_task(server_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"slow"}},
                                std::nullopt);
  const auto disabled = add_task(server_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"never"}},
                                 std::nullopt, false);
  server_->on_command("slow", test::FakeReply{.message = "", .copies = 0});
  set_players({});
  pass();
  set_players({{"1", "Ann"}, {"2", "Bob"}});
  // "slow" runs this limit out twice; every other command must beat it, on a loaded machine too.
  pass(2s);
  EXPECT_EQ(said(), (std::vector<std::string>{"a Ann", "a Bob", "b Ann", "b Bob", "slow", "slow"}));
  EXPECT_EQ(reload(first).last_result, "Done for Bob");
  EXPECT_EQ(reload(second).last_result, "Done for Bob");
  EXPECT_EQ(reload(failing).last_result, "Failed for Bob: The server did not respond in time.");
  EXPECT_EQ(reload(disabled).last_result, std::nullopt);
}

// A name that shows nothing would read "Done for " on the Scheduled tasks page: the record names
// the player by Steam ID instead, while the commands still get the name as given.
TEST_F(Watch, ARunForANameThatShowsNothingIsRecordedWithTheSteamId) {
  const auto join = add_task(server_profile_, Trigger{Trigger::Join{}},
                             Action{Action::Commands{"hi {player}"}}, std::nullopt);
  set_players({});
  pass();
  struct Case {
    const char* label;
    std::string steam_id, name;
    std::string command;  // as the server gets it
    std::string recorded;
  };
  const Case cases[] = {
      {"a filler before a letter", "76561198000000011", "\u3164Ann", "hi \u3164Ann", "Done for \u3164Ann"},
      {"empty", "76561198000000012", "", "hi \"\"", "Done for 76561198000000012"},
      {"a zero-width space and a blank Braille pattern", "76561198000000013", "\u200B\u2800",
       "hi \u200B\u2800", "Done for 76561198000000013"},
      {"a Hangul filler", "76561198000000014", "\u3164", "hi \u3164", "Done for 76561198000000014"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    set_players({{c.steam_id, c.name}});  // the one before leaves: no leave task yet
    pass();
    ASSERT_FALSE(said().empty());
    EXPECT_EQ(said().back(), c.command);
    EXPECT_EQ(reload(join).last_result, c.recorded);
  }

  // A failed run: the server drops the connection instead of answering the farewell.
  const auto leave = add_task(server_profile_, Trigger{Trigger::Leave{}},
                              Action{Action::Commands{"bye {player}"}}, std::nullopt);
  server_->set_hook([server = server_.get()](
                        const test::FakeRequest& request) -> std::optional<std::vector<test::FakeReply>> {
    if (!request.message.starts_with("bye ")) return std::nullopt;
    server->drop(request.connection);
    return std::vector<test::FakeReply>{};
  });
  set_players({});
  pass();
  EXPECT_EQ(said().back(), "bye \u3164");
  const auto failed = reload(leave).last_result.value_or("");
  EXPECT_TRUE(failed.starts_with("Failed for 76561198000000014: ")) << failed;
}

TEST_F(Watch, WithoutJoinOrLeaveTasksNoListIsAskedAndBaselinesGo) {
  const auto join = add_task(server_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"hi"}}, std::nullopt);
  set_players({{"1", "Ann"}});
  pass();
  ASSERT_TRUE(watch_.baselines().contains(server_profile_.id));
  ASSERT_TRUE(tasks::delete_task(*app_->tasks, *join.id));
  add_task(server_profile_, Trigger{Trigger::Interval{5}}, Action{Action::Commands{"hi"}}, std::nullopt);
  const int asked = playerlist_requests();
  pass();
  EXPECT_TRUE(watch_.baselines().empty());
  EXPECT_EQ(playerlist_requests(), asked);
}

class SilentServer : public Watch {
 protected:
  // The silent server is saved first, so it has the lower id and comes first in a pass.
  void SetUp() override {
    SchedulerTest::SetUp();
    silent_ = test::FakeRconServer::create({.password = std::string(right_password), .json_indent = -1});
    silent_->set_default_reply(test::FakeReply{.message = "ok"});
    profiles::ProfileInput input{.name = "Silent", .host = "127.0.0.1", .port = silent_->port()};
    input.password = std::string(right_password);
    auto saved = profiles::save_profile(*app_->profiles, input);
    ASSERT_TRUE(saved) << saved.error();
    silent_profile_ = *saved;
    ASSERT_TRUE(connect(silent_profile_));
    add_task(silent_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"hi"}}, std::nullopt);
    server_profile_ = save_server(std::string(right_password));
    ASSERT_TRUE(connect(server_profile_));
  }

  void TearDown() override {
    silent_.reset();  // ends the unanswered request, so nothing waits on it after the test
    Watch::TearDown();
  }

  // The silent server's list waits this long: far beyond every wait of these tests, so that only
  // the silent server's end (at the latest in TearDown) ends it.
  static constexpr std::chrono::milliseconds silence_limit = 600s;

  int silent_lists() const {
    int n = 0;
    for (const auto& r : silent_->requests()) n += r.message == "playerlist";
    return n;
  }

  std::unique_ptr<test::FakeRconServer> silent_;
  profiles::Profile silent_profile_;
};

TEST_F(SilentServer, OtherServersOfThePassRunTheirJoinsMeanwhile) {
  const auto join = add_task(server_profile_, Trigger{Trigger::Join{}}, Action{Action::Commands{"hi {player}"}},
                             std::nullopt);
  silent_->on_command("playerlist", test::FakeReply{.message = player_list({})});
  set_players({});
  pass();
  ASSERT_EQ(watch_.baselines().size(), 2u);

  silent_->on_command("playerlist", test::FakeReply{.message = "", .copies = 0});
  set_players({{"1", "Ann"}});
  auto running = start(watch_.pass(app_, run_options(silence_limit)));
  ASSERT_TRUE(eventually([&] { return reload(join).last_result == "Done for Ann"; }));
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "the pass still waits for the silent server";
  silent_.reset();
  running.get();
}

TEST_F(SilentServer, DueRunsStartWhileAPassWaits) {
  const auto due = add_task(server_profile_, Trigger{Trigger::Interval{1}}, Action{Action::Commands{"due"}},
                            std::nullopt);
  silent_->on_command("playerlist", test::FakeReply{.message = "", .copies = 0});
  set_players({});
  SchedulerOptions options;
  options.run = run_options(silence_limit);
  options.tick = 10ms;
  options.watch_every = 10ms;
  set_clock(6000);
  platform::TaskHandle loop = start_scheduler(app_, options);
  ASSERT_TRUE(eventually([&] { return silent_lists() == 1; }));  // the first pass now waits

  tasks::set_next_run(*app_->tasks, *due.id, 6000);
  ASSERT_TRUE(eventually([&] { return reload(due).last_result == "Done"; }));
  EXPECT_EQ(silent_lists(), 1);
  loop.abort();
}

}  // namespace
}  // namespace brimvale::scheduler
