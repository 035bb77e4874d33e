// Tests of the stats samples store: its table, the one-a-minute rule, and pruning by the given time.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "stats/stats.hpp"
#include "support/sandbox.hpp"
#include "support/schema.hpp"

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

TEST_F(StatsStoreTest, FailedPruneFailsTheSaveAndIsNotRetriedAtOnce) {
  store();
  {
    auto db = test::open_raw(db_path());
    db.exec(
        "CREATE TRIGGER keep_samples BEFORE DELETE ON stats_samples BEGIN SELECT RAISE(FAIL, 'samples are "
        "kept'); END;");
  }
  insert_row("old:1", t0 - retention_seconds - 1);
  auto saved = save_stats_sample(store(), "a:1", ServerInfo{}, t0);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "samples are kept");
  EXPECT_TRUE(times("a:1").empty());
  EXPECT_EQ(store().last_prune(), t0);

  // The prune time was set before the deletion: the next save does not prune again.
  auto next = save_stats_sample(store(), "a:1", ServerInfo{}, t0 + 1);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
}

}  // namespace
}  // namespace brimvale::stats
