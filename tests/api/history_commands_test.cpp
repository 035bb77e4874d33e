// Routed commands of player-count history and the recorder's status, on the program's own file.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "extra/extra.hpp"
#include "links/link_fixture.hpp"
#include "links/links.hpp"
#include "platform/secret.hpp"
#include "platform/unicode.hpp"
#include "profiles/profiles.hpp"
#include "stats/stats.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_rcon.hpp"
#include "support/history_db.hpp"
#include "support/history_reference.hpp"
#include "support/schema.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;

// Adds to the app fixture the helpers these tests share: saving a server through the routed
// command, writing sample rows straight into the program's database, and building figures to cache
// on a link.
class HistoryCommands : public test::AppFixture {
 protected:
  // Saves through "profile_save", as the window does, and returns the id from its answer. The
  // "password" key is written only when one is given, so the default saves a server without a
  // password.
  std::int64_t save(std::string name, std::string host, std::uint16_t port,
                    std::optional<std::string> password = {}) {
    json args = {{"name", name}, {"host", host}, {"port", port}};
    if (password) args["password"] = *password;
    auto saved = call("profile_save", args);
    EXPECT_TRUE(saved) << saved.error();
    return saved->at("id").get<std::int64_t>();
  }

  // Skips the recorder entirely. The row goes in by column position, so these eight values must
  // match the table's columns in count and order, and the four values after the slots are the same
  // for every row.
  void insert(const std::string& key, std::int64_t ts, std::int64_t players, std::int64_t slots = 50) {
    auto db = test::open_raw(db_path());
    SQLite::Statement row(db, "INSERT INTO stats_samples VALUES (?1, ?2, ?3, ?4, 0, 60.0, 1000, 2000)");
    row.bind(1, key);
    row.bind(2, ts);
    row.bind(3, players);
    row.bind(4, slots);
    row.exec();
  }

  // Only the two counts are set and every other field keeps its default, so these figures differ
  // from a fresh value in players and slots alone.
  static stats::ServerInfo figures(std::int64_t players, std::int64_t slots) {
    stats::ServerInfo info;
    info.Players = players;
    info.MaxPlayers = slots;
    return info;
  }
};

// nlohmann::json keeps an object's keys sorted, so the names come out in alphabetical order. The
// expected key lists are written in that order.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST_F(HistoryCommands, ArgumentsRangeAndServerInThatOrder) {
  const auto id = save("Fake", "play.example.net", 28015);
  struct Case {
    const char* name;
    const char* cmd;
    json args;
    std::optional<std::int64_t> server;
    std::string want;
  };
  // Each case fails at a different check, which fixes their order. A missing range, or one that is
  // not a string, fails first. An unknown range name fails next; names are matched with their
  // case, so "24H" fails even with no server selected. Only then is the server resolved. One
  // server is saved, so id + 1 names none.
  const Case cases[] = {
      {"no range", "stats_history", json::object(), id, R"(Missing or invalid "range".)"},
      {"a number", "history_all", {{"range", 24}}, std::nullopt, R"(Missing or invalid "range".)"},
      {"capitals, before the server",
       "stats_history",
       {{"range", "24H"}},
       std::nullopt,
       "Unknown history range: 24H"},
      {"unknown for all", "history_all", {{"range", "1h"}}, std::nullopt, "Unknown history range: 1h"},
      {"no server", "stats_history", {{"range", "24h"}}, std::nullopt, "No server selected yet."},
      {"a deleted server",
       "stats_history",
       {{"range", "7d"}},
       id + 1,
       std::string(profiles::no_such_server_text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = call(c.cmd, c.args, c.server);
    // The dump shows the unexpected success, instead of reading an error that is not there.
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST_F(HistoryCommands, StatsHistoryFollowsTheServersAddress) {
  // The key is the trimmed, lower-cased host with the port, whatever the saved-server id.
  const auto id = save("Fake", " Play.Example.NET ", 28015);
  // Taken before the call, so the answer's "to" can only be this or later.
  const std::int64_t before = now_unix();
  // Two samples are at the server's key and one is at the next port, so only 5 and 9 count. The
  // peak is 9 at before - 60 and the average is (5 + 9) / 2 = 7. If the port were ignored, the 50
  // players at 28016 would show in both.
  insert("play.example.net:28015", before - 120, 5);
  insert("play.example.net:28015", before - 60, 9);
  insert("play.example.net:28016", before - 60, 50);
  auto got = call("stats_history", {{"range", "24h"}}, id);
  ASSERT_TRUE(got) << got.error();
  const std::int64_t to = got->at("to").get<std::int64_t>();
  EXPECT_GE(to, before);
  // 86400 seconds is the 24-hour window, measured back from "to".
  EXPECT_EQ(to - got->at("from").get<std::int64_t>(), 86400);
  EXPECT_EQ(got->at("peak"), (json{{"players", 9}, {"ts", before - 60}}));
  EXPECT_EQ(got->at("average"), 7.0);
  // The reference recomputes the history from the file with the same "to", so the whole answer,
  // points included, must match it exactly.
  const auto want = test::reference_history(db_path(), "play.example.net:28015",
                                            stats::parse_history_range("24h").value(), to);
  EXPECT_EQ(*got, stats::stats_history_json(want));
}

TEST_F(HistoryCommands, HistoryAllOnAGeneratedDatabase) {
  test::HistoryDbSpec spec;
  spec.servers = 9;  // every pattern, a switched-off server, names that sort by their lower case
  // No known players are generated; only the sample history matters here.
  spec.known_players = 0;
  spec.now = now_unix();
  const auto made =
      test::make_history_db(dir() / "data", spec, platform::SecretProtector::create(dir() / "keys"));

  // One link with figures cached from an earlier connection, now disconnected.
  const auto& cached = made.servers[1];
  // This link was never connected in this app. Its cached 40 players stay hidden, while its 123
  // slots replace that server's slots from the history.
  links::store_server_info(*links::get_or_create_link(*app_->links, cached.id), figures(40, 123),
                           std::nullopt);

  auto got = call("history_all", {{"range", "30d"}});
  ASSERT_TRUE(got) << got.error();
  const std::int64_t to = got->at("to").get<std::int64_t>();
  const auto range = stats::parse_history_range("30d").value();
  // The answer's window and bucket must be the ones the parsed "30d" range gives.
  EXPECT_EQ(to - got->at("from").get<std::int64_t>(), range.window);
  EXPECT_EQ(got->at("bucketSeconds"), range.bucket);
  const json& rows = got->at("servers");
  ASSERT_EQ(rows.size(), made.servers.size());

  std::vector<std::string> names;
  // Names are compared after the program's own Unicode lower-casing, so the rows must be sorted
  // without regard to case.
  for (const auto& row : rows) names.push_back(platform::to_lower_unicode(row.at("name").get<std::string>()));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const json& row : rows) {
    const auto id = row.at("id").get<std::int64_t>();
    const auto server =
        std::find_if(made.servers.begin(), made.servers.end(), [&](auto& s) { return s.id == id; });
    ASSERT_NE(server, made.servers.end());
    SCOPED_TRACE(server->name);
    // keys_of returns the keys sorted, so this list is written in that order; a field added or
    // missing fails here.
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"average", "color", "connected", "firstSample", "id", "name", "peak",
                                        "players", "points", "recorded", "recording", "slots"}));
    const auto history = test::reference_history(made.file, server->key, range, to);
    // Coverage is read over exactly the answer's window, from "to" minus the range's window up to
    // "to".
    const auto coverage = test::reference_coverage(made.file, server->key, to - range.window, to);
    json want = stats::stats_history_json(history);
    EXPECT_EQ(row.at("points"), want.at("points"));
    EXPECT_EQ(row.at("peak"), want.at("peak"));
    EXPECT_EQ(row.at("average"), want.at("average"));
    // A server with no coverage in the window answers null here, not a missing field.
    EXPECT_EQ(row.at("firstSample"), coverage.first_sample ? json(*coverage.first_sample) : json());
    EXPECT_EQ(row.at("recorded"), coverage.recorded ? json(*coverage.recorded) : json());
    EXPECT_EQ(row.at("recording"), server->recording);
    const auto profile = profiles::get_profile(*app_->profiles, id).value();
    EXPECT_EQ(row.at("color"), profile.color ? json(*profile.color) : json());
    // Nothing is connected in this test, so no row shows live players.
    EXPECT_EQ(row.at("connected"), false);
    EXPECT_EQ(row.at("players"), json());
    // Only the cached link takes its slots from its figures. Every other server takes them from
    // its newest point, or null when it has no points.
    if (id == cached.id) {
      EXPECT_EQ(row.at("slots"), 123);
    } else {
      EXPECT_EQ(row.at("slots"), history.points.empty() ? json() : json(history.points.back().slots));
    }
  }
}

TEST_F(HistoryCommands, RecorderStatusPerSavedServerInListOrder) {
  // With no servers saved the list is empty, yet the app's start time and host name are still
  // answered.
  auto empty = call("recorder_status", json::object());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->at("servers"), json::array());
  EXPECT_EQ(empty->at("startedAt"), app_->started_at);
  EXPECT_EQ(empty->at("hostName"), app_->host_name);
  // "now" is read at the call, so it can never be earlier than the app's start.
  EXPECT_GE(empty->at("now").get<std::int64_t>(), app_->started_at);

  // Only "Live" points at this fake; the other two hosts are never reached.
  auto fake = test::FakeRconServer::create({.password = "right"});
  // Saved with a password it never uses, so "hasPassword" is true although it never connects.
  const auto never = save("Never connected", "never.example.net", 28015, "pw");
  const auto dropped = save("Dropped", "dropped.example.net", 28015);
  const auto live = save("Live", "127.0.0.1", fake->port(), "right");
  // Turns recording off for "Dropped" only; the others keep it on.
  ASSERT_TRUE(call("profile_record", {{"id", dropped}, {"record", false}}));
  ASSERT_TRUE(call("profile_connect", {{"id", live}}));  // the most recent connect: listed first
  // Its last-used time, which orders the list, is written after the answer.
  ASSERT_TRUE(links::test_support::eventually(
      [&] { return profiles::get_profile(*app_->profiles, live).value().last_used.has_value(); }));

  // Dropped: figures cached, then a failed connect dropped them and left its text.
  auto dropped_link = links::get_or_create_link(*app_->links, dropped);
  links::store_server_info(*dropped_link, figures(3, 80), 1'700'000'000);
  // Live: figures cached, and an error text left from before (not shown while connected).
  auto live_link = links::find_link(*app_->links, live);
  // Live was connected, so its link already exists and is found here rather than made.
  links::store_server_info(*live_link, figures(12, 100), std::nullopt);
  {
    // status is guarded by status_mutex, so it is written under that lock.
    std::lock_guard lock(live_link->status_mutex);
    live_link->status.last_error = "old trouble";
  }

  // The unknown argument and the selected server change nothing: every saved server is listed.
  auto got = call("recorder_status", {{"ignored", true}}, dropped);
  ASSERT_TRUE(got) << got.error();
  // Live is connected, so it shows its players and hides its old error. Dropped keeps its cached
  // slots and last-sample time, but shows no players while it is disconnected. Never has no
  // figures at all.
  const json want = json::array({
      {{"connected", true},
       {"error", nullptr},
       {"hasPassword", true},
       {"id", live},
       {"lastSample", nullptr},
       {"maxPlayers", 100},
       {"players", 12},
       {"recording", true}},
      {{"connected", false},
       {"error", nullptr},
       {"hasPassword", false},
       {"id", dropped},
       {"lastSample", 1'700'000'000},
       {"maxPlayers", 80},
       {"players", nullptr},
       {"recording", false}},
      {{"connected", false},
       {"error", nullptr},
       {"hasPassword", true},
       {"id", never},
       {"lastSample", nullptr},
       {"maxPlayers", nullptr},
       {"players", nullptr},
       {"recording", true}},
  });
  EXPECT_EQ(got->at("servers"), want);

  // After a failed connect, its text shows as the error and the cached slots are gone.
  links::record_connect_failure(*dropped_link, "Could not connect: nobody home", 2);
  got = call("recorder_status");
  ASSERT_TRUE(got) << got.error();
  // Index 1 is still Dropped, so the failure did not change the order.
  EXPECT_EQ(got->at("servers")[1].at("error"), "Could not connect: nobody home");
  EXPECT_EQ(got->at("servers")[1].at("maxPlayers"), nullptr);

  // history_all shows the live figures only while connected, and the slots either way.
  auto all = call("history_all", {{"range", "24h"}});
  ASSERT_TRUE(all) << all.error();
  const json& rows = all->at("servers");  // Dropped, Live, Never connected
  ASSERT_EQ(rows.size(), 3u);
  // history_all orders the rows by name, unlike recorder_status, so Live is second here.
  EXPECT_EQ(rows[1].at("name"), "Live");
  EXPECT_EQ(rows[1].at("players"), 12);
  EXPECT_EQ(rows[1].at("slots"), 100);
  EXPECT_EQ(rows[1].at("connected"), true);
  // Closing the link hides the players, but the cached slots remain.
  links::close_link(*live_link);
  all = call("history_all", {{"range", "24h"}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->at("servers")[1].at("players"), nullptr);
  EXPECT_EQ(all->at("servers")[1].at("slots"), 100);
  // The test's shared link handles are dropped before the app is reset.
  live_link.reset();
  dropped_link.reset();
  app_.reset();
}

TEST_F(HistoryCommands, StoreFailuresEndTheCommandWithNoRows) {
  const auto id = save("Fake", "play.example.net", 28015);
  save("Other", "other.example.net", 28015);
  insert("play.example.net:28015", now_unix() - 60, 4);
  // Adds a second row at the same key, inside every range, whose players column holds text.
  // Reading it must fail the whole command, even though the first row is valid.
  test::open_raw(db_path()).exec(
      "INSERT INTO stats_samples VALUES ('play.example.net:28015', strftime('%s','now') - 30, 'many', 50, 0, "
      "0, 0, 0)");
  const std::string unreadable =
      "Could not read stats history: Invalid column type Text at index: 1, name: players";
  // Both commands end with the same error text and return no partial rows.
  for (const char* cmd : {"stats_history", "history_all"}) {
    SCOPED_TRACE(cmd);
    auto got = call(cmd, {{"range", "7d"}}, id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), unreadable);
  }

  // A switch that is not a number: both overviews fail with the library's own text.
  test::open_raw(db_path()).exec("UPDATE servers SET record = 'yes'");
  // The flags are loaded directly, so the exact error text both commands give can be expected from
  // it.
  const auto flags = extra::load_recording_flags(*app_->extra);
  ASSERT_FALSE(flags);
  for (const auto& [cmd, args] :
       {std::pair{"recorder_status", json()}, std::pair{"history_all", json{{"range", "24h"}}}}) {
    SCOPED_TRACE(cmd);
    auto got = call(cmd, args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), flags.error());
  }
}

}  // namespace
}  // namespace brimvale::api
