// Tests of the player history store: table, two-column migration, sightings and reading them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"
#include "players/players.hpp"
#include "support/lock_meetings.hpp"
#include "support/long_texts.hpp"
#include "support/sandbox.hpp"
#include "support/schema.hpp"
#include "support/store_work_stop.hpp"

namespace brimvale::players {
namespace {

namespace fs = std::filesystem;
using test::ColumnInfo;

// A base time for the sightings; key is the server that the fixture's save and row helpers use by
// default.
constexpr std::int64_t t0 = 1'000'000'000;
constexpr const char* key = "play.example:28015";

// The players table as releases before the time tracking made it.
constexpr const char* old_table =
    "CREATE TABLE players (server TEXT NOT NULL, steam_id TEXT NOT NULL, name TEXT NOT NULL, "
    "first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL, last_address TEXT NOT NULL DEFAULT '', "
    "PRIMARY KEY (server, steam_id));";
// Two rows of server 'a:1', one with an empty address, used to check that migration keeps the rows
// and gives them a total of 0 and a NULL session.
constexpr const char* old_rows =
    "INSERT INTO players VALUES ('a:1', '76561198000000001', 'Ann', 10, 20, '198.51.100.4'), "
    "('a:1', '76561198000000002', 'Bo', 11, 21, '');";

// The table as the migration must leave it, compared as a vector, so the order of the columns
// matters; total_seconds defaults to 0, while session_seconds may be NULL.
const std::vector<ColumnInfo> final_columns = {
    {"server", "TEXT", true, std::nullopt, 1},
    {"steam_id", "TEXT", true, std::nullopt, 2},
    {"name", "TEXT", true},
    {"first_seen", "INTEGER", true},
    {"last_seen", "INTEGER", true},
    {"last_address", "TEXT", true, "''"},
    {"total_seconds", "INTEGER", true, "0"},
    {"session_seconds", "INTEGER", false},
};

// A sighting with ping 30 and health 100.0; seconds is the server's connected counter, the value
// the sessions and totals are built from.
OnlinePlayer online(std::string steam_id, std::int64_t seconds, std::string address = "198.51.100.4",
                    std::string name = "Ann") {
  return {std::move(steam_id), std::move(name), 30, std::move(address), seconds, 100.0};
}

// One row with the session column, which KnownPlayer leaves out.
struct Row {
  // A raw players row, read by a separate connection so tests can see session_seconds.
  std::string name;
  std::int64_t first_seen, last_seen;
  std::string last_address;
  std::int64_t total_seconds;
  // NULL, read here as nullopt, means the player has no open session.
  std::optional<std::int64_t> session_seconds;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.name << " " << r.first_seen << ".." << r.last_seen << " '" << r.last_address << "' total "
               << r.total_seconds << " session "
               << (r.session_seconds ? std::to_string(*r.session_seconds) : "NULL");
  }
};

class PlayersStoreTest : public test::Sandbox {
 protected:
  fs::path db_path() const { return dir() / "fenmark.db"; }
  // Runs SQL on a connection of its own, to build an old schema before the store opens or to alter
  // the file behind the store's back.
  void prepare(const std::string& sql) { test::open_raw(db_path()).exec(sql); }

  // Opened once on first use and then kept, so a test can prepare the file before the open
  // migrates it.
  PlayersStore& store() {
    if (!store_) {
      auto opened = open_players_store(db_path());
      EXPECT_TRUE(opened) << opened.error();
      if (opened) store_ = std::move(*opened);
    }
    return *store_;
  }

  // A separate connection, so it sees only what the store has committed.
  std::optional<Row> row(const std::string& steam_id, const std::string& server = key) {
    auto db = test::open_raw(db_path());
    SQLite::Statement q(db,
                        "SELECT name, first_seen, last_seen, last_address, total_seconds, session_seconds "
                        "FROM players WHERE server = ?1 AND steam_id = ?2");
    q.bind(1, server);
    q.bind(2, steam_id);
    // nullopt when that server has no row for the id.
    if (!q.executeStep()) return std::nullopt;
    Row r{q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
          q.getColumn(3).getString(), q.getColumn(4).getInt64(), std::nullopt};
    // The session column is read on its own so that NULL maps to nullopt rather than to 0.
    if (!q.isColumnNull(5)) r.session_seconds = q.getColumn(5).getInt64();
    return r;
  }

  // Saves under the fixture's server key; ASSERT_TRUE ends the test when a save fails.
  void save(const std::vector<OnlinePlayer>& players, std::int64_t now) {
    auto saved = save_player_history(store(), key, players, now);
    ASSERT_TRUE(saved) << saved.error();
  }

 private:
  std::unique_ptr<PlayersStore> store_;
};

TEST_F(PlayersStoreTest, NewFileGetsTheWholeTable) {
  // The first open creates the table; the second open must leave it unchanged.
  store();
  EXPECT_EQ(test::table_columns(db_path(), "players"), final_columns);
  auto again = open_players_store(db_path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(test::table_columns(db_path(), "players"), final_columns);
}

// Each starting schema has a different subset of the two new columns, and every one must end as
// final_columns with its rows kept.
TEST_F(PlayersStoreTest, OldFilesGainBothColumnsAndKeepTheirRows) {
  struct Case {
    const char* name;
    std::string schema;
  };
  const Case cases[] = {
      {"neither column", std::string(old_table) + old_rows},
      {"only total_seconds (an interrupted earlier start)",
       std::string(old_table) + old_rows +
           "ALTER TABLE players ADD COLUMN total_seconds INTEGER NOT NULL DEFAULT 0;"},
      {"only session_seconds",
       std::string(old_table) + old_rows + "ALTER TABLE players ADD COLUMN session_seconds INTEGER;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file lets each case start from its own schema.
    fs::remove(db_path());
    prepare(c.schema);
    auto opened = open_players_store(db_path());
    ASSERT_TRUE(opened) << opened.error();
    auto columns = test::table_columns(db_path(), "players");
    // The two added columns may come in either order, depending on which one existed already;
    // sorting from index 6 by descending name puts total_seconds ('t') before session_seconds
    // ('s'), as in final_columns.
    std::sort(columns.begin() + 6, columns.end(), [](auto& a, auto& b) { return a.name > b.name; });
    EXPECT_EQ(columns, final_columns);
    // The index of open sessions needs session_seconds, so it comes after the migration.
    EXPECT_EQ(test::open_raw(db_path())
                  .execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = "
                              "'players_open_sessions'")
                  .getInt(),
              1);
    // Migrated rows keep their values, with a total of 0 and no open session.
    EXPECT_EQ(row("76561198000000001", "a:1"), (Row{"Ann", 10, 20, "198.51.100.4", 0, std::nullopt}));
    EXPECT_EQ(row("76561198000000002", "a:1"), (Row{"Bo", 11, 21, "", 0, std::nullopt}));
  }
}

TEST_F(PlayersStoreTest, BothColumnsComeInOneTransaction) {
  // SQLite column names ignore case, the probes do not: the second addition fails after the first
  // has run, and must take the first with it.
  prepare(std::string(old_table) + old_rows + "ALTER TABLE players ADD COLUMN Session_Seconds INTEGER;");
  auto opened = open_players_store(db_path());
  ASSERT_FALSE(opened);
  // The error is the library's own text for the failed addition.
  EXPECT_EQ(opened.error(), "duplicate column name: session_seconds");
  // No total_seconds column survives, so the first addition was rolled back with the second.
  for (const auto& column : test::table_columns(db_path(), "players"))
    EXPECT_NE(column.name, "total_seconds");
}

TEST_F(PlayersStoreTest, AFileThatIsNoDatabaseFailsWithTheLibrarysText) {
  // 4096 bytes of 'x' are not a database header, so the open must fail with the library's text.
  std::ofstream(db_path()) << std::string(4096, 'x');
  auto opened = open_players_store(db_path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "file is not a database");
}

// Worked values: Ann's counter drops from 60 to 30, so the total becomes 60 + 30 = 90. Bo's
// counter of -5 starts him at 0. Listing Bo twice with 560 adds 560 - 500 = 60 once. After his
// session is closed, a counter of 700 adds all of it: 560 + 700 = 1260. An empty address never
// replaces the stored one.
TEST_F(PlayersStoreTest, SessionsAndTotals) {
  // Each step is one save at `at` of the listed players; then the rows are as stated.
  struct Step {
    const char* name;
    std::int64_t at;
    std::vector<OnlinePlayer> players;
    std::vector<std::pair<std::string, Row>> want;
  };
  const std::string ann = "76561198000000001", bo = "76561198000000002";
  const Step steps[] = {
      {"first sighting at counter 0", t0, {online(ann, 0)}, {{ann, {"Ann", t0, t0, "198.51.100.4", 0, 0}}}},
      {"same session grows by 60",
       t0 + 60,
       {online(ann, 60)},
       {{ann, {"Ann", t0, t0 + 60, "198.51.100.4", 60, 60}}}},
      {"equal counter adds nothing, empty address kept",
       t0 + 61,
       {online(ann, 60, "")},
       {{ann, {"Ann", t0, t0 + 61, "198.51.100.4", 60, 60}}}},
      {"counter went back: all of it counts; new name and address",
       t0 + 120,
       {online(ann, 30, "203.0.113.9", "Annie"), online(bo, -5, "")},
       {{ann, {"Annie", t0, t0 + 120, "203.0.113.9", 90, 30}}, {bo, {"Ann", t0 + 120, t0 + 120, "", 0, 0}}}},
      {"same second: a player listed only before keeps the session",
       t0 + 120,
       {online(ann, 31, "203.0.113.9", "Annie")},
       {{ann, {"Annie", t0, t0 + 120, "203.0.113.9", 91, 31}}, {bo, {"Ann", t0 + 120, t0 + 120, "", 0, 0}}}},
      {"a later save without Bo closes his session",
       t0 + 121,
       {online(ann, 32, "203.0.113.9", "Annie")},
       {{ann, {"Annie", t0, t0 + 121, "203.0.113.9", 92, 32}},
        {bo, {"Ann", t0 + 120, t0 + 120, "", 0, std::nullopt}}}},
      {"back after a closed session: the whole counter counts",
       t0 + 500,
       {online(bo, 500, "192.0.2.7", "Bo")},
       {{ann, {"Annie", t0, t0 + 121, "203.0.113.9", 92, std::nullopt}},
        {bo, {"Bo", t0 + 120, t0 + 500, "192.0.2.7", 500, 500}}}},
      {"the same id twice in one list",
       t0 + 560,
       {online(bo, 560, "192.0.2.7", "Bo"), online(bo, 560, "192.0.2.7", "Bo")},
       {{bo, {"Bo", t0 + 120, t0 + 560, "192.0.2.7", 560, 560}}}},
      {"an empty list closes every open session",
       t0 + 600,
       {},
       {{bo, {"Bo", t0 + 120, t0 + 560, "192.0.2.7", 560, std::nullopt}}}},
      // Two readings of one server (the recorder's and the window's) may be saved out of order.
      {"a sighting older than the row's last changes nothing",
       t0 + 550,
       {online(bo, 550, "198.51.100.8", "Bob")},
       {{bo, {"Bo", t0 + 120, t0 + 560, "192.0.2.7", 560, std::nullopt}}}},
      {"back once more", t0 + 700, {online(bo, 700, "192.0.2.7", "Bo")}, {{bo, {"Bo", t0 + 120, t0 + 700, "192.0.2.7", 1260, 700}}}},
      {"an earlier reading of the same second changes nothing",
       t0 + 700,
       {online(bo, 650, "192.0.2.7", "Bo")},
       {{bo, {"Bo", t0 + 120, t0 + 700, "192.0.2.7", 1260, 700}}}},
  };
  // The steps share one file and run in order, so each step starts from the rows left by the one
  // before.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    save(s.players, s.at);
    for (const auto& [id, want] : s.want) EXPECT_EQ(row(id), want) << id;
  }
  // Other servers' rows are never touched.
  EXPECT_EQ(row(ann, "other:1"), std::nullopt);
}

// Worked values: the total is set to 807 below the top. Growth from 10 to 2000 (1990) would
// overflow, so the total stops at the maximum; more growth, and a new session of 1, leave it
// there.
TEST_F(PlayersStoreTest, TheTotalStopsAtTheLargestIntegerAndStaysReadable) {
  const std::string ann = "76561198000000001";
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  save({online(ann, 10)}, t0);
  // Near the top, the growth of the next sighting no longer fits; an overflowing sum would turn
  // the column into a REAL that load_known_players refuses.
  prepare("UPDATE players SET total_seconds = 9223372036854775000");
  struct Step {
    const char* name;
    std::int64_t counter;
  };
  const Step steps[] = {{"growth beyond the top", 2000}, {"more growth at the top", 5000}, {"a new session", 1}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    save({online(ann, s.counter)}, t0 + 60);
    auto db = test::open_raw(db_path());
    // A sum past the top would change the stored type; the column must still hold an integer.
    EXPECT_EQ(db.execAndGet("SELECT typeof(total_seconds) FROM players").getString(), "integer");
    EXPECT_EQ(row(ann)->total_seconds, max);
    auto known = load_known_players(store(), key);
    ASSERT_TRUE(known) << known.error();
    EXPECT_EQ(known->at(0).total_seconds, max);
  }
}

TEST_F(PlayersStoreTest, OtherServersSessionsStayOpen) {
  store();
  // A session open on another server must survive an empty save under key.
  ASSERT_TRUE(save_player_history(store(), "other:1", {online("76561198000000009", 5)}, t0));
  save({}, t0 + 10);
  EXPECT_EQ(row("76561198000000009", "other:1")->session_seconds, 5);
}

TEST_F(PlayersStoreTest, AFailedSaveWritesNothing) {
  store();
  save({online("76561198000000001", 10)}, t0);
  // The trigger aborts only the third insert, after the first two sightings have been written in
  // the same save.
  prepare(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON players WHEN NEW.steam_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'no bad players'); END;");
  auto saved = save_player_history(
      store(), key, {online("76561198000000001", 70), online("76561198000000003", 1), online("bad", 1)},
      t0 + 60);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "no bad players");
  // Nothing of the failed save remains: Ann keeps her earlier row and the second player has none.
  EXPECT_EQ(row("76561198000000001"), (Row{"Ann", t0, t0, "198.51.100.4", 10, 10}));
  EXPECT_EQ(row("76561198000000003"), std::nullopt);
  // The connection is out of the failed transaction: the next save works.
  save({online("76561198000000001", 70)}, t0 + 60);
  EXPECT_EQ(row("76561198000000001")->total_seconds, 70);
}

// The recorder's save of a full server, in flight when the program ends, still commits.
TEST_F(PlayersStoreTest, ASaveMadeAsTheProgramEndsCommitsWhole) {
  store();
  test::StoreWorkStop stop;
  // The stop is signalled before the save starts; the save of 200 players must still commit every
  // row.
  stop.stop();
  std::vector<OnlinePlayer> players;
  // Adding i to one number gives 200 distinct ids.
  for (int i = 0; i < 200; ++i) players.push_back(online(std::to_string(76561198000000000 + i), 60));
  save(players, t0);
  EXPECT_EQ(test::open_raw(db_path()).execAndGet("SELECT COUNT(*) FROM players").getInt(), 200);
}

TEST_F(PlayersStoreTest, KnownPlayersLatestFirst) {
  store();
  save({online("76561198000000001", 10, "198.51.100.4", "Ann")}, t0);
  save({online("76561198000000002", 20, "", "Bo")}, t0 + 100);
  ASSERT_TRUE(save_player_history(store(), "other:1", {online("76561198000000003", 5)}, t0 + 200));
  // Players come out latest last_seen first, only for the asked server, and an unknown server
  // gives an empty list.
  auto known = load_known_players(store(), key);
  ASSERT_TRUE(known) << known.error();
  // KnownPlayer fields in order: id, name, first_seen, last_seen, last address, total seconds.
  const std::vector<KnownPlayer> want = {{"76561198000000002", "Bo", t0 + 100, t0 + 100, "", 20},
                                         {"76561198000000001", "Ann", t0, t0, "198.51.100.4", 10}};
  EXPECT_EQ(*known, want);
  EXPECT_EQ(
      known_players_json(want).dump(),
      R"([{"firstSeen":1000000100,"lastAddress":"","lastSeen":1000000100,"name":"Bo","steamId":"76561198000000002","totalSeconds":20},)"
      R"({"firstSeen":1000000000,"lastAddress":"198.51.100.4","lastSeen":1000000000,"name":"Ann","steamId":"76561198000000001","totalSeconds":10}])");
  EXPECT_TRUE(load_known_players(store(), "never:1")->empty());
  EXPECT_EQ(known_players_json({}).dump(), "[]");
}

// The history keeps a player's name and address as the server sent them; the window gets them cut.
TEST_F(PlayersStoreTest, KnownPlayersKeepTheirTextsWholeAndTheWindowGetsThemCut) {
  // Each long text is saved as both the name and the address, at time t0 + i under its own id.
  // Reading since t0 + i then returns only that step's row, whose last_seen equals the bound.
  const auto cases = test::long_texts();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string steam_id = "7656119800000000" + std::to_string(i);
    save({online(steam_id, 10, cases[i].text, cases[i].text)}, t0 + static_cast<std::int64_t>(i));
    auto known = load_known_players_since(store(), key, t0 + static_cast<std::int64_t>(i));
    ASSERT_TRUE(known) << known.error();
    ASSERT_EQ(known->players.size(), 1u);
    EXPECT_TRUE(known->players[0].name == cases[i].text && known->players[0].last_address == cases[i].text);
    EXPECT_TRUE(row(steam_id)->name == cases[i].text);
    const auto answer = known_players_json(known->players);
    EXPECT_TRUE(answer[0]["name"] == cases[i].shown) << answer[0]["name"].get<std::string>().size();
    EXPECT_TRUE(answer[0]["lastAddress"] == cases[i].shown);
    EXPECT_EQ(answer[0]["steamId"], steam_id);
  }
  // A long id is cut in the window too; it is built directly, not saved.
  const KnownPlayer long_id{.steam_id = cases[2].text};
  EXPECT_TRUE(known_players_json({long_id})[0]["steamId"] == cases[2].shown);
}

// One player's name as the history holds it: the latest, whole, of that server only.
TEST_F(PlayersStoreTest, OnePlayersNameIsTheLatestOfThatServerWhole) {
  // A name of 1 << 20 bytes (1,048,576) must come back whole.
  const std::string long_name(std::size_t{1} << 20, 'n');
  save({online("76561198000000001", 10, "", "Ann")}, t0);
  save({online("76561198000000001", 20, "", long_name)}, t0 + 60);
  ASSERT_TRUE(save_player_history(store(), "other:1", {online("76561198000000002", 5, "", "Bo")}, t0));
  struct Case {
    const char* name;
    std::string server;
    std::string steam_id;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"renamed since: the latest name, whole", key, "76561198000000001", long_name},
      {"a player of another server", key, "76561198000000002", std::nullopt},
      {"never seen", key, "76561198000000009", std::nullopt},
      {"the other server's player", "other:1", "76561198000000002", "Bo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An optional in the result: nullopt for an id the server has never seen, even one known on
    // another server.
    auto name = known_player_name(store(), c.server, c.steam_id);
    ASSERT_TRUE(name) << name.error();
    EXPECT_TRUE(*name == c.want) << (*name ? name->value().size() : 0);
  }
}

// The answers written straight from the rows are the texts of the documents they replace.
TEST(KnownPlayersText, WrittenDirectlyIsTheDocumentsText) {
  // The empty list at the end is filled below with rows of long texts.
  std::vector<std::vector<KnownPlayer>> lists = {
      {},
      {{"76561198000000002", "Zoë \"Z\" \\ \n\t\x01\x7f 🦀", -1, 0, "[::1]", std::numeric_limits<std::int64_t>::max()},
       {"2", "bad \xff\xfe utf-8 \xe2\x82", std::numeric_limits<std::int64_t>::min(), 5, "", 0}},
      {},
  };
  // Every long text of the shared table, in each of the three texts of a row: cut as the window
  // takes them, the same as in the document.
  for (const auto& c : test::long_texts()) lists.back().push_back({c.text, c.text, 1, 2, c.text, 3});
  for (const auto& players : lists) {
    const auto text = known_players_text(players);
    EXPECT_EQ(std::string(text.begin(), text.end()), write_json(known_players_json(players)));
    // known_changes_text must give the same bytes as a document with full, the players and total,
    // for both values of full; 12 is passed through as the total.
    for (const bool full : {false, true}) {
      const auto changes = known_changes_text(players, full, 12);
      const nlohmann::json document = {{"full", full}, {"players", known_players_json(players)}, {"total", 12}};
      EXPECT_EQ(std::string(changes.begin(), changes.end()), write_json(document));
    }
  }
}

TEST_F(PlayersStoreTest, AnUnreadableRowFailsTheWholeRead) {
  store();
  save({online("76561198000000001", 10)}, t0);
  // x'4142' stores the name as a blob, which the read refuses for the whole list rather than
  // skipping the row.
  prepare(
      "INSERT INTO players (server, steam_id, name, first_seen, last_seen) VALUES ('play.example:28015', "
      "'x', x'4142', 1, 1)");
  auto known = load_known_players(store(), key);
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error(), "Invalid column type Blob at index: 1, name: name");
}

// Worked outcomes: an older sighting is dropped while the row's last_seen is not later than the
// clock (clock last + 1, or exactly last). With the clock set back to t0 + 1 or last - 1, the
// row's last_seen is in the clock's future, so the sighting replaces it, and the total becomes 100
// + 60 = 160.
TEST_F(PlayersStoreTest, AnOlderSightingReplacesALastSightingLaterThanTheClock) {
  // The row: last seen at t0 + 7200 with counter 100. Then a sighting at `at`, saved while the clock
  // reads `clock`.
  struct Case {
    const char* name;
    std::int64_t at, clock;
    Row want;
  };
  const std::int64_t last = t0 + 7200;
  const Row kept{"Ann", t0, last, "198.51.100.4", 100, 100};
  const Case cases[] = {
      {"newer sighting", last + 60, last + 60, {"Annie", t0, last + 60, "203.0.113.9", 160, 160}},
      {"older, saved late (the recorder's after the window's)", last - 5, last + 1, kept},
      {"older, the row seen this very second", last - 5, last, kept},
      {"older, the clock set back two hours", t0, t0 + 1, {"Annie", t0, t0, "203.0.113.9", 160, 160}},
      {"older, the clock set back a second", last - 1, last - 1, {"Annie", t0, last - 1, "203.0.113.9", 160, 160}},
  };
  const std::string ann = "76561198000000001";
  store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts over, with the same two sightings giving the row described above.
    prepare("DELETE FROM players");
    ASSERT_TRUE(save_player_history(store(), key, {online(ann, 0)}, t0, t0));
    ASSERT_TRUE(save_player_history(store(), key, {online(ann, 100)}, last, last));
    auto saved = save_player_history(store(), key, {online(ann, 160, "203.0.113.9", "Annie")}, c.at, c.clock);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(row(ann), c.want);
  }
}

TEST_F(PlayersStoreTest, AReadAnswersWhileASaveWaitsForAnotherConnectionsLock) {
  // The outside connection holds the write lock with BEGIN IMMEDIATE, which blocks the store's
  // save while the read still runs.
  ASSERT_TRUE(db::enable_wal(db_path()));  // as the program runs the file
  save({online("76561198000000001", 10)}, t0);
  auto outside = test::open_raw(db_path());
  outside.exec("BEGIN IMMEDIATE");
  test::LockMeetings meetings({&store().connection});
  // Set by the saving thread only after save_player_history returns.
  std::atomic<bool> saved = false;
  auto saving = std::async(std::launch::async, [&] {
    auto done = save_player_history(store(), key, {online("76561198000000002", 5)}, t0 + 60);
    saved = true;
    return done;
  });
  // The read goes only once the save has met the lock: before that, it would prove nothing.
  ASSERT_TRUE(meetings.wait_for_threads(1)) << "the save never met the lock";
  auto known = load_known_players(store(), key);
  ASSERT_TRUE(known) << known.error();
  EXPECT_EQ(known->size(), 1u);
  // The read answered while the save still waited: a read queued behind the save would have
  // come only once the save gave up on the lock, which is never let go before this point.
  EXPECT_FALSE(saved) << "the read waited for the save, or the save did not wait for the lock";
  // Committing releases the lock, so the waiting save can finish and add the second player.
  outside.exec("COMMIT");
  auto done = saving.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(load_known_players(store(), key)->size(), 2u);
}

}  // namespace
}  // namespace brimvale::players
