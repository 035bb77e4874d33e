// Player-count history: the chart ranges, one server key's points, peak, average and coverage, and
// the JSON the page draws from.
#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "platform/unicode.hpp"
#include "stats/stats.hpp"

namespace brimvale::stats {
namespace {

using json = nlohmann::json;

constexpr std::array<HistoryRange, 3> ranges = {{
    {"24h", 86400, 300},
    {"7d", 604800, 1800},
    {"30d", 2592000, 7200},
}};

std::int64_t minus(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// A statement on the raw handle: the scan reads up to 43,200 rows a server, and the wrapper's
// column objects cost an atomic count each.
struct RawStatement {
  RawStatement(SQLite::Database& db, const char* sql) : db_(db.getHandle()) {
    check(sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr));
  }
  ~RawStatement() { sqlite3_finalize(stmt_); }
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;

  void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
  void bind(int index, const std::string& text) {
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SQLite::Exception(db_, rc);
  }
  bool is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
  void reset() { sqlite3_reset(stmt_); }
  // An integer column; any other value is a fault of the file, worded as the typed readers word it.
  std::int64_t integer(int index) const {
    const int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_INTEGER) {
      static constexpr const char* names[] = {"", "Integer", "Float", "Text", "Blob", "Null"};
      throw db::RowError(fmt::format("Invalid column type {} at index: {}, name: {}",
                                     type >= 1 && type <= 5 ? names[type] : "Unknown", index,
                                     sqlite3_column_name(stmt_, index)));
    }
    return sqlite3_column_int64(stmt_, index);
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// What one pass over a key's samples of [from, now], in ts order, adds up. The sums follow the
// database's own AVG: each value added as a double in scan order, divided by the count.
struct Pass {
  std::vector<HistoryPoint> points;
  std::optional<HistoryPeak> peak;
  double sum = 0;
  std::int64_t count = 0;
  std::int64_t minutes = 0;  // distinct ts / 60

  // Per open bucket.
  double bucket_sum = 0;
  std::int64_t bucket_count = 0;
  std::optional<std::int64_t> last_minute;
};

void close_bucket(Pass& pass) {
  if (pass.bucket_count == 0) return;
  pass.points.back().avg_players = pass.bucket_sum / static_cast<double>(pass.bucket_count);
  pass.bucket_sum = 0;
  pass.bucket_count = 0;
}

// Reads the samples of `key` with from <= ts <= now. The covering index holds every column the
// pass reads, so the rows of one key are read from one stretch of the index, never from the
// table, where a month of one server's samples lies spread over tens of thousands of pages.
// Until that index is built (`indexed` false), the same rows come by way of the table.
Pass read_pass(SQLite::Database& db, const std::string& key, std::int64_t from, std::int64_t now,
               std::int64_t bucket, bool indexed) {
  RawStatement rows(db, indexed ? "SELECT ts, players, max_players FROM stats_samples INDEXED BY stats_samples_history\n"
                                  "    WHERE server = ?1 AND ts >= ?2 AND ts <= ?3 ORDER BY ts"
                                : "SELECT ts, players, max_players FROM stats_samples\n"
                                  "    WHERE server = ?1 AND ts >= ?2 AND ts <= ?3 ORDER BY ts");
  rows.bind(1, key);
  rows.bind(2, from);
  rows.bind(3, now);
  Pass pass;
  while (rows.step()) {
    const std::int64_t ts = rows.integer(0);
    const std::int64_t players = rows.integer(1);
    const std::int64_t slots = rows.integer(2);
    // The database's integer division truncates toward zero, and so does C++'s.
    const std::int64_t b = ts / bucket * bucket;
    if (pass.points.empty() || pass.points.back().ts != b) {
      close_bucket(pass);
      pass.points.push_back(HistoryPoint{b, 0, players, slots});
    } else {
      HistoryPoint& point = pass.points.back();
      point.max_players = std::max(point.max_players, players);
      point.slots = std::max(point.slots, slots);
    }
    pass.bucket_sum += static_cast<double>(players);
    ++pass.bucket_count;
    pass.sum += static_cast<double>(players);
    ++pass.count;
    if (!pass.peak || players >= pass.peak->players) pass.peak = HistoryPeak{players, ts};
    const std::int64_t minute = ts / 60;
    if (pass.last_minute != minute) {
      ++pass.minutes;
      pass.last_minute = minute;
    }
  }
  close_bucket(pass);
  return pass;
}

StatsHistory history_of(Pass& pass, const HistoryRange& range, std::int64_t from, std::int64_t now) {
  StatsHistory out;
  out.from = from;
  out.to = now;
  out.bucket_seconds = range.bucket;
  out.points = std::move(pass.points);
  out.peak = pass.peak;
  if (pass.count > 0) out.average = pass.sum / static_cast<double>(pass.count);
  return out;
}

// The history and coverage of one key on `db`, which the caller holds alone.
Result<std::pair<StatsHistory, SampleCoverage>> read_history_and_coverage(SQLite::Database& db,
                                                                          std::string_view server_key,
                                                                          const HistoryRange& range,
                                                                          std::int64_t now, bool indexed) {
  const std::int64_t from = minus(now, range.window);
  return db::guarded("", [&] {
    const std::string key(server_key);
    std::optional<std::int64_t> first;
    RawStatement oldest(db, "SELECT MIN(ts) FROM stats_samples WHERE server = ?1");
    oldest.bind(1, key);
    if (oldest.step() && !oldest.is_null(0)) first = oldest.integer(0);
    oldest.reset();  // done before the next statement runs
    Pass pass = read_pass(db, key, from, now, range.bucket, indexed);
    SampleCoverage coverage;
    if (first) {
      // No sample lies before the first, so the pass's minutes from `from` on are the minutes
      // from the later of the two on.
      coverage.first_sample = first;
      coverage.recorded = recorded_share(*first, from, now, pass.minutes);
    }
    return std::make_pair(history_of(pass, range, from, now), coverage);
  });
}

json nullable(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }
json nullable(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

Result<HistoryRange> parse_history_range(std::string_view text) {
  for (const auto& range : ranges) {
    if (range.text == text) return range;
  }
  return fail(fmt::format("Unknown history range: {}", text));
}

std::optional<double> recorded_share(std::int64_t first_sample, std::int64_t from, std::int64_t now,
                                     std::int64_t minutes) noexcept {
  const std::int64_t start = std::max(from, first_sample);
  if (start >= now) return std::nullopt;
  const std::int64_t span = minus(now, start) / 60;
  const std::int64_t divisor = std::max<std::int64_t>(span, 1);
  return std::min(1.0, static_cast<double>(minutes) / static_cast<double>(divisor));
}

Result<StatsHistory> load_stats_history(StatsStore& store, std::string_view server_key,
                                        const HistoryRange& range, std::int64_t now) {
  const std::int64_t from = minus(now, range.window);
  return db::guarded("", [&] {
    Pass pass = store.connection.with([&](SQLite::Database& db) {
      return read_pass(db, std::string(server_key), from, now, range.bucket, store.has_history_index());
    });
    return history_of(pass, range, from, now);
  });
}

Result<std::pair<StatsHistory, SampleCoverage>> load_history_and_coverage(StatsStore& store,
                                                                          std::string_view server_key,
                                                                          const HistoryRange& range,
                                                                          std::int64_t now) {
  return store.connection.with(
      [&](SQLite::Database& db) {
        return read_history_and_coverage(db, server_key, range, now, store.has_history_index());
      });
}

Result<std::vector<std::pair<StatsHistory, SampleCoverage>>> load_histories(
    StatsStore& store, const std::vector<std::string>& keys, const HistoryRange& range, std::int64_t now,
    unsigned readers) {
  using Row = std::pair<StatsHistory, SampleCoverage>;
  std::vector<std::optional<Row>> rows(keys.size());
  if (store.file.empty() || readers <= 1 || keys.size() <= 1) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto row = load_history_and_coverage(store, keys[i], range, now);
      if (!row) return fail(row.error());
      rows[i] = std::move(*row);
    }
  } else {
    // Each reader takes the next key still unread, so a slow key holds up only its own reader.
    std::atomic<std::size_t> next = 0;
    std::mutex failure_mutex;
    std::optional<std::string> failure;
    auto read = [&] {
      auto db = store.take_reader();
      if (!db) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = db.error();
        return;
      }
      for (std::size_t i = next++; i < keys.size(); i = next++) {
        auto row = read_history_and_coverage(**db, keys[i], range, now, store.has_history_index());
        if (!row) {
          std::lock_guard lock(failure_mutex);
          if (!failure) failure = row.error();
          next = keys.size();
          break;
        }
        rows[i] = std::move(*row);
      }
      store.give_back(std::move(*db));
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::min<std::size_t>(readers, keys.size());
    for (std::size_t t = 1; t < count; ++t) threads.emplace_back(read);
    read();
    for (auto& thread : threads) thread.join();
    if (failure) return fail(*failure);
  }
  std::vector<Row> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back(std::move(*row));
  return out;
}

std::string stats_read_error(std::string_view error) {
  return fmt::format("Could not read stats history: {}", error);
}

void write_points(json& out, const std::vector<HistoryPoint>& points) {
  json list = json::array();
  list.get_ref<json::array_t&>().reserve(points.size());
  for (const auto& p : points) {
    json point = json::object();
    point["avgPlayers"] = p.avg_players;
    point["maxPlayers"] = p.max_players;
    point["slots"] = p.slots;
    point["ts"] = p.ts;
    list.push_back(std::move(point));
  }
  out["points"] = std::move(list);
}

void write_peak(json& out, const std::optional<HistoryPeak>& peak) {
  if (!peak) {
    out["peak"] = nullptr;
    return;
  }
  out["peak"] = json{{"players", peak->players}, {"ts", peak->ts}};
}

json stats_history_json(const StatsHistory& history) {
  json out = json::object();
  out["average"] = nullable(history.average);
  out["bucketSeconds"] = history.bucket_seconds;
  out["from"] = history.from;
  write_peak(out, history.peak);
  write_points(out, history.points);
  out["to"] = history.to;
  return out;
}

json server_history_json(const ServerHistory& row) {
  json out = json::object();
  out["average"] = nullable(row.history.average);
  out["color"] = row.color ? json(*row.color) : json(nullptr);
  out["connected"] = row.connected;
  out["firstSample"] = nullable(row.coverage.first_sample);
  out["id"] = row.id;
  out["name"] = row.name;
  write_peak(out, row.history.peak);
  out["players"] = nullable(row.players);
  write_points(out, row.history.points);
  out["recorded"] = nullable(row.coverage.recorded);
  out["recording"] = row.recording;
  out["slots"] = nullable(row.slots);
  return out;
}

bool history_order(const ServerHistory& a, const ServerHistory& b) {
  // std::string compares as unsigned bytes, and a proper prefix first.
  return platform::to_lower_unicode(a.name) < platform::to_lower_unicode(b.name);
}

void sort_history_rows(std::vector<ServerHistory>& rows) {
  // Each name is lower-cased once, not once a comparison.
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) keys.push_back(platform::to_lower_unicode(row.name));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<ServerHistory> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace brimvale::stats
