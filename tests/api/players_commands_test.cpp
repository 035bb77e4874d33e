// Routed commands of players, bans, items and live figures against the fake game server.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "links/links.hpp"
#include "platform/lane.hpp"
#include "platform/memory_release.hpp"
#include "platform/page_text.hpp"
#include "platform/runtime.hpp"
#include "platform/strict_json.hpp"
#include "players/players.hpp"
#include "rcon/message.hpp"
#include "stats/stats.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_rcon.hpp"
#include "support/fake_rcon_players.hpp"
#include "support/lane_held.hpp"
#include "support/sandbox.hpp"
#include "support/schema.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;
using test::fake_steam_id;

// A saved server "Fake" whose link is connected to the fake game server, which answers the
// player commands.
class PlayersCommands : public test::AppFixture {
 protected:
  // Every test starts connected. The fake accepts only the password "right" and answers the player
  // commands with the stock replies. The server is saved with blanks around its host, which the
  // key drops (see key()). A failed save or connect stops the test here.
  void SetUp() override {
    AppFixture::SetUp();
    server_ = test::FakeRconServer::create({.password = "right", .json_indent = -1});
    test::install_player_replies(*server_);
    auto saved = call("profile_save", {{"name", "Fake"}, {"host", " 127.0.0.1 "}, {"port", server_->port()},
                                       {"password", "right"}});
    ASSERT_TRUE(saved) << saved.error();
    id_ = saved->at("id").get<std::int64_t>();
    auto connected = call("profile_connect", {{"id", id_}});
    ASSERT_TRUE(connected) << connected.error();
  }

  // The app is reset first, while the fake still exists, then the fake, then the base fixture.
  void TearDown() override {
    app_.reset();
    server_.reset();
    AppFixture::TearDown();
  }

  // Runs a routed command with the fake's server selected, as the window does after choosing it.
  Result<json> on_fake(std::string cmd, json args = json()) { return call(std::move(cmd), std::move(args), id_); }

  // The key the history is filed under: the trimmed host and the fake's port.
  std::string key() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  // Runs SQL straight on the database file, around the app, to plant rows or break tables.
  void sql(const std::string& statement) const { test::open_raw(db_path()).exec(statement); }

  // Every command text the fake received after the connection's own framework checks.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) {
      // Keeps the order of arrival, so tests can compare exact sequences, or slice off the lines
      // one step sent by using the count taken before it.
      if (r.message != "oxide.version" && r.message != "c.version") out.push_back(r.message);
    }
    return out;
  }

  std::shared_ptr<links::Link> link() const { return links::find_link(*app_->links, id_); }

  std::unique_ptr<test::FakeRconServer> server_;
  std::int64_t id_ = 0;
};

TEST_F(PlayersCommands, RefreshAnswersTheListAndRecordsTheHistory) {
  // fake_player_list(5) builds five generated players; their fields follow from the index, as the
  // checks below trace.
  server_->on_command("playerlist", test::FakeReply{.message = test::fake_player_list(5)});
  auto online = on_fake("players_refresh");
  ASSERT_TRUE(online) << online.error();
  ASSERT_EQ(online->size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const json& p = online->at(i);
    EXPECT_EQ(p.at("steamId"), fake_steam_id(i));  // every digit, also where the reply wrote a number
    EXPECT_EQ(p.at("name"), test::fake_player_name(i));
    EXPECT_EQ(p.at("address"), "203.0.113." + std::to_string(i));
    EXPECT_EQ(p.at("connectedSeconds"), 60 * i + 30);
  }

  // The history of this server's key (trimmed host) now knows the five.
  auto known = on_fake("players_known");
  ASSERT_TRUE(known) << known.error();
  ASSERT_EQ(known->size(), 5u);
  for (const json& k : *known) {
    // Each player was seen once, by this one refresh, so the first and last sightings are the
    // same.
    EXPECT_EQ(k.at("firstSeen"), k.at("lastSeen"));
    // rfind from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(k.at("lastAddress").get<std::string>().rfind("203.0.113.", 0), 0u);
  }
  // Read straight from the store by key, so this passes only if the refresh saved under the
  // trimmed host.
  auto stored = players::load_known_players(*app_->players, key());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->size(), 5u);
  // Only the refresh reaches the game server; "players_known" reads the stored history.
  EXPECT_EQ(sent(), (std::vector<std::string>{"playerlist"}));
}

TEST_F(PlayersCommands, RefreshFailuresStoreNothing) {
  struct Case {
    const char* name;
    std::string reply;
    std::string trigger;  // SQL run first
    std::string want;
  };
  // There is one failure per step: a reply that is not JSON, JSON with a key given twice, a list
  // over the limit of 10,000, and a store that refuses the insert. Only the last case has a
  // trigger, so the earlier cases run without one.
  const Case cases[] = {
      {"an unreadable reply", "Command not found: playerlist", "",
       "Unexpected playerlist reply: syntax error while parsing value - invalid literal; last read: 'C' at line 1 "
       "column 1"},
      {"a key given twice", R"([{"SteamID": "1", "SteamID": "2"}])", "",
       "Unexpected playerlist reply: duplicate field `SteamID` at line 1 column 27"},
      {"more players than any server has", test::fake_player_list(10001), "",
       "The server's player list has more than 10,000 players, so it was not read."},
      {"a failing save",
       test::fake_player_list(2),
       "CREATE TRIGGER refuse BEFORE INSERT ON players BEGIN SELECT RAISE(ABORT, 'disk says no'); END;",
       "Could not save player history: disk says no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.trigger.empty()) sql(c.trigger);
    server_->on_command("playerlist", test::FakeReply{.message = c.reply});
    auto refreshed = on_fake("players_refresh");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), c.want);
    // After each failure the history is still empty, so nothing from a failed refresh was kept,
    // not even part of the list.
    EXPECT_EQ(*on_fake("players_known"), json::array());
  }

  links::close_link(*link());
  // With the link closed, the command fails with the connection's own text. With no server
  // selected, it fails with the no-server text instead.
  EXPECT_EQ(on_fake("players_refresh").error(), rcon::not_connected_text);
  EXPECT_EQ(call("players_refresh").error(), no_server_selected_text);
}

TEST_F(PlayersCommands, KnownPlayersOfNoServerAndOfABrokenStore) {
  server_->on_command("playerlist", test::FakeReply{.message = test::fake_player_list(1)});
  ASSERT_TRUE(on_fake("players_refresh"));
  links::close_link(*link());
  // No connection is needed to read the history.
  EXPECT_EQ(on_fake("players_known")->size(), 1u);

  // With no server selected, or with one that was never saved, the history is an empty list rather
  // than an error.
  EXPECT_EQ(*call("players_known"), json::array());
  EXPECT_EQ(*call("players_known", json(), id_ + 100), json::array());

  // A name stored as a blob fails the read, and the column's type appears in the text; the row is
  // not skipped.
  sql("INSERT INTO players (server, steam_id, name, first_seen, last_seen) VALUES ('" + key() +
      "', 'x', x'00', 1, 1)");
  auto unreadable = on_fake("players_known");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Could not read player history: Invalid column type Blob at index: 1, name: name");

  // When the selected server cannot even be looked up, that is a failure, not an empty history.
  sql("ALTER TABLE servers RENAME TO servers_gone");
  auto broken = on_fake("players_known");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Could not access saved servers: no such table: servers");
}

TEST_F(PlayersCommands, KnownPlayersSinceATime) {
  const std::int64_t now = now_unix();
  // "d", "c" and "e" are seen at the same second: they come by Steam ID, neither in the order they
  // went in nor the reverse of it.
  for (const auto& [id, seen] :
       {std::pair{"a", now - 100}, {"d", now - 10}, {"b", now - 50}, {"c", now - 10}, {"e", now - 10}}) {
    sql(fmt::format("INSERT INTO players (server, steam_id, name, first_seen, last_seen) VALUES ('{}', '{}', 'P{}', 1, {})",
                    key(), id, id, seen));
  }
  const auto ids = [](const json& players) {
    std::vector<std::string> out;
    for (const auto& p : players) out.push_back(p.at("steamId").get<std::string>());
    return out;
  };
  struct Case {
    const char* name;
    json since;
    bool full;
    std::vector<std::string> want;
  };
  // Rows come newest sighting first, with ties ordered by Steam ID, so the full list is c, d, e,
  // b, a. "since" is inclusive, so now - 50 keeps b. A time later than the clock answers the whole
  // list with "full" true. Null gives the plain array of the whole list.
  const Case cases[] = {
      {"from the second sighting on, that one included", now - 50, false, {"c", "d", "e", "b"}},
      {"nothing new", now - 5, false, {}},
      {"ahead of the clock: everything", now + 3600, true, {"c", "d", "e", "b", "a"}},
      {"null: the plain list", nullptr, true, {"c", "d", "e", "b", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto known = on_fake("players_known", {{"since", c.since}});
    ASSERT_TRUE(known) << known.error();
    if (c.since.is_null()) {
      ASSERT_TRUE(known->is_array());
      EXPECT_EQ(ids(*known), c.want);
      continue;
    }
    EXPECT_EQ(known->at("full"), c.full);
    // "total" counts every known player, whatever "since" keeps.
    EXPECT_EQ(known->at("total"), 5);
    EXPECT_EQ(ids(known->at("players")), c.want);
  }
  // The whole row of "c": the fields the planted row left out read as "" and 0.
  EXPECT_EQ(on_fake("players_known", {{"since", now - 10}})->at("players").at(0),
            (json{{"firstSeen", 1}, {"lastAddress", ""}, {"lastSeen", now - 10}, {"name", "Pc"}, {"steamId", "c"},
                  {"totalSeconds", 0}}));

  // With no server selected, the "since" form is still answered, empty and full.
  EXPECT_EQ(*call("players_known", {{"since", now}}), (json{{"full", true}, {"players", json::array()}, {"total", 0}}));
  // Only an integer or null is accepted; a numeric string, a fraction and a boolean are refused
  // alike.
  for (const json& bad : {json("1"), json(1.5), json(true)}) {
    auto refused = on_fake("players_known", {{"since", bad}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Missing or invalid \"since\".");
  }
}

// The known players travel as text written straight from the rows, as the online list does: a
// document of a long history (names of a kilobyte, tens of thousands of rows) cost its size again,
// and once more when it was written out.
TEST_F(PlayersCommands, KnownPlayersAnswerAsTextWrittenFromTheRows) {
  const std::int64_t now = now_unix();
  sql(fmt::format("INSERT INTO players (server, steam_id, name, first_seen, last_seen) VALUES ('{}', 'a', 'Ann', 1, {})",
                  key(), now - 10));
  const json row = {{"firstSeen", 1}, {"lastAddress", ""}, {"lastSeen", now - 10}, {"name", "Ann"}, {"steamId", "a"},
                    {"totalSeconds", 0}};
  struct Case {
    const char* name;
    json args;
    json want;
  };
  const Case cases[] = {
      {"the whole list", json(), json::array({row})},
      {"seen since", {{"since", now - 20}}, {{"full", false}, {"players", json::array({row})}, {"total", 1}}},
      {"since ahead of the clock", {{"since", now + 3600}}, {{"full", true}, {"players", json::array({row})}, {"total", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // api_dispatch is called directly, so the answer is seen before anything else reads it. It
    // must be raw JSON text that parses to the expected value.
    auto answer = platform::default_runtime().block_on(api_dispatch(app_, "players_known", c.args, id_, "test"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(is_raw_json(*answer));
    EXPECT_EQ(raw_json_value(*answer), c.want);
  }
}

TEST_F(PlayersCommands, BansFromJsonOrFromTheTextList) {
  // The stock replies list three bans. The one with no expiry answers null, and the last has an
  // empty name and reason.
  const json want = json::parse(fmt::format(
      R"([{{"expires":1900000000,"name":"Ann \"the Axe\"","reason":"aimbot <script>","steamId":"{}"}},)"
      R"({{"expires":null,"name":"Zoë 🦀","reason":"racism","steamId":"{}"}},)"
      R"({{"expires":null,"name":"","reason":"","steamId":"{}"}}])",
      fake_steam_id(0), fake_steam_id(2), fake_steam_id(3)));
  auto from_json = on_fake("bans_list");
  ASSERT_TRUE(from_json) << from_json.error();
  EXPECT_EQ(*from_json, want);
  // A JSON ban list is read from "bans" alone.
  EXPECT_EQ(sent(), (std::vector<std::string>{"bans"}));

  // Blanks before an empty array still read as JSON, so no fallback follows.
  server_->on_command("bans", test::FakeReply{.message = " \n[]"});
  EXPECT_EQ(*on_fake("bans_list"), json::array());
  EXPECT_EQ(sent().size(), 2u);  // still no "banlistex"

  // When "bans" is not a command, the command falls back to "banlistex" and reads the text list.
  server_->on_command("bans", test::FakeReply{.message = "Command not found: bans"});
  auto from_text = on_fake("bans_list");
  ASSERT_TRUE(from_text) << from_text.error();
  json text_want = want;
  text_want[0]["name"] = "Ann the Axe";  // the text form cannot hold double quotes
  EXPECT_EQ(*from_text, text_want);
  // The third "bans" failed, and one "banlistex" followed it.
  EXPECT_EQ(sent(), (std::vector<std::string>{"bans", "bans", "bans", "banlistex"}));

  // More bans than any server has, in either form, are refused.
  std::string many_json = "[", many_lines;
  // i runs from 0 to max_bans inclusive, so both forms hold one ban over the limit.
  for (std::size_t i = 0; i <= players::max_bans; ++i) {
    many_json += i ? ",{\"steamid\":1}" : "{\"steamid\":1}";
    many_lines += "765611990000000001\n";
  }
  const std::string too_many = "The server's ban list has more than 500,000 bans, so it was not read.";
  server_->on_command("bans", test::FakeReply{.message = many_json + "]"});
  EXPECT_EQ(on_fake("bans_list").error(), too_many);
  server_->on_command("bans", test::FakeReply{.message = "Command not found: bans"});
  server_->on_command("banlistex", test::FakeReply{.message = many_lines});
  // The text form is refused by the same count and with the same words.
  EXPECT_EQ(on_fake("bans_list").error(), too_many);

  links::close_link(*link());
  EXPECT_EQ(on_fake("bans_list").error(), rcon::not_connected_text);
}

TEST_F(PlayersCommands, AdministrativeCommandsSendExactLinesAndAudit) {
  const std::string id = fake_steam_id(0);
  struct Case {
    const char* name;
    std::string cmd;
    json args;
    std::vector<std::string> lines;
    std::string answer;
    std::string audit;
  };
  // The kick case traces the cleaning. The blanks in front are dropped and double quotes are
  // removed. The carriage return and the line feed each become a blank, hence the two blanks. The
  // tab is kept, and the trailing backslash stays before the closing quote. A ban also drops the
  // name's quotes and its trailing line feed, then kicks with "Banned: " and the reason. With an
  // empty reason, the kick text is just "Banned:".
  const Case cases[] = {
      {"kick with quotes, line breaks and a trailing backslash",
       "player_kick",
       {{"steamId", id}, {"reason", "  say \"hi\"\r\nthen\tgo\\"}},
       {"kick " + id + " \"say hi  then\tgo\\\""},
       test::fake_kick_reply,
       "tester kicked " + id + " on Fake"},
      {"ban, then the kick that goes with it",
       "player_ban",
       {{"steamId", id}, {"name", "Ann \"the Axe\"\n"}, {"reason", "aim\"bot\""}},
       {"banid " + id + " \"Ann the Axe\" \"aimbot\"", "kick " + id + " \"Banned: aimbot\""},
       test::fake_ban_reply,
       "tester banned " + id + " on Fake"},
      {"ban with an empty reason",
       "player_ban",
       {{"steamId", "1"}, {"name", "Bo"}, {"reason", ""}},
       {"banid 1 \"Bo\" \"\"", "kick 1 \"Banned:\""},
       test::fake_ban_reply,
       "tester banned 1 on Fake"},
      {"unban", "player_unban", {{"steamId", id}}, {"unban " + id}, test::fake_unban_reply,
       "tester unbanned " + id + " on Fake"},
      {"give one",
       "player_give",
       {{"steamId", id}, {"shortname", "rifle.ak"}, {"amount", 1}},
       {"inventory.giveto " + id + " \"rifle.ak\" 1"},
       test::fake_give_reply,
       "tester gave 1 x rifle.ak to " + id + " on Fake"},
      {"give the most",
       "player_give",
       {{"steamId", id}, {"shortname", "Wood Pile_2-x"}, {"amount", 100000}},
       {"inventory.giveto " + id + " \"Wood Pile_2-x\" 100000"},
       test::fake_give_reply,
       "tester gave 100000 x Wood Pile_2-x to " + id + " on Fake"},
  };
  // The count of lines sent before each case, so only that case's lines are compared.
  std::size_t before = sent().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answered = on_fake(c.cmd, c.args);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, c.answer);
    const auto all = sent();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.lines);
    before = all.size();
    // The audit line names the user, the action and the saved server's name, and it is matched as
    // a whole line.
    EXPECT_NE(log_text().find("[INFO][brimvale_lib::api] " + c.audit + "\n"), std::string::npos) << log_text();
  }
}

TEST_F(PlayersCommands, RefusedArgumentsSendAndLogNothing) {
  const std::string id = fake_steam_id(0);
  const std::string long_id(21, '1');
  struct Case {
    const char* name;
    std::string cmd;
    json args;
    std::string want;
  };
  // The cases fix the order of the checks. First comes the presence of steamId, then the presence
  // and type of the other arguments, then the Steam ID's form, then the short name, and last the
  // amount's range. So "x" with no reason fails on the reason, and "x" with a bad short name and a
  // zero amount fails on the ID. Steam IDs that are 21 digits long, signed or empty are refused.
  const Case cases[] = {
      {"kick: steamId read first", "player_kick", json::object(), "Missing or invalid \"steamId\"."},
      {"kick: then reason", "player_kick", {{"steamId", id}}, "Missing or invalid \"reason\"."},
      {"kick: arguments before the id check", "player_kick", {{"steamId", "x"}}, "Missing or invalid \"reason\"."},
      {"kick: 21 digits", "player_kick", {{"steamId", long_id}, {"reason", "r"}}, "Not a valid Steam ID: " + long_id},
      {"ban: name before reason", "player_ban", {{"steamId", id}, {"reason", "r"}}, "Missing or invalid \"name\"."},
      {"ban: a sign", "player_ban", {{"steamId", "+1"}, {"name", ""}, {"reason", ""}}, "Not a valid Steam ID: +1"},
      {"unban: empty id", "player_unban", {{"steamId", ""}}, "Not a valid Steam ID: "},
      {"give: amount read before checks", "player_give", {{"steamId", "x"}, {"shortname", "wood"}},
       "Missing or invalid \"amount\"."},
      {"give: the id check wins", "player_give", {{"steamId", "x"}, {"shortname", "a;b"}, {"amount", 0}},
       "Not a valid Steam ID: x"},
      {"give: a semicolon", "player_give", {{"steamId", id}, {"shortname", "wood;quit"}, {"amount", 1}},
       "Not a valid item short name: wood;quit"},
      {"give: empty short name", "player_give", {{"steamId", id}, {"shortname", ""}, {"amount", 1}},
       "Not a valid item short name: "},
      {"give: 65 bytes", "player_give", {{"steamId", id}, {"shortname", std::string(65, 'a')}, {"amount", 1}},
       "Not a valid item short name: " + std::string(65, 'a')},
      {"give: not ASCII", "player_give", {{"steamId", id}, {"shortname", "wöod"}, {"amount", 1}},
       "Not a valid item short name: wöod"},
      {"give: short name before amount", "player_give", {{"steamId", id}, {"shortname", "a\"b"}, {"amount", 0}},
       "Not a valid item short name: a\"b"},
      {"give: zero", "player_give", {{"steamId", id}, {"shortname", "wood"}, {"amount", 0}},
       "Amount must be between 1 and 100,000."},
      {"give: one too many", "player_give", {{"steamId", id}, {"shortname", "wood"}, {"amount", 100001}},
       "Amount must be between 1 and 100,000."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = on_fake(c.cmd, c.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.want);
  }
  // No refused case reached the server or wrote an audit line.
  EXPECT_EQ(sent(), std::vector<std::string>());
  EXPECT_EQ(log_text().find("[brimvale_lib::api] tester"), std::string::npos) << log_text();

  // The server is resolved only after the checks pass.
  EXPECT_EQ(call("player_unban", {{"steamId", id}}).error(), no_server_selected_text);
  // The same valid arguments fail on a server id that was never saved, with this text.
  EXPECT_EQ(call("player_unban", {{"steamId", id}}, id_ + 100).error(), "That saved server no longer exists.");
}

TEST_F(PlayersCommands, ARefusalOfTheServerFailsTheAction) {
  const std::string id = fake_steam_id(0);
  struct Case {
    const char* name;
    std::string cmd;
    json args;
    std::string prefix;  // the command the reply answers
    test::FakeReply reply;
    std::optional<std::string> answer;  // none: the command fails
    std::string error;
    std::vector<std::string> lines;  // sent for this case
  };
  // A reply typed "Error" fails the action with the reply's text, or with a fixed text when the
  // reply is empty. Any other type answers the text as a success, including "Warning" and a
  // lower-case "error". A refused ban sends no kick.
  const Case cases[] = {
      {"kick of a player the server does not know", "player_kick", {{"steamId", id}, {"reason", "AFK"}}, "kick ",
       {.message = "Player not found", .type = "Error"}, std::nullopt, "Player not found",
       {"kick " + id + " \"AFK\""}},
      {"kick answered with a warning", "player_kick", {{"steamId", id}, {"reason", "AFK"}}, "kick ",
       {.message = "Player not found", .type = "Warning"}, "Player not found", "", {"kick " + id + " \"AFK\""}},
      {"refused ban: no kick follows", "player_ban", {{"steamId", id}, {"name", "Bo"}, {"reason", "r"}}, "banid ",
       {.message = "Ban list is read-only", .type = "Error"}, std::nullopt, "Ban list is read-only",
       {"banid " + id + " \"Bo\" \"r\""}},
      {"ban answered as usual", "player_ban", {{"steamId", id}, {"name", "Bo"}, {"reason", "r"}}, "banid ",
       {.message = "Banned Bo", .type = "Generic"}, "Banned Bo", "",
       {"banid " + id + " \"Bo\" \"r\"", "kick " + id + " \"Banned: r\""}},
      {"refused unban", "player_unban", {{"steamId", id}}, "unban ", {.message = "Not banned", .type = "Error"},
       std::nullopt, "Not banned", {"unban " + id}},
      {"unban with an empty reply", "player_unban", {{"steamId", id}}, "unban ", {.message = "", .type = "Generic"},
       "", "", {"unban " + id}},
      {"refused give", "player_give", {{"steamId", id}, {"shortname", "rifle.ak"}, {"amount", 1}},
       "inventory.giveto ", {.message = "Couldn't find player", .type = "Error"}, std::nullopt,
       "Couldn't find player", {"inventory.giveto " + id + " \"rifle.ak\" 1"}},
      {"refusal without a text", "player_give", {{"steamId", id}, {"shortname", "wood"}, {"amount", 5}},
       "inventory.giveto ", {.message = "", .type = "Error"}, std::nullopt, "The server refused the command.",
       {"inventory.giveto " + id + " \"wood\" 5"}},
      {"a type only spelt like it", "player_give", {{"steamId", id}, {"shortname", "wood"}, {"amount", 5}},
       "inventory.giveto ", {.message = "Gave 5 Wood", .type = "error"}, "Gave 5 Wood", "",
       {"inventory.giveto " + id + " \"wood\" 5"}},
  };
  std::size_t before = sent().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The override answers any command that starts with this prefix.
    server_->on_prefix(c.prefix, c.reply);
    auto result = on_fake(c.cmd, c.args);
    if (c.answer) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.answer);
    } else {
      ASSERT_FALSE(result) << result->dump();
      EXPECT_EQ(result.error(), c.error);
    }
    const auto all = sent();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.lines);
    before = all.size();
    // The stock replies are put back, so one case's override cannot answer the next.
    test::install_player_replies(*server_);
  }
}

// The window shows an action's reply, or a refusal's words, as one line: a long one reaches it cut
// as the console's texts are, whether it answers the action or fails it.
TEST_F(PlayersCommands, LongRepliesToActionsReachTheWindowCut) {
  const std::string id = fake_steam_id(0);
  // 2 MiB, far past what the page shows.
  const std::string long_text(std::size_t{2} << 20, 'w');
  const std::string cut = platform::page_text(long_text);
  struct Case {
    const char* name;
    std::string cmd;
    json args;
    std::string prefix;
    std::string type;
    bool fails;
  };
  const Case cases[] = {
      {"kick answered", "player_kick", {{"steamId", id}, {"reason", "AFK"}}, "kick ", "Generic", false},
      {"ban refused", "player_ban", {{"steamId", id}, {"name", "Bo"}, {"reason", "r"}}, "banid ", "Error", true},
      {"unban answered", "player_unban", {{"steamId", id}}, "unban ", "Generic", false},
      {"give refused", "player_give", {{"steamId", id}, {"shortname", "wood"}, {"amount", 5}}, "inventory.giveto ",
       "Error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->on_prefix(c.prefix, test::FakeReply{.message = long_text, .type = c.type});
    // As the window gets it: a refusal is cut where the failure leaves for the page.
    json args = c.args;
    // api_invoke gives what the window receives: a JSON string on success, the error text on
    // failure.
    auto result = platform::default_runtime().block_on(api_invoke(app_, c.cmd, std::move(args), id_));
    ASSERT_EQ(static_cast<bool>(result), !c.fails);
    // Compared as booleans: a failure would otherwise print megabytes.
    const std::string text = c.fails ? result.error() : json::parse(*result).get<std::string>();
    EXPECT_TRUE(text == cut) << text.size() << " bytes, ending " << text.substr(text.size() - 60);
    test::install_player_replies(*server_);
  }
}

// A refusal reaches the window through the page's edge cut once, its count taken from the words
// as the server sent them, whatever passes the text on between the two.
TEST_F(PlayersCommands, ARefusalIsCutOnceWithTheCountOfWhatTheServerSaid) {
  const std::string id = fake_steam_id(0);
  constexpr std::size_t limit = platform::page_text_bytes;
  struct Case {
    const char* name;
    std::size_t size;  // bytes of the refusal, one byte each
    std::optional<std::size_t> more;  // none: shown whole
  };
  const Case cases[] = {
      {"at the limit", limit, std::nullopt},
      {"just over the limit", limit + 1, 1},
      {"far over the limit", std::size_t{16} << 20, (std::size_t{16} << 20) - limit},
  };
  // The audit line is written for the user this variable names.
  test::ScopedEnv username("USERNAME", "tester");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal(c.size, 'e');
    server_->on_prefix("kick ", test::FakeReply{.message = refusal, .type = "Error"});
    json args = {{"steamId", id}, {"reason", "AFK"}};
    auto kicked = platform::default_runtime().block_on(api_invoke(app_, "player_kick", std::move(args), id_));
    ASSERT_FALSE(kicked) << kicked->substr(0, 60);
    // The count is taken from the server's whole text. limit + 1 bytes leaves exactly 1 more, and
    // each 'e' is one byte, so bytes and characters agree. At exactly the limit, nothing is cut.
    const std::string want =
        c.more ? std::string(limit, 'e') + " \u2026 (" + std::to_string(*c.more) + " more characters not shown)"
               : refusal;
    // Compared as booleans and reported by its end: a failure would otherwise print megabytes.
    EXPECT_TRUE(kicked.error() == want)
        << kicked.error().size() << " bytes, ending " << kicked.error().substr(kicked.error().size() - 60);
  }
}

// The page names the player to ban as it shows the name: a long one cut, with the words that say
// so. The ban never sends those words: the name goes whole as this server's history has it, or, for
// a player the history does not know, the part the page showed; quoted as any name.
TEST_F(PlayersCommands, ABanNamesThePlayerWholeNeverWithTheWordsOfACut) {
  const std::string known = fake_steam_id(1);
  const std::string renamed = fake_steam_id(2);
  const std::string stranger = fake_steam_id(3);
  // One mebibyte in all, as the page shows it: "Annn… … (983040 more characters not shown)".
  const std::string whole = "Ann \"the Axe\" " + std::string((std::size_t{1} << 20) - 14, 'n');
  const std::string shown = platform::page_text(whole);
  // The count in the marker is the whole name less the part kept, which fixes the shape of the cut
  // the page shows.
  ASSERT_NE(shown.find("(983040 more characters not shown)"), std::string::npos);
  // The first page_text_bytes bytes of the name, which is what the page showed of it before the
  // marker.
  const std::string kept = whole.substr(0, platform::page_text_bytes);
  const std::vector<players::OnlinePlayer> seen = {{.steam_id = known, .name = whole},
                                                   {.steam_id = renamed, .name = "Bob"}};
  // This server's history now holds the whole name for "known" and "Bob" for "renamed"; "stranger"
  // is not in it.
  ASSERT_TRUE(players::save_player_history(*app_->players, key(), seen, now_unix()));
  const std::string short_words = "Ann \u2026 (3 more characters not shown)";
  struct Case {
    const char* name;
    std::string steam_id;
    std::string given;
    std::string sent;  // the name in the ban command, quoted
  };
  // Each sent name loses its double quotes, as any name does. A known player is sent with the
  // history's whole name, and a renamed one with the name the history now holds. A stranger is
  // sent with the kept part. A short name that merely ends with the marker's words is not a cut,
  // so it goes as given.
  const Case cases[] = {
      {"a cut name of a player the history knows", known, shown, "\"Ann the Axe " + whole.substr(14) + "\""},
      {"a cut name of a player renamed since: the name the history holds", renamed, shown, "\"Bob\""},
      {"a cut name of a player the history does not know", stranger, shown,
       "\"Ann the Axe " + kept.substr(14) + "\""},
      {"a short name that ends with the same words", known, short_words, "\"" + short_words + "\""},
  };
  std::size_t before = sent().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto banned = on_fake("player_ban", {{"steamId", c.steam_id}, {"name", c.given}, {"reason", "r"}});
    ASSERT_TRUE(banned) << banned.error();
    EXPECT_EQ(*banned, test::fake_ban_reply);
    const auto all = sent();
    // Each ban sends two lines: the ban and its kick.
    ASSERT_EQ(all.size(), before + 2);
    const std::string want = "banid " + c.steam_id + " " + c.sent + " \"r\"";
    // Compared as booleans and reported by their ends: a failure would otherwise print a mebibyte.
    const std::string& ban = all[before];
    EXPECT_TRUE(ban == want) << ban.size() << " bytes (want " << want.size() << "), ending "
                             << ban.substr(ban.size() > 60 ? ban.size() - 60 : 0);
    EXPECT_EQ(all[before + 1], "kick " + c.steam_id + " \"Banned: r\"");
    before = all.size();
    EXPECT_NE(log_text().find("[INFO][brimvale_lib::api] tester banned " + c.steam_id + " on Fake\n"),
              std::string::npos);
  }
}

TEST_F(PlayersCommands, ABanStandsWhateverTheKickDoes) {
  // The kick that follows the ban loses the connection: the ban's reply is still the answer.
  server_->set_hook([this](const test::FakeRequest& r) -> std::optional<std::vector<test::FakeReply>> {
    // Only the kick is hooked. The fake drops the connection and sends no reply, after the ban has
    // already been answered.
    if (!r.message.starts_with("kick ")) return std::nullopt;
    server_->drop();
    return std::vector<test::FakeReply>{};
  });
  auto banned = on_fake("player_ban", {{"steamId", "1"}, {"name", "a"}, {"reason", "b"}});
  ASSERT_TRUE(banned) << banned.error();
  EXPECT_EQ(*banned, test::fake_ban_reply);

  // A ban that fails ends the command with its text, before any kick.
  auto offline = on_fake("player_ban", {{"steamId", "1"}, {"name", "a"}, {"reason", "b"}});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), rcon::not_connected_text);
  // The second ban never reached the fake, and no kick followed it.
  EXPECT_EQ(sent(), (std::vector<std::string>{"banid 1 \"a\" \"b\"", "kick 1 \"Banned: b\""}));
  // The audit line is written before the command is sent, so it stays for the failed ban too.
  const std::string log = log_text();
  const auto first = log.find("tester banned 1 on Fake");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("tester banned 1 on Fake", first + 1), std::string::npos);
}

TEST_F(PlayersCommands, ServerInfoStoresASampleAMinuteAndKeepsTheFiguresOnTheLink) {
  // The reply carries an unknown "Extra" field, which reading it must ignore.
  const auto reply = [](int players) {
    return fmt::format(R"({{"Hostname":"Fake","MaxPlayers":100,"Players":{},"Framerate":60,"Extra":[1]}})",
                       players);
  };
  const auto samples = [&] {
    return test::open_raw(db_path()).execAndGet("SELECT COUNT(*) FROM stats_samples").getInt();
  };
  server_->on_command("serverinfo", test::FakeReply{.message = reply(3)});
  auto first = on_fake("server_info");
  ASSERT_TRUE(first) << first.error();
  stats::ServerInfo want{.Hostname = "Fake", .MaxPlayers = 100, .Players = 3, .Framerate = 60.0};
  EXPECT_EQ(*first, stats::server_info_json(want));
  // One row for the first figures.
  EXPECT_EQ(samples(), 1);
  auto status = links::status_snapshot(*link());
  ASSERT_TRUE(status.server_info);
  EXPECT_EQ(*status.server_info, want);
  ASSERT_TRUE(status.last_sample);
  const std::int64_t first_sample = *status.last_sample;
  // The row is filed under the trimmed key, at the same second the link notes as its last sample.
  EXPECT_EQ(test::open_raw(db_path()).execAndGet("SELECT server || ' ' || ts FROM stats_samples").getString(),
            key() + " " + std::to_string(first_sample));

  // Within the minute: fresh figures on the link, no second row, the sample time unchanged.
  server_->on_command("serverinfo", test::FakeReply{.message = reply(4)});
  ASSERT_EQ(on_fake("server_info")->at("players"), 4);
  EXPECT_EQ(samples(), 1);
  status = links::status_snapshot(*link());
  EXPECT_EQ(status.server_info->Players, 4);
  EXPECT_EQ(status.last_sample, first_sample);

  // A store that fails: the figures are still answered, a warning is logged, the cache stays.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON stats_samples BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"
      "DELETE FROM stats_samples;");
  server_->on_command("serverinfo", test::FakeReply{.message = reply(5)});
  ASSERT_EQ(on_fake("server_info")->at("players"), 5);
  // The answer gave 5 players, but the link still shows 4.
  EXPECT_EQ(links::status_snapshot(*link()).server_info->Players, 4);
  EXPECT_NE(log_text().find("[WARN][brimvale_lib::api] Could not save stats sample: disk says no\n"),
            std::string::npos)
      << log_text();

  // An unreadable reply stores nothing and keeps the cache.
  server_->on_command("serverinfo", test::FakeReply{.message = "{\"Players\": 3.0}"});
  auto unreadable = on_fake("server_info");
  ASSERT_FALSE(unreadable);
  // A fraction where an integer count is expected fails the reply, and the text gives its
  // position.
  EXPECT_EQ(unreadable.error(),
            "Unexpected serverinfo reply: invalid type: floating point `3.0`, expected i64 at line 1 column 15");
  EXPECT_EQ(links::status_snapshot(*link()).server_info->Players, 4);

  links::close_link(*link());
  // After closing, the figures can no longer be asked for.
  EXPECT_EQ(on_fake("server_info").error(), rcon::not_connected_text);
}

// The figures poll runs on every page: a long "serverinfo" reply, read or refused, has its memory
// given back once such replies stop coming, and the link keeps no copy of its long text.
TEST_F(PlayersCommands, ServerInfoGivesALongReplysMemoryBack) {
  // Twice the size above which a reply's memory is given back.
  const std::string name(2 * platform::release_after_bytes, 'n');
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    bool noted;  // given back
  };
  const Case cases[] = {
      {"short", R"({"Hostname":"Fake","Players":3})", true, false},
      {"a long hostname", R"({"Hostname":")" + name + R"(","Players":3})", true, true},
      {"a long reply that does not read", R"({"Hostname":")" + name + R"(","Players":3.0})", false, true},
  };
  auto& release = platform::reply_memory_release();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->on_command("serverinfo", test::FakeReply{.message = c.reply});
    const auto before = release.noted();
    auto answer = on_fake("server_info");
    ASSERT_EQ(static_cast<bool>(answer), c.ok);
    // noted() grows only when memory is handed back, so a short reply must leave it where it was.
    EXPECT_EQ(release.noted() > before, c.noted);
    if (!c.ok) continue;
    const auto status = links::status_snapshot(*link());
    // The link keeps a hostname no longer than page_text_max_bytes, and the answer carries that
    // same kept text, not the whole one.
    EXPECT_LE(status.server_info->Hostname.size(), platform::page_text_max_bytes);
    EXPECT_EQ(answer->at("hostname"), status.server_info->Hostname);
  }
}

// A reply larger than large_reply_bytes is read on the reply lane: while that lane is held the
// command waits and a console command on the same link still answers; once it is free, the
// command answers as it does for the same reply without the padding.
TEST_F(PlayersCommands, LargeRepliesAreReadOnTheReplyLane) {
  const std::string padding(platform::large_reply_bytes, ' ');  // trailing blanks are valid JSON
  struct Case {
    const char* name;
    const char* sent;  // what the command sends
    const char* cmd;
    std::string reply;
  };
  const Case cases[] = {
      {"player list", "playerlist", "players_refresh", test::fake_player_list(3)},
      {"ban list", "bans", "bans_list", test::fake_bans_json()},
      {"figures", "serverinfo", "server_info", R"({"Hostname":"Fake","MaxPlayers":100,"Players":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->on_command(c.sent, test::FakeReply{.message = c.reply});
    // The answer to the unpadded reply, which the padded reply must match.
    auto want = on_fake(c.cmd);
    ASSERT_TRUE(want) << want.error();

    server_->on_command(c.sent, test::FakeReply{.message = c.reply + padding});
    // Holds the reply lane from here until release() below.
    test::LaneHeld held(platform::reply_lane());
    auto large = std::async(std::launch::async, [&] { return on_fake(c.cmd); });
    // A console command on the same link must still answer while the lane is held.
    auto console = held.answer_within([&] { return on_fake("rcon_command", {{"command", "status"}}); });
    ASSERT_TRUE(console.has_value());
    EXPECT_TRUE(*console) << console->error();
    // Still waiting a second later, so the large reply is read on the held lane.
    EXPECT_EQ(large.wait_for(std::chrono::seconds(1)), std::future_status::timeout) << "read past the reply lane";
    held.release();
    auto got = large.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *want);
  }
}

TEST_F(PlayersCommands, WorldInfoReadsBothVariables) {
  // The stock replies give a seed of -1337 and a world size of 4500.
  EXPECT_EQ(*on_fake("world_info"), (json{{"seed", -1337}, {"worldSize", 4500}}));
  server_->on_command("server.worldsize", test::FakeReply{.message = "server.worldsize: \"\""});
  server_->on_command("server.seed", test::FakeReply{.message = "Command not found: server.seed"});
  // A variable with an empty value, or one the server does not know, answers null rather than
  // failing the command.
  EXPECT_EQ(*on_fake("world_info"), (json{{"seed", nullptr}, {"worldSize", nullptr}}));
  // Both variables are asked for every time, world size first.
  EXPECT_EQ(sent(), (std::vector<std::string>{"server.worldsize", "server.seed", "server.worldsize", "server.seed"}));

  links::close_link(*link());
  // Closing the link fails the command with the connection's text.
  EXPECT_EQ(on_fake("world_info").error(), rcon::not_connected_text);
}

}  // namespace
}  // namespace brimvale::api
