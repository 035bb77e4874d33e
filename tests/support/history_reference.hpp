// The player-count history computed the plain way, one SQL query per figure on a connection of the
// test's own, as the answer the store's one-pass reading must match on the same file.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "stats/stats.hpp"
#include "support/schema.hpp"

namespace brimvale::test {

// Each figure comes from its own query over [now - window, now], with both ends included.
inline stats::StatsHistory reference_history(const std::filesystem::path& file, const std::string& key,
                                             const stats::HistoryRange& range, std::int64_t now) {
  auto db = open_raw(file);
  stats::StatsHistory out;
  out.from = now - range.window;
  out.to = now;
  out.bucket_seconds = range.bucket;
  // Integer division floors each ts to its bucket start: bucket 3600 and ts 1,700,003,725 give
  // 1,700,002,800. Only buckets that hold samples appear.
  SQLite::Statement buckets(db,
                            "SELECT (ts / ?3) * ?3 AS b, AVG(players), MAX(players), MAX(max_players)\n"
                            "    FROM stats_samples\n"
                            "    WHERE server = ?1 AND ts >= ?2 AND ts <= ?4\n"
                            "    GROUP BY b ORDER BY b");
  buckets.bind(1, key);
  buckets.bind(2, out.from);
  buckets.bind(3, range.bucket);
  buckets.bind(4, now);
  while (buckets.executeStep()) {
    out.points.push_back(
        stats::HistoryPoint{buckets.getColumn(0).getInt64(), buckets.getColumn(1).getDouble(),
                            buckets.getColumn(2).getInt64(), buckets.getColumn(3).getInt64()});
  }
  // The highest player count wins, and on a tie the latest ts.
  SQLite::Statement peak(db,
                         "SELECT players, ts FROM stats_samples\n"
                         "    WHERE server = ?1 AND ts >= ?2 AND ts <= ?3\n"
                         "    ORDER BY players DESC, ts DESC LIMIT 1");
  peak.bind(1, key);
  peak.bind(2, out.from);
  peak.bind(3, now);
  // No sample in range leaves the peak empty.
  if (peak.executeStep())
    out.peak = stats::HistoryPeak{peak.getColumn(0).getInt64(), peak.getColumn(1).getInt64()};
  SQLite::Statement average(db,
                            "SELECT AVG(players) FROM stats_samples\n"
                            "    WHERE server = ?1 AND ts >= ?2 AND ts <= ?3");
  average.bind(1, key);
  average.bind(2, out.from);
  average.bind(3, now);
  // AVG over no rows is NULL, so the average then stays unset.
  if (average.executeStep() && !average.isColumnNull(0)) out.average = average.getColumn(0).getDouble();
  return out;
}

inline stats::SampleCoverage reference_coverage(const std::filesystem::path& file, const std::string& key,
                                                std::int64_t from, std::int64_t now) {
  auto db = open_raw(file);
  stats::SampleCoverage out;
  // The first sample over all time, not only inside the range.
  SQLite::Statement first(db, "SELECT MIN(ts) FROM stats_samples WHERE server = ?1");
  first.bind(1, key);
  // A server without samples gets neither a first sample nor a recorded share.
  if (!first.executeStep() || first.isColumnNull(0)) return out;
  out.first_sample = first.getColumn(0).getInt64();
  const std::int64_t start = std::max(from, *out.first_sample);
  // Counts minutes rather than rows, so two samples in one minute count once.
  SQLite::Statement minutes(db,
                            "SELECT COUNT(DISTINCT ts / 60) FROM stats_samples\n"
                            "    WHERE server = ?1 AND ts >= ?2 AND ts <= ?3");
  minutes.bind(1, key);
  minutes.bind(2, start);
  minutes.bind(3, now);
  minutes.executeStep();
  const std::int64_t n = minutes.getColumn(0).getInt64();
  // When start is at or after now, recorded stays unset. The inclusive range can hold whole + 1
  // distinct minutes, hence the cap at 1.0: start = now - 600 gives whole 10, and 9 minutes gives
  // 0.9.
  if (start < now) {
    const std::int64_t whole = (now - start) / 60;
    const std::int64_t divisor = whole < 2 ? 1 : whole;
    out.recorded = std::min(1.0, static_cast<double>(n) / static_cast<double>(divisor));
  }
  return out;
}

}  // namespace brimvale::test
