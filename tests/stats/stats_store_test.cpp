// Tests of the stats samples store: its table, the one-a-minute rule, and pruning by the given time.
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include "log/log.hpp"
#include "stats/stats.hpp"
#include "support/sandbox.hpp"
#include "support/schema.hpp"
#include "support/store_work_stop.hpp"

namespace brimvale::stats {
namespace {

namespace fs = std::filesystem;
using test::ColumnInfo;

// A time far from the clock's, so a store that read the clock instead would be caught.
constexpr std::int64_t t0 = 1'000'000'000;
constexpr std::int64_t never = std::numeric_limits<std::int64_t>::min();

class StatsStoreTest : public test::Sandbox {
 protected:
  fs::path db_path() const { return dir() / "fenmark.db"; }

  StatsStore& store() {
    if (!store_) {
      auto opened = open_stats_store(db_path());
      EXPECT_TRUE(opened) << opened.error();
      if (opened) store_ = std::move(*opened);
    }
    return *store_;
  }

  void insert_row(std::string_view key, std::int64_t ts) {
    auto db = test::open_raw(db_path());
    SQLite::Statement insert(db, "INSERT INTO stats_samples VALUES (?1, ?2, 1, 2, 0, 30.0, 10, 20)");
    insert.bind(1, std::string(key));
    insert.bind(2, ts);
    insert.exec();
  }

  // `rows` samples older than the retention at t0, one a second back in time, taking turns over
  // the keys k0:1, k1:1, ... (`keys` of them).
  void insert_old_rows(int rows, int keys) {
    auto db = test::open_raw(db_path());
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO stats_samples VALUES (?1, ?2, 1, 2, 0, 30.0, 10, 20)");
    for (int i = 0; i < rows; ++i) {
      insert.reset();
      insert.bind(1, "k" + std::to_string(i % keys) + ":1");
      insert.bind(2, t0 - retention_seconds - 1 - i);
      insert.exec();
    }
    transaction.commit();
  }

  std::vector<std::int64_t> times(std::string_view key) {
    auto db = test::open_raw(db_path());
    SQLite::Statement query(db, "SELECT ts FROM stats_samples WHERE server = ?1 ORDER BY ts");
    query.bind(1, std::string(key));
    std::vector<std::int64_t> out;
    while (query.executeStep()) out.push_back(query.getColumn(0).getInt64());
    return out;
  }

 private:
  std::unique_ptr<StatsStore> store_;
};

TEST_F(StatsStoreTest, NewFileGetsTheTableAndIndex) {
  store();
  const std::vector<ColumnInfo> want = {
      {"server", "TEXT", true},         {"ts", "INTEGER", true},     {"players", "INTEGER", true},
      {"max_players", "INTEGER", true}, {"queued", "INTEGER", true}, {"fps", "REAL", true},
      {"entities", "INTEGER", true},    {"memory", "INTEGER", true},
  };
  EXPECT_EQ(test::table_columns(db_path(), "stats_samples"), want);
  EXPECT_EQ(test::index_columns(db_path(), "stats_samples_server_ts"),
            (std::vector<std::string>{"server", "ts"}));
  EXPECT_EQ(store().last_prune(), never);
  EXPECT_EQ(fs::status(db_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StatsStoreTest, ReopeningKeepsRows) {
  store();
  insert_row("h:1", t0);
  auto again = open_stats_store(db_path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(times("h:1"), std::vector<std::int64_t>{t0});
}

TEST_F(StatsStoreTest, AFileThatIsNoDatabaseFailsWithTheLibrarysText) {
  std::ofstream(db_path()) << std::string(4096, 'x');
  auto opened = open_stats_store(db_path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "file is not a database");
}

TEST_F(StatsStoreTest, PruneDeletesOnlyOlderThan35DaysFromTheGivenTime) {
  store();
  for (std::int64_t ts : {t0 - retention_seconds - 1, t0 - retention_seconds, t0 - 1, t0 + 5})
    insert_row("h:1", ts);
  insert_row("other:2", t0 - retention_seconds - 100);
  ASSERT_TRUE(prune_stats(store(), t0));
  EXPECT_EQ(times("h:1"), (std::vector<std::int64_t>{t0 - retention_seconds, t0 - 1, t0 + 5}));
  EXPECT_TRUE(times("other:2").empty());
  EXPECT_EQ(store().last_prune(), t0);
}

TEST_F(StatsStoreTest, PruneAtTheSmallestTimeDeletesNothing) {
  store();
  insert_row("h:1", never);
  ASSERT_TRUE(prune_stats(store(), never));
  EXPECT_EQ(times("h:1").size(), 1u);
}

TEST_F(StatsStoreTest, OneSampleAMinutePerKey) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> newest;  // of the key, relative to now
    bool inserted;
  };
  constexpr Case cases[] = {
      {"no row for the key", std::nullopt, true},
      {"59 s old", -59, false},
      {"same second", 0, false},
      {"60 s old", -60, true},
      {"10 s in the future", 10, true},
  };
  store();
  ASSERT_TRUE(prune_stats(store(), t0));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "k" + std::to_string(++n) + ":28015";
    insert_row("someone-else:1", t0);  // other keys never hold a sample back
    if (c.newest) insert_row(key, t0 + *c.newest);
    const auto before = times(key).size();
    auto saved = save_stats_sample(store(), key, ServerInfo{}, t0);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, c.inserted);
    EXPECT_EQ(times(key).size(), before + (c.inserted ? 1 : 0));
  }
}

TEST_F(StatsStoreTest, SampleRowHoldsTheFigures) {
  ServerInfo info;
  info.Players = 87;
  info.MaxPlayers = 200;
  info.Queued = 3;
  info.Framerate = 61.5;
  info.EntityCount = 183422;
  info.Memory = 9120;
  info.Hostname = "not stored";
  ASSERT_TRUE(save_stats_sample(store(), "play.example:28015", info, t0).value());
  auto db = test::open_raw(db_path());
  SQLite::Statement row(
      db, "SELECT server, ts, players, max_players, queued, fps, entities, memory FROM stats_samples");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "play.example:28015");
  EXPECT_EQ(row.getColumn(1).getInt64(), t0);
  EXPECT_EQ(row.getColumn(2).getInt64(), 87);
  EXPECT_EQ(row.getColumn(3).getInt64(), 200);
  EXPECT_EQ(row.getColumn(4).getInt64(), 3);
  EXPECT_EQ(row.getColumn(5).getDouble(), 61.5);
  EXPECT_EQ(row.getColumn(6).getInt64(), 183422);
  EXPECT_EQ(row.getColumn(7).getInt64(), 9120);
  EXPECT_FALSE(row.executeStep());
}

TEST_F(StatsStoreTest, SavesPruneOnceADay) {
  store();
  const std::int64_t old = t0 - retention_seconds - 1;
  insert_row("old:1", old);
  // Never pruned: the first save prunes.
  ASSERT_TRUE(save_stats_sample(store(), "a:1", ServerInfo{}, t0));
  EXPECT_TRUE(times("old:1").empty());
  EXPECT_EQ(store().last_prune(), t0);

  // Less than a day later: no prune.
  insert_row("old:1", t0 + prune_interval_seconds - 1 - retention_seconds - 1);
  ASSERT_TRUE(save_stats_sample(store(), "a:1", ServerInfo{}, t0 + prune_interval_seconds - 1));
  EXPECT_EQ(times("old:1").size(), 1u);
  EXPECT_EQ(store().last_prune(), t0);

  // A full day later: pruned, and the prune time moves.
  ASSERT_TRUE(save_stats_sample(store(), "a:1", ServerInfo{}, t0 + prune_interval_seconds));
  EXPECT_TRUE(times("old:1").empty());
  EXPECT_EQ(store().last_prune(), t0 + prune_interval_seconds);
}

TEST_F(StatsStoreTest, TheDailyPruneRunsAfterTheSaveAndApartFromIt) {
  store();
  std::vector<std::function<void()>> queued;
  store().run_in_background = [&](std::function<void()> job) { queued.push_back(std::move(job)); };
  insert_row("old:1", t0 - retention_seconds - 1);

  // The save has its answer and its row before the prune has deleted anything.
  auto saved = save_stats_sample(store(), "a:1", ServerInfo{}, t0);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(*saved);
  EXPECT_EQ(times("a:1"), std::vector<std::int64_t>{t0});
  EXPECT_EQ(times("old:1").size(), 1u);
  ASSERT_EQ(queued.size(), 1u);

  // While it waits, other saves start no second one.
  ASSERT_TRUE(save_stats_sample(store(), "b:1", ServerInfo{}, t0 + 1));
  EXPECT_EQ(queued.size(), 1u);

  queued[0]();
  EXPECT_TRUE(times("old:1").empty());
  EXPECT_EQ(store().last_prune(), t0);

  // Done for the day.
  ASSERT_TRUE(save_stats_sample(store(), "c:1", ServerInfo{}, t0 + 2));
  EXPECT_EQ(queued.size(), 1u);
}

TEST_F(StatsStoreTest, AFailedPruneLeavesTheSaveAloneAndIsTriedAgainAtTheNextSave) {
  ASSERT_EQ(log::install_file_log(dir() / "logs"), std::nullopt);
  struct Uninstall {
    ~Uninstall() { log::uninstall(); }
  } uninstall;
  store();
  std::vector<std::function<void()>> queued;
  store().run_in_background = [&](std::function<void()> job) { queued.push_back(std::move(job)); };
  {
    auto db = test::open_raw(db_path());
    db.exec(
        "CREATE TRIGGER keep_samples BEFORE DELETE ON stats_samples BEGIN SELECT RAISE(FAIL, 'samples are "
        "kept'); END;");
  }
  insert_row("old:1", t0 - retention_seconds - 1);

  auto saved = save_stats_sample(store(), "a:1", ServerInfo{}, t0);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(*saved);
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(times("a:1"), std::vector<std::int64_t>{t0});
  EXPECT_EQ(times("old:1").size(), 1u);
  EXPECT_EQ(store().last_prune(), never);
  log::uninstall();
  std::ifstream in(dir() / "logs" / "brimvale.log");
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("WARN"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Could not prune old stats samples: samples are kept"), std::string::npos) << logged;

  // The next save tries again, and this time it goes through.
  test::open_raw(db_path()).exec("DROP TRIGGER keep_samples");
  auto next = save_stats_sample(store(), "a:1", ServerInfo{}, t0 + 60);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
  ASSERT_EQ(queued.size(), 2u);
  queued[1]();
  EXPECT_TRUE(times("old:1").empty());
  EXPECT_EQ(store().last_prune(), t0 + 60);
}

TEST_F(StatsStoreTest, APruneIsDueADayLaterOrWhenTheClockWentBack) {
  struct Case {
    const char* name;
    std::int64_t last, now;
    bool due;
  };
  constexpr Case cases[] = {
      {"never pruned", never, t0, true},
      {"a second short of a day", t0, t0 + prune_interval_seconds - 1, false},
      {"a day", t0, t0 + prune_interval_seconds, true},
      {"same second", t0, t0, false},
      {"clock set back a second", t0, t0 - 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prune_due(c.last, c.now), c.due);
  }
}

TEST_F(StatsStoreTest, ChunkedPruneDeletesExactlyTheOldRowsOfEveryKey) {
  store();
  // Keys with no old row, with fewer, as many and more old rows than a chunk holds, and one key
  // with only old rows, so chunks end inside a key, at a key's end, and across keys.
  const std::int64_t cutoff = t0 - retention_seconds;
  const std::map<std::string, std::pair<int, int>> keys = {
      {"a:1", {0, 3}}, {"b:1", {4, 2}}, {"c:1", {5, 0}}, {"d:1", {12, 1}}, {"e:1", {1, 1}},
  };
  {
    auto db = test::open_raw(db_path());
    SQLite::Statement insert(db, "INSERT INTO stats_samples VALUES (?1, ?2, 1, 2, 0, 30.0, 10, 20)");
    for (const auto& [key, counts] : keys) {
      for (int i = 0; i < counts.first; ++i) {
        insert.reset();
        insert.bind(1, key);
        insert.bind(2, cutoff - 1 - i);
        insert.exec();
      }
      for (int i = 0; i < counts.second; ++i) {
        insert.reset();
        insert.bind(1, key);
        insert.bind(2, cutoff + i);  // the cut-off itself is kept
        insert.exec();
      }
    }
  }
  PruneOptions options;
  options.chunk_rows = 5;
  options.pause = std::chrono::milliseconds(0);
  auto done = delete_samples_before(store(), cutoff, options);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  for (const auto& [key, counts] : keys) {
    SCOPED_TRACE(key);
    std::vector<std::int64_t> want;
    for (int i = 0; i < counts.second; ++i) want.push_back(cutoff + i);
    EXPECT_EQ(times(key), want);
  }
}

TEST_F(StatsStoreTest, RowsAnotherProgramWroteOddlyNeitherStopNorStallAPrune) {
  store();
  const std::int64_t old = t0 - retention_seconds - 1;
  {
    auto db = test::open_raw(db_path());
    db.exec("INSERT INTO stats_samples VALUES ('text:1', 'yesterday', 1, 2, 0, 30.0, 10, 20)");
    db.exec("INSERT INTO stats_samples VALUES (X'00ff', " + std::to_string(old) + ", 1, 2, 0, 30.0, 10, 20)");
    db.exec("INSERT INTO stats_samples VALUES ('real:1', " + std::to_string(old) +
            ".5, 1, 2, 0, 30.0, 10, 20)");
  }
  insert_row("text:1", old);
  insert_row("plain:1", old);
  auto done = prune_stats(store(), t0);
  ASSERT_TRUE(done) << done.error();
  auto db = test::open_raw(db_path());
  // What a comparison with the cut-off can reach is gone; a text time and a blob key stay.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM stats_samples").getInt(), 2);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM stats_samples WHERE typeof(ts) = 'text'").getInt(), 1);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM stats_samples WHERE typeof(server) = 'blob'").getInt(), 1);
}

TEST_F(StatsStoreTest, StartUpPruneStopsAtItsBudgetAndTheRestFollows) {
  store();
  // One chunk and some more of old rows over three keys, and one recent row.
  insert_old_rows(static_cast<int>(PruneOptions{}.chunk_rows) + 10, 3);
  insert_row("k0:1", t0);
  // No time at all: the first chunk, then it stops with rows left.
  auto started = prune_stats_for(store(), t0, std::chrono::milliseconds(0));
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(*started);
  EXPECT_EQ(store().last_prune(), t0);
  EXPECT_EQ(times("k0:1").size() + times("k1:1").size() + times("k2:1").size(), 11u);

  // The continuation uses the start-up prune's time, whatever the clock says by then.
  ASSERT_TRUE(finish_prune(store()));
  EXPECT_EQ(times("k0:1"), std::vector<std::int64_t>{t0});
  EXPECT_TRUE(times("k1:1").empty());
  EXPECT_TRUE(times("k2:1").empty());
}

TEST_F(StatsStoreTest, SavesAndOtherWritersGoOnWhileAPruneRuns) {
  ASSERT_TRUE(db::enable_wal(db_path()));  // as the program runs the file
  store();
  {
    auto db = test::open_raw(db_path());
    db.exec("CREATE TABLE other_store (n INTEGER)");
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO stats_samples VALUES (?1, ?2, 1, 2, 0, 30.0, 10, 20)");
    for (int i = 0; i < 3000; ++i) {
      insert.reset();
      insert.bind(1, "old" + std::to_string(i % 7) + ":1");
      insert.bind(2, t0 - retention_seconds - 1 - i);
      insert.exec();
    }
    transaction.commit();
  }
  store().set_last_prune(t0);  // the saves below do not prune themselves
  // Thirty chunks with the default pause between them: at least three seconds in all.
  PruneOptions options;
  options.chunk_rows = 100;
  std::atomic<bool> finished = false;
  auto prune = std::async(std::launch::async, [&] {
    auto done = delete_samples_before(store(), t0 - retention_seconds, options);
    finished = true;
    return done;
  });

  // A writer of another store, waiting at most a second for the file, and saves on this store,
  // each get their turn between two chunks.
  auto other = test::open_raw(db_path());
  other.setBusyTimeout(1000);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NO_THROW(other.exec("INSERT INTO other_store VALUES (1)"));
    auto saved = save_stats_sample(store(), "live" + std::to_string(i) + ":1", ServerInfo{}, t0);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(*saved);
  }
  EXPECT_FALSE(finished) << "the prune ended before the writers could show they were not held up";
  auto done = prune.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  auto db = test::open_raw(db_path());
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM stats_samples WHERE server LIKE 'old%'").getInt(), 0);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM stats_samples WHERE server LIKE 'live%'").getInt(), 5);
}

TEST_F(StatsStoreTest, APruneCutShortByTheProgramsEndKeepsWhatCommittedAndGoesOnLater) {
  ASSERT_TRUE(db::enable_wal(db_path()));
  store();
  insert_old_rows(1500, 3);
  insert_row("k0:1", t0);
  test::StoreWorkStop stop;
  // The program ends in the middle of the second chunk, at its 100th row.
  std::atomic<int> deletions = 0;
  store().connection.with([&](SQLite::Database& db) {
    test::add_stop_at(db, deletions);
    db.exec("CREATE TEMP TRIGGER note_deletes AFTER DELETE ON stats_samples BEGIN SELECT stop_at(600); END");
  });
  PruneOptions options;
  options.chunk_rows = 500;
  options.pause = std::chrono::milliseconds(0);
  const std::int64_t cutoff = t0 - retention_seconds;
  auto stopped = delete_samples_before(store(), cutoff, options);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(*stopped) << "it went on after the stop";
  // The first chunk (the 500 rows of k0) committed; the one cut short left its rows.
  EXPECT_EQ(times("k0:1"), std::vector<std::int64_t>{t0});
  EXPECT_EQ(times("k1:1").size(), 500u);
  EXPECT_EQ(times("k2:1").size(), 500u);

  // Stopped before it begins: no chunk at all.
  auto not_begun = delete_samples_before(store(), cutoff, options);
  ASSERT_TRUE(not_begun) << not_begun.error();
  EXPECT_FALSE(*not_begun);
  EXPECT_EQ(times("k1:1").size(), 500u);

  // The next prune takes the rest.
  db::resume_store_work();
  auto rest = delete_samples_before(store(), cutoff, options);
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_TRUE(*rest);
  EXPECT_EQ(times("k0:1"), std::vector<std::int64_t>{t0});
  EXPECT_TRUE(times("k1:1").empty());
  EXPECT_TRUE(times("k2:1").empty());
}

TEST_F(StatsStoreTest, AStartUpPruneLeftUndoneIsTakenUpByTheNextSaveNotADayLater) {
  ASSERT_TRUE(db::enable_wal(db_path()));
  store();
  test::StoreWorkStop stop;
  struct Case {
    const char* name;
    std::function<void()> spoil;  // what keeps the rest of the start-up prune from getting through
    std::function<void()> mend;
    std::string want_error;  // empty: no failure, only not finished
  };
  const Case cases[] = {
      {"cut short by the program's end", [&] { stop.stop(); }, [] { db::resume_store_work(); }, ""},
      {"failed",
       [&] {
         store().connection.with([](SQLite::Database& db) {
           db.exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON stats_samples BEGIN SELECT RAISE(ABORT, 'not now'); END");
         });
       },
       [&] { store().connection.with([](SQLite::Database& db) { db.exec("DROP TRIGGER temp.refuse"); }); },
       "not now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::open_raw(db_path()).exec("DELETE FROM stats_samples");
    insert_old_rows(static_cast<int>(PruneOptions{}.chunk_rows) + 10, 3);
    // The set-up's part: one chunk, then out of time.
    auto started = prune_stats_for(store(), t0, std::chrono::milliseconds(0));
    ASSERT_TRUE(started) << started.error();
    ASSERT_FALSE(*started);

    c.spoil();
    auto finished = finish_prune(store());
    if (c.want_error.empty()) {
      ASSERT_TRUE(finished) << finished.error();
      EXPECT_FALSE(*finished);
    } else {
      ASSERT_FALSE(finished);
      EXPECT_NE(finished.error().find(c.want_error), std::string::npos) << finished.error();
    }
    EXPECT_EQ(store().last_prune(), never) << "a prune left undone is due again";
    EXPECT_EQ(times("k0:1").size() + times("k1:1").size() + times("k2:1").size(), 10u);
    c.mend();

    // The next save, a minute later, prunes (on its own thread: no background runner here).
    auto saved = save_stats_sample(store(), "live:1", ServerInfo{}, t0 + 60);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(store().last_prune(), t0 + 60);
    EXPECT_EQ(times("k0:1").size() + times("k1:1").size() + times("k2:1").size(), 0u);
  }
}

TEST_F(StatsStoreTest, TheHistoryIndexBuildStoppedByTheProgramsEndLeavesNoIndexAndIsBuiltNextTime) {
  ASSERT_TRUE(db::enable_wal(db_path()));
  store();
  insert_old_rows(20000, 50);
  ASSERT_FALSE(store().has_history_index());
  test::StoreWorkStop stop;
  stop.stop();
  auto built = build_history_index(store());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "interrupted");
  EXPECT_FALSE(store().has_history_index());
  EXPECT_TRUE(test::index_columns(db_path(), "stats_samples_history").empty()) << "a part of it was left";

  // The next start finds it missing and builds it.
  db::resume_store_work();
  auto reopened = open_stats_store(db_path());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_FALSE((*reopened)->has_history_index());
  ASSERT_TRUE(build_history_index(**reopened));
  EXPECT_TRUE((*reopened)->has_history_index());
  EXPECT_EQ(test::index_columns(db_path(), "stats_samples_history"),
            (std::vector<std::string>{"server", "ts", "players", "max_players"}));
}

}  // namespace
}  // namespace brimvale::stats
