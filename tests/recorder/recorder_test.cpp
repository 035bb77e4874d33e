// The recorder against fake game servers, with a clock moved by hand and a short tick: which
// servers are sampled, the one-a-minute spacing, the retry gate, one run per server at a time,
// failures, and a saved server that changes or goes while a run is under way.
//
// The connect and command limits are far beyond anything a passing run needs, loaded machine or
// not: a first connect that missed its limit would shut the retry gate until the hand-moved clock
// reaches it, and the test would wait in vain. Only the silent server's test shortens one.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/server_app.hpp"
#include "links/links.hpp"
#include "players/players.hpp"
#include "platform/lane.hpp"
#include "platform/memory_release.hpp"
#include "platform/page_text.hpp"
#include "platform/runtime.hpp"
#include "profiles/profiles.hpp"
#include "recorder/recorder.hpp"
#include "rcon/connection.hpp"
#include "stats/stats.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_rcon.hpp"
#include "support/fake_rcon_players.hpp"
#include "support/lane_held.hpp"
#include "support/schema.hpp"

namespace brimvale::recorder {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A time far from the real clock's, so a run that read the real clock would be caught.
constexpr std::int64_t t0 = 1'600'000'000;

constexpr const char* server_info_reply =
    R"({"Hostname": "Fake", "MaxPlayers": 100, "Players": 7, "Queued": 1, "EntityCount": 5000,
        "Framerate": 58.5, "Memory": 4096})";

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  const auto until = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A fake game server answering serverinfo and a three-player list.
std::unique_ptr<test::FakeRconServer> fake_server(std::string password = "right") {
  auto server = test::FakeRconServer::create({.password = std::move(password), .json_indent = -1});
  server->on_command("serverinfo", test::FakeReply{.message = server_info_reply});
  server->on_command("playerlist", test::FakeReply{.message = test::fake_player_list(3)});
  return server;
}

// How often the fake received `command`.
int count(const test::FakeRconServer& server, std::string_view command) {
  int n = 0;
  for (const auto& r : server.requests()) n += r.message == command ? 1 : 0;
  return n;
}

class RecorderTest : public test::AppFixture {
 protected:
  void TearDown() override {
    loop_.abort();
    EXPECT_TRUE(eventually([&] { return loop_.finished(); }));
    // Runs still waiting on a fake end once the fakes are gone; wait for them before the app goes.
    fakes_.clear();
    for (const auto id : ids_) {
      if (auto link = links::find_link(*app_->links, id)) {
        EXPECT_TRUE(eventually([&] { return !link->sampling.load(); }));
      }
    }
    app_.reset();
    AppFixture::TearDown();
  }

  RecorderOptions options() {
    RecorderOptions o;
    o.tick = 20ms;
    o.now = [this] { return clock_.load(); };
    o.command_timeout = 10s;
    o.connect.recheck_waits = {};
    o.connect.timeouts = {.tcp_phase = 10s, .per_address = 10s, .handshake = handshake_limit_};
    o.connect.detect_timeout_ms = 10000;
    o.after_tick = [this] { ++ticks_; };
    return o;
  }

  void start() { loop_ = platform::default_runtime().spawn(recorder_loop(app_, options())); }

  // Waits for `n` whole ticks that began after this call.
  void wait_ticks(int n = 2) {
    const int until = ticks_.load() + n + 1;
    ASSERT_TRUE(eventually([&] { return ticks_.load() >= until; }));
  }

  test::FakeRconServer& add_fake(std::string password = "right") {
    fakes_.push_back(fake_server(std::move(password)));
    return *fakes_.back();
  }

  // Saves a server at the fake's address; no password argument saves none.
  std::int64_t save(const test::FakeRconServer& fake, std::optional<std::string> password,
                    std::string name = "Fake") {
    json args = {{"name", name}, {"host", "127.0.0.1"}, {"port", fake.port()}};
    if (password) args["password"] = *password;
    auto saved = call("profile_save", args);
    EXPECT_TRUE(saved) << saved.error();
    const auto id = saved->at("id").get<std::int64_t>();
    ids_.push_back(id);
    return id;
  }

  std::shared_ptr<links::Link> link(std::int64_t id) { return links::find_link(*app_->links, id); }
  links::LinkStatus status(std::int64_t id) { return links::status_snapshot(*link(id)); }

  std::vector<std::int64_t> sample_times(const test::FakeRconServer& fake) {
    auto db = test::open_raw(db_path());
    SQLite::Statement query(db, "SELECT ts FROM stats_samples WHERE server = ?1 ORDER BY ts");
    query.bind(1, "127.0.0.1:" + std::to_string(fake.port()));
    std::vector<std::int64_t> out;
    while (query.executeStep()) out.push_back(query.getColumn(0).getInt64());
    return out;
  }

  std::size_t known_players(const test::FakeRconServer& fake) {
    auto known = players::load_known_players(*app_->players, "127.0.0.1:" + std::to_string(fake.port()));
    EXPECT_TRUE(known) << known.error();
    return known ? known->size() : 0;
  }

  std::chrono::milliseconds handshake_limit_ = 10s;
  std::atomic<std::int64_t> clock_{t0};
  std::atomic<int> ticks_{0};
  platform::TaskHandle loop_;
  std::vector<std::unique_ptr<test::FakeRconServer>> fakes_;
  std::vector<std::int64_t> ids_;
};

TEST(NextTickTest, StaysOnTheGridAndDropsMissedTicks) {
  struct Case {
    const char* name;
    int due, now, want;  // seconds after the start
  };
  constexpr Case cases[] = {
      {"on time", 0, 1, 15},
      {"late but before the next", 15, 29, 30},
      {"three ticks missed", 15, 61, 75},
      {"ending on a grid point", 15, 45, 60},
  };
  const Clock::time_point start{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_tick(start, start + std::chrono::seconds(c.due), start + std::chrono::seconds(c.now), 15s),
              start + std::chrono::seconds(c.want));
  }
}

TEST_F(RecorderTest, SamplesRecordedServersWithAKnownPasswordOnceAMinute) {
  auto& recorded = add_fake();
  auto& switched_off = add_fake();
  auto& no_password = add_fake();
  const auto id = save(recorded, "right");
  const auto off = save(switched_off, "right", "Off");
  ASSERT_TRUE(call("profile_record", {{"id", off}, {"record", false}}));
  const auto unknown = save(no_password, std::nullopt, "No password");
  start();

  ASSERT_TRUE(eventually([&] { return known_players(recorded) == 3; }));
  EXPECT_EQ(sample_times(recorded), std::vector<std::int64_t>{t0});
  const auto s = status(id);
  EXPECT_EQ(s.last_sample, t0);
  ASSERT_NE(s.server_info, nullptr);
  EXPECT_EQ(s.server_info->Players, 7);
  EXPECT_EQ(s.failures, 0u);

  // Never sampled: switched off (no link at all), or recorded without a password (a link, unconnected).
  wait_ticks();
  EXPECT_EQ(link(off), nullptr);
  ASSERT_NE(link(unknown), nullptr);
  EXPECT_FALSE(links::is_connected(*link(unknown)));
  EXPECT_EQ(switched_off.stats().connections + no_password.stats().connections, 0);

  // 59 s on: the link's last sample holds the next run back; at 60 s it samples again.
  clock_ = t0 + 59;
  wait_ticks();
  EXPECT_EQ(count(recorded, "serverinfo"), 1);
  clock_ = t0 + 60;
  ASSERT_TRUE(eventually([&] { return sample_times(recorded).size() == 2; }));
  EXPECT_EQ(sample_times(recorded), (std::vector<std::int64_t>{t0, t0 + 60}));
  ASSERT_TRUE(eventually([&] { return count(recorded, "playerlist") == 2; }));
  EXPECT_EQ(recorded.stats().connections, 1);  // the link stays connected between runs
}

TEST_F(RecorderTest, APasswordTypedAtConnectIsEnoughToBeSampled) {
  auto& fake = add_fake();
  const auto id = save(fake, std::nullopt);
  start();
  wait_ticks();
  EXPECT_EQ(fake.stats().connections, 0);
  links::set_password(*links::get_or_create_link(*app_->links, id), "right");
  ASSERT_TRUE(eventually([&] { return sample_times(fake).size() == 1; }));
}

TEST_F(RecorderTest, AServerThatNeverAnswersBacksOff) {
  // The limit under test: only this server's silence reaches it, whatever the machine's pace.
  handshake_limit_ = 300ms;
  auto& silent = add_fake();
  silent.set_handshake(test::HandshakeMode::silent);
  const auto id = save(silent, "right");
  start();

  ASSERT_TRUE(eventually([&] { return link(id) && status(id).failures == 1; }));
  EXPECT_EQ(status(id).next_retry, t0 + 15);
  ASSERT_TRUE(status(id).last_error.has_value());
  EXPECT_EQ(*status(id).last_error, "Could not connect: " + std::string(rcon::connect_timeout_text));

  // Shut until 15 s have passed; then one more try, and the wait doubles.
  clock_ = t0 + 14;
  wait_ticks(3);
  EXPECT_EQ(silent.stats().connections, 1);
  clock_ = t0 + 15;
  ASSERT_TRUE(eventually([&] { return status(id).failures == 2; }));
  EXPECT_EQ(status(id).next_retry, t0 + 15 + 30);
  EXPECT_EQ(silent.stats().connections, 2);
  EXPECT_TRUE(sample_times(silent).empty());
}

TEST_F(RecorderTest, ARefusedPasswordShutsTheGateUntilTheSwitchIsWritten) {
  auto& fake = add_fake("right");
  const auto id = save(fake, "wrong");
  start();
  ASSERT_TRUE(eventually([&] { return link(id) && status(id).failures >= 1; }));
  EXPECT_EQ(status(id).next_retry, links::retry_never);
  EXPECT_EQ(status(id).last_error, std::string(links::stop_text));

  clock_ = t0 + 100000;
  wait_ticks(3);
  EXPECT_EQ(fake.stats().handshakes, 1);

  // Writing the recording switch opens the gate: the next tick tries again.
  ASSERT_TRUE(call("profile_record", {{"id", id}, {"record", true}}));
  ASSERT_TRUE(fake.wait_until([](const test::FakeRconStats& s) { return s.handshakes == 2; }, 10s));
}

TEST_F(RecorderTest, OneRunPerServerAtATime) {
  auto& fake = add_fake();
  fake.on_command("serverinfo", test::FakeReply{.message = server_info_reply, .held = true});
  save(fake, "right");
  start();
  ASSERT_TRUE(eventually([&] { return count(fake, "serverinfo") == 1; }));

  // The run waits for its reply across many ticks and minutes: no second run starts.
  clock_ = t0 + 300;
  wait_ticks(3);
  EXPECT_EQ(count(fake, "serverinfo"), 1);

  fake.on_command("serverinfo", test::FakeReply{.message = server_info_reply});
  EXPECT_EQ(fake.release_held(), 1);
  // The run ends, its flag is cleared, and a later tick samples again (the clock is 300 s on).
  ASSERT_TRUE(eventually([&] { return sample_times(fake).size() == 2; }));
  EXPECT_EQ(sample_times(fake), (std::vector<std::int64_t>{t0, t0 + 300}));
}

TEST_F(RecorderTest, AnUnreadableServerinfoOnALiveLinkChangesNothing) {
  auto& fake = add_fake();
  const auto id = save(fake, "right");
  start();
  ASSERT_TRUE(eventually([&] { return count(fake, "playerlist") == 1; }));
  const auto before = status(id);

  fake.on_command("serverinfo", test::FakeReply{.message = "Command not found: serverinfo"});
  clock_ = t0 + 60;
  ASSERT_TRUE(eventually([&] { return count(fake, "serverinfo") == 2; }));
  wait_ticks();
  const auto after = status(id);
  EXPECT_EQ(after.failures, 0u);
  EXPECT_EQ(after.last_error, std::nullopt);
  EXPECT_EQ(after.server_info, before.server_info);  // the same cached record
  EXPECT_EQ(after.last_sample, t0);
  EXPECT_EQ(count(fake, "playerlist"), 1);
}

TEST_F(RecorderTest, FailedSavesAreLoggedAndLeaveTheLinkAlone) {
  auto& fake = add_fake();
  const auto id = save(fake, "right", "Broken store");
  {
    auto db = test::open_raw(db_path());
    db.exec(
        "CREATE TRIGGER no_samples BEFORE INSERT ON stats_samples BEGIN SELECT RAISE(ABORT, 'disk says no'); "
        "END;");
    db.exec(
        "CREATE TRIGGER no_players BEFORE INSERT ON players BEGIN SELECT RAISE(ABORT, 'players say no'); "
        "END;");
  }
  start();
  // The failed sample does not stop the player list.
  ASSERT_TRUE(
      eventually([&] { return log_text().find("Could not save player history") != std::string::npos; }));
  const auto log = log_text();
  EXPECT_NE(log.find("[brimvale_lib::recorder] Could not save stats sample for Broken store: disk says no"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("[brimvale_lib::recorder] Could not save player history for Broken store: players say no"),
      std::string::npos)
      << log;
  const auto s = status(id);
  EXPECT_EQ(s.last_sample, std::nullopt);
  EXPECT_EQ(s.server_info, nullptr);
}

// A player list longer than any server's is a failed player sample: a warn line, no sightings, and
// the figures of the run are stored all the same; an unreadable list passes without a line.
TEST_F(RecorderTest, APlayerListRefusedForItsLengthIsAFailedPlayerSample) {
  auto& fake = add_fake();
  fake.on_command("playerlist", test::FakeReply{.message = test::fake_player_list(10001)});
  const auto id = save(fake, "right", "Crowded");
  start();
  ASSERT_TRUE(eventually([&] { return log_text().find("Could not record the players") != std::string::npos; }));
  EXPECT_NE(log_text().find("[WARN][brimvale_lib::recorder] Could not record the players of Crowded: The server's "
                            "player list has more than 10,000 players, so it was not read."),
            std::string::npos)
      << log_text();
  EXPECT_EQ(sample_times(fake), std::vector<std::int64_t>{t0});
  EXPECT_EQ(status(id).last_sample, t0);
  EXPECT_EQ(known_players(fake), 0u);

  fake.on_command("playerlist", test::FakeReply{.message = "Command not found: playerlist"});
  clock_ = t0 + 60;
  ASSERT_TRUE(eventually([&] { return count(fake, "playerlist") == 2; }));
  ASSERT_TRUE(eventually([&] { return !link(id)->sampling.load(); }));
  EXPECT_EQ(sample_times(fake), (std::vector<std::int64_t>{t0, t0 + 60}));
  const auto log = log_text();
  std::size_t lines = 0;
  for (auto at = log.find("Could not record the players"); at != std::string::npos;
       at = log.find("Could not record the players", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

TEST_F(RecorderTest, AServerDeletedWhileItsRunWaitsIsNotRecorded) {
  auto& fake = add_fake();
  fake.on_command("serverinfo", test::FakeReply{.message = server_info_reply, .held = true});
  const auto id = save(fake, "right");
  start();
  ASSERT_TRUE(eventually([&] { return count(fake, "serverinfo") == 1; }));
  std::shared_ptr<links::Link> orphan = link(id);

  ASSERT_TRUE(call("profile_delete", {{"id", id}}));
  fake.release_held();
  ASSERT_TRUE(eventually([&] { return !orphan->sampling.load(); }));
  clock_ = t0 + 600;
  wait_ticks(3);
  EXPECT_EQ(link(id), nullptr);  // no tick brings the deleted server's link back
  EXPECT_TRUE(sample_times(fake).empty());
  EXPECT_EQ(known_players(fake), 0u);
  EXPECT_EQ(fake.stats().connections, 1);
}

TEST_F(RecorderTest, ARunConnectsTheServerAsSavedNow) {
  auto& old_address = add_fake("old");
  auto& new_address = add_fake("new");
  const auto id = save(old_address, "old");
  auto stale = profiles::get_profile(*app_->profiles, id).value();

  // Saved again with a new address and password between the tick and the run's connect.
  ASSERT_TRUE(call("profile_save", {{"id", id},
                                    {"name", "Fake"},
                                    {"host", "127.0.0.1"},
                                    {"port", new_address.port()},
                                    {"password", "new"}}));
  auto run_link = links::get_or_create_link(*app_->links, id);
  run_link->sampling = true;
  platform::default_runtime().block_on(
      sample_server(app_, stale, run_link, SamplingGuard(run_link), options()));
  EXPECT_FALSE(run_link->sampling.load());
  EXPECT_EQ(old_address.stats().connections, 0);
  ASSERT_EQ(new_address.handshakes().size(), 1u);
  EXPECT_EQ(new_address.handshakes()[0].password, "new");
  EXPECT_EQ(sample_times(new_address), std::vector<std::int64_t>{t0});

  // Deleted before the run: nothing is tried and the link keeps its state.
  links::close_link(*run_link);
  ASSERT_TRUE(call("profile_delete", {{"id", id}}));
  platform::default_runtime().block_on(
      sample_server(app_, stale, run_link, SamplingGuard(run_link), options()));
  EXPECT_EQ(old_address.stats().connections, 0);
  EXPECT_EQ(new_address.stats().connections, 1);
  EXPECT_EQ(links::status_snapshot(*run_link).failures, 0u);
}

TEST_F(RecorderTest, TheSamplingFlagIsClearedEvenWhenARunNeverStarts) {
  auto& fake = add_fake();
  const auto id = save(fake, "right");
  auto profile = profiles::get_profile(*app_->profiles, id).value();
  auto run_link = links::get_or_create_link(*app_->links, id);
  ASSERT_FALSE(run_link->sampling.exchange(true));
  {
    // Created and destroyed unstarted, as when a runtime goes away with the task still queued.
    auto run = sample_server(app_, profile, run_link, SamplingGuard(run_link), options());
    EXPECT_TRUE(run_link->sampling.load());
  }
  EXPECT_FALSE(run_link->sampling.load());
}

// The recorder's store work waits on the store lane only: with every thread of it taken, the
// window still connects by name, samples and lists its servers, and the recorder catches up
// once the lane is free.
TEST_F(RecorderTest, StoreWorkWaitsOnItsOwnLaneAndHoldsUpNoPageCommand) {
  auto& fake = add_fake();
  const json args = {{"name", "By name"}, {"host", "localhost"}, {"port", fake.port()}, {"password", "right"}};
  auto saved = call("profile_save", args);
  ASSERT_TRUE(saved) << saved.error();
  const auto id = saved->at("id").get<std::int64_t>();
  ids_.push_back(id);

  test::LaneHeld held(platform::store_lane());
  start();
  const json by_id = {{"id", id}};
  auto connected = held.answer_within([&] { return call("profile_connect", by_id); });
  ASSERT_TRUE(connected.has_value()) << "profile_connect waited for the store lane";
  ASSERT_TRUE(*connected) << connected->error();
  auto info = held.answer_within([&] { return call("server_info", json(), id); });
  ASSERT_TRUE(info.has_value()) << "server_info waited for the store lane";
  EXPECT_TRUE(*info) << info->error();
  auto listed = held.answer_within([&] { return call("profiles_list"); });
  ASSERT_TRUE(listed.has_value()) << "profiles_list waited for the store lane";
  ASSERT_TRUE(*listed) << listed->error();
  EXPECT_TRUE(listed->value().at(0).at("lastUsed").is_null()) << "the last-used time waits for the lane";
  EXPECT_EQ(ticks_.load(), 0) << "the recorder's reads went past the store lane";

  held.release();
  ASSERT_TRUE(eventually([&] { return ticks_.load() > 0; }));
  ASSERT_TRUE(eventually([&] { return call("profiles_list")->at(0).at("lastUsed").is_number_integer(); }));
  ASSERT_TRUE(eventually([&] { return status(id).last_sample == t0; })) << "the recorder's own sample";
}

// A player list larger than large_reply_bytes is read on the reply lane: the figures are stored
// while that lane is held, the sightings once it is free.
TEST_F(RecorderTest, ALargePlayerListIsReadOnTheReplyLane) {
  auto& fake = add_fake();
  const std::string padding(platform::large_reply_bytes, ' ');
  fake.on_command("playerlist", test::FakeReply{.message = test::fake_player_list(3) + padding});
  save(fake, "right");
  test::LaneHeld held(platform::reply_lane());
  start();
  ASSERT_TRUE(eventually([&] { return count(fake, "playerlist") == 1; }));
  EXPECT_EQ(sample_times(fake), std::vector<std::int64_t>{t0});
  wait_ticks();
  EXPECT_EQ(known_players(fake), 0u) << "read past the reply lane";
  held.release();
  ASSERT_TRUE(eventually([&] { return known_players(fake) == 3; }));
}

// A long sample, figures and list, is recorded, its memory given back once such replies stop
// coming, and the link keeps no copy of its long text.
TEST_F(RecorderTest, ALongSampleIsGivenBackAndItsTextsAreNotKeptWhole) {
  auto& fake = add_fake();
  const std::string name(2 * platform::release_after_bytes, 'n');
  fake.on_command("serverinfo", test::FakeReply{.message = R"({"Hostname":")" + name + R"(","Players":7})"});
  const std::string padding(platform::release_after_bytes, ' ');  // trailing blanks are valid JSON
  fake.on_command("playerlist", test::FakeReply{.message = test::fake_player_list(3) + padding});
  const auto id = save(fake, "right");
  auto& release = platform::reply_memory_release();
  const auto before = release.noted();
  start();
  ASSERT_TRUE(eventually([&] { return known_players(fake) == 3; }));
  EXPECT_EQ(sample_times(fake), std::vector<std::int64_t>{t0});
  EXPECT_EQ(release.noted(), before + 2) << "the figures and the list";
  const auto s = status(id);
  ASSERT_NE(s.server_info, nullptr);
  EXPECT_EQ(s.server_info->Players, 7);
  EXPECT_TRUE(s.server_info->Hostname == platform::page_text(name)) << s.server_info->Hostname.size();
}

}  // namespace
}  // namespace brimvale::recorder
