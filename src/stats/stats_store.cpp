// The stats samples store: the stats_samples table, saving one sample a minute per server, pruning.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Transaction.h>

#include "log/log.hpp"
#include "stats/stats.hpp"

namespace brimvale::stats {
namespace {

constexpr const char* create_batch =
    "CREATE TABLE IF NOT EXISTS stats_samples (\n"
    "    server      TEXT NOT NULL,\n"
    "    ts          INTEGER NOT NULL,\n"
    "    players     INTEGER NOT NULL,\n"
    "    max_players INTEGER NOT NULL,\n"
    "    queued      INTEGER NOT NULL,\n"
    "    fps         REAL NOT NULL,\n"
    "    entities    INTEGER NOT NULL,\n"
    "    memory      INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS stats_samples_server_ts\n"
    "    ON stats_samples (server, ts);";

// The history reads every column it needs from this index alone (see history.cpp).
constexpr const char* create_history_index =
    "CREATE INDEX IF NOT EXISTS stats_samples_history\n"
    "    ON stats_samples (server, ts, players, max_players)";

constexpr std::string_view log_target = "brimvale_lib";

bool history_index_exists(SQLite::Database& db) {
  SQLite::Statement probe(
      db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'stats_samples_history'");
  return probe.executeStep();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<StatsStore>> open_stats_store(const std::filesystem::path& path) {
  auto db = db::open_store_connection(path);
  if (!db) return fail(db.error());
  auto created = db::guarded("", [&] {
    db->exec(create_batch);
    // A sample a minute for every recorded server.
    db::sync_at_checkpoints(*db);
    return history_index_exists(*db);
  });
  if (!created) return fail(created.error());
  auto store = std::make_unique<StatsStore>(std::move(*db), path);
  store->set_history_index(*created);
  return store;
}

Result<void> build_history_index(StatsStore& store) {
  if (store.has_history_index()) return {};
  // One statement, so an interrupted build (the program ending) leaves no part of the index: the
  // next start finds it missing and builds it again.
  auto build = [](SQLite::Database& db) {
    db::StoppableWrites stoppable;
    db.exec(create_history_index);
  };
  Result<void> built;
  if (store.file.empty()) {
    built = db::guarded("", [&] { store.connection.with(build); });
  } else {
    auto db = db::open_store_connection(store.file);
    if (!db) return fail(db.error());
    db::end_waits_at_stop(*db);
    built = db::guarded("", [&] { build(*db); });
  }
  if (!built) return built;
  store.set_history_index(true);
  return {};
}

bool StatsStore::claim_daily_prune(std::int64_t now) {
  std::lock_guard lock(last_prune_mutex_);
  if (pruning_ || !prune_due(last_prune_, now)) return false;
  pruning_ = true;
  return true;
}

void StatsStore::end_daily_prune() {
  std::lock_guard lock(last_prune_mutex_);
  pruning_ = false;
}

void StatsStore::forget_prune(std::int64_t started_at) {
  std::lock_guard lock(last_prune_mutex_);
  if (last_prune_ == started_at) last_prune_ = std::numeric_limits<std::int64_t>::min();
}

bool prune_due(std::int64_t last_prune, std::int64_t now) noexcept {
  return now < last_prune || saturating_sub(now, last_prune) >= prune_interval_seconds;
}

namespace {

// One server key of a prune and the oldest sample it still has.
struct PruneKey {
  std::string key;
  std::optional<std::int64_t> oldest;
};

// The key's oldest time as a number; none without samples, or when the oldest is a text another
// program wrote (it is never below a number, so no prune could delete it).
std::optional<std::int64_t> oldest_sample(SQLite::Statement& query, const std::string& key) {
  query.reset();
  query.bind(1, key);
  if (!query.executeStep()) return std::nullopt;
  std::optional<std::int64_t> oldest;
  if (const SQLite::Column value = query.getColumn(0); value.isInteger() || value.isFloat()) oldest = value.getInt64();
  query.reset();  // done before the next statement runs
  return oldest;
}

// Every text key of the table, one index seek each, with its oldest sample.
std::vector<PruneKey> prune_keys(SQLite::Database& db) {
  // Keys are texts (the column's affinity makes them so); a blob put there by another program
  // could never match a text key, so it is left alone rather than sought forever.
  SQLite::Statement first(
      db, "SELECT server FROM stats_samples WHERE typeof(server) = 'text' ORDER BY server LIMIT 1");
  SQLite::Statement next(db,
                         "SELECT server FROM stats_samples WHERE server > ?1 AND typeof(server) = 'text'\n"
                         "    ORDER BY server LIMIT 1");
  SQLite::Statement oldest(db, "SELECT MIN(ts) FROM stats_samples WHERE server = ?1");
  std::vector<PruneKey> keys;
  for (bool found = first.executeStep(); found; found = next.executeStep()) {
    SQLite::Statement& step = keys.empty() ? first : next;
    std::string key = step.getColumn(0).getString();
    step.reset();  // done before the next statement runs
    auto when = oldest_sample(oldest, key);
    keys.push_back(PruneKey{key, when});
    next.reset();
    next.bind(1, key);
  }
  return keys;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

Result<bool> delete_samples_before(StatsStore& store, std::int64_t cutoff, const PruneOptions& options) {
  // Old rows go in time order, a slice of time over every key per chunk: the table keeps its
  // rows in the order they were written, minute by minute across all servers, so a slice of time
  // is a short run of table pages, while one key's day is spread over a page per sample. Each key's
  // rows of the slice are one range of the (server, ts) index; no chunk scans the table.
  //
  // Stopped store work (the program ending) ends it before its next chunk, and a chunk it cut
  // short was rolled back whole: what committed stays, the rest is left for the next prune.
  if (db::store_work_stopped()) return false;
  auto listed = db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) { return prune_keys(db); }, options.deadline);
  });
  if (!listed) {
    if (db::store_work_stopped()) return false;
    return fail(listed.error());
  }
  std::vector<PruneKey> keys = std::move(*listed);
  const std::int64_t chunk_rows = std::max<std::int64_t>(options.chunk_rows, 1);

  for (bool first = true;; first = false) {
    // The oldest sample left decides where the next slice begins, so gaps in time cost nothing.
    std::optional<std::int64_t> oldest;
    std::size_t old_keys = 0;
    for (const auto& k : keys) {
      if (!k.oldest || *k.oldest >= cutoff) continue;
      ++old_keys;
      oldest = std::min(oldest.value_or(*k.oldest), *k.oldest);
    }
    if (!oldest) return true;
    if (!first) {
      if (options.deadline && std::chrono::steady_clock::now() >= *options.deadline) return false;
      if (options.pause.count() > 0) std::this_thread::sleep_for(options.pause);
    }
    if (db::store_work_stopped()) return false;
    // About chunk_rows rows when each key has a sample a minute; the budget below bounds it anyway.
    const std::int64_t slice =
        std::max<std::int64_t>(60, 60 * chunk_rows / static_cast<std::int64_t>(old_keys));
    const std::int64_t until = std::min(cutoff, saturating_add(*oldest, slice));
    // The keys' oldest samples as this chunk leaves them; taken over only once it committed, as
    // the chunk may be rolled back and run again when the file was locked.
    std::vector<PruneKey> after_chunk;
    auto chunk = db::guarded("", [&] {
      // The program's end rolls it back whole; the next prune deletes its rows.
      db::StoppableWrites stoppable;
      return store.connection.with([&](SQLite::Database& db) {
        after_chunk = keys;
        // Immediate: the write lock is taken (or waited for) before the first read, so no other
        // connection's commit can make this transaction's snapshot stale halfway through.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement erase(
            db,
            "DELETE FROM stats_samples WHERE rowid IN (SELECT rowid FROM stats_samples\n"
            "    INDEXED BY stats_samples_server_ts WHERE server = ?1 AND ts < ?2 LIMIT ?3)");
        SQLite::Statement min_ts(db, "SELECT MIN(ts) FROM stats_samples WHERE server = ?1");
        std::int64_t budget = chunk_rows;
        for (auto& k : after_chunk) {
          if (budget <= 0) break;
          if (!k.oldest || *k.oldest >= until) continue;
          erase.reset();
          erase.bind(1, k.key);
          erase.bind(2, until);
          erase.bind(3, budget);
          budget -= erase.exec();
          k.oldest = oldest_sample(min_ts, k.key);
        }
        transaction.commit();
        return chunk_rows - budget;
      }, options.deadline);
    });
    if (!chunk) {
      if (db::store_work_stopped()) return false;
      return fail(chunk.error());
    }
    keys = std::move(after_chunk);
    // A chunk that neither deleted a row nor found the oldest sample later (values no comparison
    // reaches) would be repeated forever: what is left stays.
    std::optional<std::int64_t> after;
    for (const auto& k : keys) {
      if (k.oldest && *k.oldest < cutoff) after = std::min(after.value_or(*k.oldest), *k.oldest);
    }
    if (*chunk == 0 && after && *after <= *oldest) return true;
  }
}

Result<std::unique_ptr<SQLite::Database>> StatsStore::take_reader() {
  {
    std::lock_guard lock(readers_mutex_);
    if (!idle_readers_.empty()) {
      auto reader = std::move(idle_readers_.back());
      idle_readers_.pop_back();
      return reader;
    }
  }
  auto db = db::open_store_connection(file);
  if (!db) return fail(db.error());
  auto reader = std::make_unique<SQLite::Database>(std::move(*db));
  // The history reads a month of rows per server: mapped pages spare a read call and a copy for
  // every page. The library caps the mapping at 2 GiB; pages beyond it are read as usual.
  auto mapped = db::guarded("", [&] { reader->exec("PRAGMA mmap_size = 2147418112"); });
  if (!mapped) return fail(mapped.error());
  return reader;
}

void StatsStore::give_back(std::unique_ptr<SQLite::Database> reader) {
  std::lock_guard lock(readers_mutex_);
  idle_readers_.push_back(std::move(reader));
}

Result<bool> prune_stats(StatsStore& store, std::int64_t now) {
  // Set once the deletion went through: a failed or stopped one is tried again at the next save.
  auto done = delete_samples_before(store, saturating_sub(now, retention_seconds));
  if (!done) return fail(done.error());
  if (*done) store.set_last_prune(now);
  return *done;
}

Result<bool> prune_stats_for(StatsStore& store, std::int64_t now, std::chrono::milliseconds budget) {
  store.set_last_prune(now);
  PruneOptions options;
  options.pause = std::chrono::milliseconds(0);
  options.deadline = std::chrono::steady_clock::now() + budget;
  return delete_samples_before(store, saturating_sub(now, retention_seconds), options);
}

Result<bool> finish_prune(StatsStore& store) {
  const std::int64_t last = store.last_prune();
  if (last == std::numeric_limits<std::int64_t>::min()) return true;
  auto done = delete_samples_before(store, saturating_sub(last, retention_seconds));
  // Not a day later: the next save finds a prune due and starts it.
  if (!done || !*done) store.forget_prune(last);
  return done;
}

namespace {

// The daily prune, after a save and apart from it: the save's caller (a page command, a recorder
// run) never waits for a month of deletions.
void start_daily_prune(StatsStore& store, std::int64_t now) {
  if (!store.claim_daily_prune(now)) return;
  auto prune = [&store, now] {
    try {
      if (auto pruned = prune_stats(store, now); !pruned)
        log::warn(log_target, "Could not prune old stats samples: {}", pruned.error());
    } catch (const std::exception& e) {
      log::warn(log_target, "Could not prune old stats samples: {}", e.what());
    }
    store.end_daily_prune();
  };
  if (store.run_in_background) {
    store.run_in_background(std::move(prune));
  } else {
    prune();
  }
}

}  // namespace

Result<bool> save_stats_sample(StatsStore& store, std::string_view server_key, const ServerInfo& info,
                               std::int64_t now) {
  auto saved = db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) {
      const std::string key(server_key);
      std::optional<std::int64_t> newest_ts;
      {
        // Finished before the insert: a look-up still open keeps its read transaction, and SQLite
        // refuses a write inside one at once, without waiting, when another connection holds the
        // file or has written since ("database is locked").
        SQLite::Statement newest(db, "SELECT MAX(ts) FROM stats_samples WHERE server = ?1");
        newest.bind(1, key);
        if (newest.executeStep() && !newest.isColumnNull(0)) newest_ts = db::read_int64(newest, 0);
      }
      if (newest_ts) {
        const std::int64_t age = saturating_sub(now, *newest_ts);
        if (age >= 0 && age < sample_spacing_seconds) return false;
      }
      SQLite::Statement insert(db,
                               "INSERT INTO stats_samples\n"
                               "    (server, ts, players, max_players, queued, fps, entities, memory)\n"
                               "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      insert.bind(1, key);
      insert.bind(2, now);
      insert.bind(3, info.Players);
      insert.bind(4, info.MaxPlayers);
      insert.bind(5, info.Queued);
      insert.bind(6, info.Framerate);
      insert.bind(7, info.EntityCount);
      insert.bind(8, info.Memory);
      insert.exec();
      return true;
    });
  });
  if (saved) start_daily_prune(store, now);
  return saved;
}

}  // namespace brimvale::stats
