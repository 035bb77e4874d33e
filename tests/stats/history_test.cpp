// Tests of the player-count history: ranges, buckets, the window's ends, peak, average, the
// recorded share, the row order, and agreement with the plain queries on a generated database.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "platform/secret.hpp"
#include "stats/stats.hpp"
#include "support/history_db.hpp"
#include "support/history_reference.hpp"
#include "support/sandbox.hpp"
#include "support/schema.hpp"

namespace brimvale::stats {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::int64_t now = 1'700'000'000;
constexpr std::int64_t day_from = now - 86400;  // "24h"

HistoryRange range(std::string_view text) { return parse_history_range(text).value(); }

class HistoryTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    auto opened = open_stats_store(db_path());
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
  }

  fs::path db_path() const { return dir() / "fenmark.db"; }

  void insert(std::string_view key, std::int64_t ts, std::int64_t players, std::int64_t slots = 50) {
    auto db = test::open_raw(db_path());
    SQLite::Statement row(db, "INSERT INTO stats_samples VALUES (?1, ?2, ?3, ?4, 0, 60.0, 1000, 2000)");
    row.bind(1, std::string(key));
    row.bind(2, ts);
    row.bind(3, players);
    row.bind(4, slots);
    row.exec();
  }

  std::unique_ptr<StatsStore> store_;
};

TEST(HistoryRangeTest, OnlyTheExactTextsAreRanges) {
  struct Case {
    std::string_view text;
    std::int64_t window, bucket;  // 0: unknown
  };
  constexpr Case cases[] = {
      {"24h", 86400, 300}, {"7d", 604800, 1800}, {"30d", 2592000, 7200}, {"24H", 0, 0},
      {"1d", 0, 0},        {" 24h", 0, 0},       {"30d ", 0, 0},         {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_history_range(c.text);
    if (c.window == 0) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), "Unknown history range: " + std::string(c.text));
    } else {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->window, c.window);
      EXPECT_EQ(parsed->bucket, c.bucket);
    }
  }
}

TEST_F(HistoryTest, BucketsAndTheWindowsBothEnds) {
  // The first bucket (aligned to the epoch) begins 200 s before `from` and holds only the samples
  // from `from` on; a sample on a bucket's first second opens that bucket; both ends count.
  insert("k:1", day_from - 1, 99);
  insert("k:1", day_from, 4, 50);
  insert("k:1", day_from + 50, 7, 60);
  insert("k:1", day_from + 100, 3, 50);
  insert("k:1", now, 7, 50);
  insert("k:1", now + 1, 99);
  insert("other:1", now - 10, 80);

  auto h = load_stats_history(*store_, "k:1", range("24h"), now);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->from, day_from);
  EXPECT_EQ(h->to, now);
  EXPECT_EQ(h->bucket_seconds, 300);
  const std::vector<HistoryPoint> want = {
      {1'699'913'400, 5.5, 7, 60},
      {1'699'913'700, 3.0, 3, 50},
      {1'699'999'800, 7.0, 7, 50},
  };
  EXPECT_EQ(h->points, want);
  // Equal counts: the later sample is the peak.
  EXPECT_EQ(h->peak, (HistoryPeak{7, now}));
  EXPECT_EQ(h->average, 5.25);
  EXPECT_EQ(*h, test::reference_history(db_path(), "k:1", range("24h"), now));

  EXPECT_EQ(stats_history_json(*h).dump(),
            R"({"average":5.25,"bucketSeconds":300,"from":1699913600,"peak":{"players":7,"ts":1700000000},)"
            R"("points":[{"avgPlayers":5.5,"maxPlayers":7,"slots":60,"ts":1699913400},)"
            R"({"avgPlayers":3.0,"maxPlayers":3,"slots":50,"ts":1699913700},)"
            R"({"avgPlayers":7.0,"maxPlayers":7,"slots":50,"ts":1699999800}],"to":1700000000})");
}

TEST_F(HistoryTest, WeekBucketsAndAnEmptyKey) {
  insert("k:1", 1'700'000'123, 12, 100);
  auto week = load_stats_history(*store_, "k:1", range("7d"), 1'700'000'200);
  ASSERT_TRUE(week) << week.error();
  EXPECT_EQ(week->points, (std::vector<HistoryPoint>{{1'699'999'200, 12.0, 12, 100}}));

  auto none = load_history_and_coverage(*store_, "nobody:1", range("30d"), now);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->first.points.empty());
  EXPECT_EQ(none->first.peak, std::nullopt);
  EXPECT_EQ(none->first.average, std::nullopt);
  EXPECT_EQ(none->second, SampleCoverage{});
  EXPECT_EQ(
      stats_history_json(none->first).dump(),
      R"({"average":null,"bucketSeconds":7200,"from":1697408000,"peak":null,"points":[],"to":1700000000})");
}

TEST(RecordedShareTest, WholeMinutesFromTheLaterStart) {
  struct Case {
    const char* name;
    std::int64_t first, from, minutes;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"first sample 30 s ago: no whole minute, divisor 1", now - 30, day_from, 1, 1.0},
      {"only samples before the window", now - 100000, day_from, 0, 0.0},
      {"half of ten minutes", now - 600, day_from, 5, 0.5},
      {"minutes truncated: 10 min 59 s is 10", now - 659, day_from, 5, 0.5},
      {"one whole minute, two minutes sampled: capped", now - 119, day_from, 2, 1.0},
      {"more minutes than the span: capped", now - 180, day_from, 5, 1.0},
      {"the window, not the first sample, starts the span", now - 200000, day_from, 720, 0.5},
      {"first sample this second", now, day_from, 1, std::nullopt},
      {"first sample later than now (clock set back)", now + 60, day_from, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recorded_share(c.first, c.from, now, c.minutes), c.want);
  }
}

TEST_F(HistoryTest, CoverageCountsDistinctMinutesSinceTheFirstSample) {
  // Four samples in three minutes of the last ten; two share a minute.
  insert("k:1", now - 600, 1);
  insert("k:1", now - 540, 1);
  insert("k:1", now - 510, 1);
  insert("k:1", now - 60, 1);
  auto got = load_history_and_coverage(*store_, "k:1", range("24h"), now);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->second.first_sample, now - 600);
  EXPECT_EQ(got->second.recorded, 0.3);
  EXPECT_EQ(got->second, test::reference_coverage(db_path(), "k:1", day_from, now));
}

TEST_F(HistoryTest, ARowThatIsNotANumberFailsTheRead) {
  insert("k:1", now - 60, 3);
  test::open_raw(db_path()).exec(
      "INSERT INTO stats_samples VALUES ('k:1', 1699999990, 'many', 50, 0, 0, 0, 0)");
  auto got = load_stats_history(*store_, "k:1", range("24h"), now);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Invalid column type Text at index: 1, name: players");
  EXPECT_EQ(stats_read_error(got.error()), "Could not read stats history: " + got.error());
}

TEST_F(HistoryTest, OnePassMatchesThePlainQueriesOnAGeneratedDatabase) {
  test::HistoryDbSpec spec;
  spec.servers = 6;  // one of each pattern
  spec.known_players = 0;
  const auto made =
      test::make_history_db(dir() / "generated", spec, platform::SecretProtector::create(dir() / "keys"));
  auto opened = open_stats_store(made.file);
  ASSERT_TRUE(opened) << opened.error();
  StatsStore& store = **opened;
  std::vector<std::string> keys;
  for (const auto& server : made.servers) keys.push_back(server.key);
  for (const std::int64_t at : {spec.now, spec.now - 12'345, spec.now + 4 * 86400}) {
    for (const auto* text : {"24h", "7d", "30d"}) {
      // Several reading connections side by side give each key's own answer, in key order.
      auto all = load_histories(store, keys, range(text), at, 3);
      ASSERT_TRUE(all) << all.error();
      ASSERT_EQ(all->size(), keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ((*all)[i], load_history_and_coverage(store, keys[i], range(text), at).value()) << keys[i];
      }
      for (const auto& server : made.servers) {
        SCOPED_TRACE(server.name + " " + text + " at " + std::to_string(at));
        const auto r = range(text);
        const auto want = test::reference_history(made.file, server.key, r, at);
        auto got = load_history_and_coverage(store, server.key, r, at);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->first, want);
        EXPECT_EQ(got->second, test::reference_coverage(made.file, server.key, at - r.window, at));
        EXPECT_EQ(load_stats_history(store, server.key, r, at).value(), want);
      }
    }
  }
}

TEST_F(HistoryTest, ReadsTheSameWithoutTheCoveringIndexUntilTheStoreBuildsIt) {
  test::HistoryDbSpec spec;
  spec.servers = 6;
  spec.known_players = 0;
  const auto made =
      test::make_history_db(dir() / "generated", spec, platform::SecretProtector::create(dir() / "keys"));
  // A file from before the index, or one whose start has not built it yet.
  test::open_raw(made.file).exec("DROP INDEX stats_samples_history");
  auto opened = open_stats_store(made.file);
  ASSERT_TRUE(opened) << opened.error();
  StatsStore& store = **opened;
  EXPECT_FALSE(store.has_history_index());
  EXPECT_TRUE(test::index_columns(made.file, "stats_samples_history").empty());

  std::vector<std::string> keys;
  for (const auto& server : made.servers) keys.push_back(server.key);
  using Answers = std::vector<std::pair<StatsHistory, SampleCoverage>>;
  auto read_all = [&](const char* text) {
    const auto r = range(text);
    Answers one_by_one;
    for (const auto& key : keys) {
      auto got = load_history_and_coverage(store, key, r, spec.now);
      EXPECT_TRUE(got) << got.error();
      if (!got) return Answers{};
      EXPECT_EQ(got->first, test::reference_history(made.file, key, r, spec.now)) << key;
      EXPECT_EQ(load_stats_history(store, key, r, spec.now).value(), got->first) << key;
      one_by_one.push_back(std::move(*got));
    }
    auto side_by_side = load_histories(store, keys, r, spec.now, 3);
    EXPECT_TRUE(side_by_side) << side_by_side.error();
    if (side_by_side) EXPECT_EQ(*side_by_side, one_by_one);
    return one_by_one;
  };
  std::map<std::string, Answers> before;
  for (const auto* text : {"24h", "30d"}) {
    SCOPED_TRACE(std::string("without the index, ") + text);
    before[text] = read_all(text);
  }

  ASSERT_TRUE(build_history_index(store));
  EXPECT_TRUE(store.has_history_index());
  EXPECT_EQ(test::index_columns(made.file, "stats_samples_history"),
            (std::vector<std::string>{"server", "ts", "players", "max_players"}));
  for (const auto* text : {"24h", "30d"}) {
    SCOPED_TRACE(std::string("with the index, ") + text);
    EXPECT_EQ(read_all(text), before[text]);
  }
  // Asked again, or a later start finding it: nothing more to build.
  EXPECT_TRUE(build_history_index(store));
  auto reopened = open_stats_store(made.file);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE((*reopened)->has_history_index());
}

TEST(HistoryOrderTest, LowerCasedNamesByteByByteAndStable) {
  // Listed in this order; ids tell equal names apart.
  const std::vector<std::pair<std::int64_t, std::string>> listed = {
      {1, "beta"}, {2, "Alpha"}, {3, "Äpfel"}, {4, "alpha"}, {5, "abc"},
      {6, "ab"},   {7, "ΟΔΟΣ"},  {8, "οδος"},  {9, "ALPHA"},
  };
  std::vector<ServerHistory> rows;
  for (const auto& [id, name] : listed) {
    ServerHistory row;
    row.id = id;
    row.name = name;
    rows.push_back(row);
  }
  sort_history_rows(rows);
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  // "ab" before "abc"; the three alphas keep their listed order; Ä (0xC3 lower-cased) after ASCII;
  // ΟΔΟΣ lower-cases with a final sigma to "οδος", so it ties with it and keeps its place.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{6, 5, 2, 4, 9, 1, 3, 7, 8}));
  EXPECT_TRUE(history_order(rows[0], rows[1]));
  EXPECT_FALSE(history_order(rows[2], rows[3]));
}

}  // namespace
}  // namespace brimvale::stats
