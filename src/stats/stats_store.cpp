// The stats samples store: the stats_samples table, saving one sample a minute per server, pruning.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <SQLiteCpp/Transaction.h>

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
    "    ON stats_samples (server, ts);\n"
    // The history reads every column it needs from this index alone (see history.cpp).
    "CREATE INDEX IF NOT EXISTS stats_samples_history\n"
    "    ON stats_samples (server, ts, players, max_players);";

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
  auto created = db::guarded("", [&] { db->exec(create_batch); });
  if (!created) return fail(created.error());
  return std::make_unique<StatsStore>(std::move(*db), path);
}

bool prune_due(std::int64_t last_prune, std::int64_t now) noexcept {
  return now < last_prune || saturating_sub(now, last_prune) >= prune_interval_seconds;
}

Result<bool> delete_samples_before(StatsStore& store, std::int64_t cutoff, const PruneOptions& options) {
  // Key by key along the (server, ts) index: each key's old rows are one short range of it, so no
  // chunk scans the table, and the last chunk, which finds nothing more, costs a seek or two a key.
  // Keys are texts (the column's affinity makes them so); a blob put there by another program
  // could never match a text key, so it is left alone rather than sought forever.
  std::optional<std::string> key;  // the key being pruned, or the last one finished
  bool key_done = false;           // `key` has no old row left: go on after it
  for (bool first = true;; first = false) {
    if (!first) {
      if (options.deadline && std::chrono::steady_clock::now() >= *options.deadline) return false;
      if (options.pause.count() > 0) std::this_thread::sleep_for(options.pause);
    }
    auto chunk = db::guarded("", [&] {
      return store.connection.with([&](SQLite::Database& db) {
        // Immediate: the write lock is taken (or waited for) before the first read, so no other
        // connection's commit can make this transaction's snapshot stale halfway through.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement first_key(db, "SELECT server FROM stats_samples WHERE typeof(server) = 'text'\n"
                                       "    ORDER BY server LIMIT 1");
        SQLite::Statement same_key(db, "SELECT server FROM stats_samples WHERE server >= ?1\n"
                                      "    AND typeof(server) = 'text' ORDER BY server LIMIT 1");
        SQLite::Statement next_key(db, "SELECT server FROM stats_samples WHERE server > ?1\n"
                                      "    AND typeof(server) = 'text' ORDER BY server LIMIT 1");
        SQLite::Statement erase(db,
                                "DELETE FROM stats_samples WHERE rowid IN (SELECT rowid FROM stats_samples\n"
                                "    INDEXED BY stats_samples_server_ts WHERE server = ?1 AND ts < ?2 LIMIT ?3)");
        std::int64_t budget = std::max<std::int64_t>(options.chunk_rows, 1);
        while (budget > 0) {
          SQLite::Statement& find = !key ? first_key : key_done ? next_key : same_key;
          find.reset();
          if (key) find.bind(1, *key);
          if (!find.executeStep()) {
            transaction.commit();
            return true;
          }
          key = find.getColumn(0).getString();
          erase.reset();
          erase.bind(1, *key);
          erase.bind(2, cutoff);
          erase.bind(3, budget);
          const std::int64_t deleted = erase.exec();
          budget -= deleted;
          key_done = budget > 0;  // fewer than asked for: this key is clean
        }
        transaction.commit();
        return false;
      });
    });
    if (!chunk) return fail(chunk.error());
    if (*chunk) return true;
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

Result<void> prune_stats(StatsStore& store, std::int64_t now) {
  // Set before the deletion, so a failing deletion waits for the next interval.
  store.set_last_prune(now);
  auto done = delete_samples_before(store, saturating_sub(now, retention_seconds));
  if (!done) return fail(done.error());
  return {};
}

Result<bool> prune_stats_for(StatsStore& store, std::int64_t now, std::chrono::milliseconds budget) {
  store.set_last_prune(now);
  PruneOptions options;
  options.pause = std::chrono::milliseconds(0);
  options.deadline = std::chrono::steady_clock::now() + budget;
  return delete_samples_before(store, saturating_sub(now, retention_seconds), options);
}

Result<void> finish_prune(StatsStore& store) {
  const std::int64_t last = store.last_prune();
  if (last == std::numeric_limits<std::int64_t>::min()) return {};
  auto done = delete_samples_before(store, saturating_sub(last, retention_seconds));
  if (!done) return fail(done.error());
  return {};
}

Result<bool> save_stats_sample(StatsStore& store, std::string_view server_key, const ServerInfo& info,
                               std::int64_t now) {
  if (prune_due(store.last_prune(), now)) {
    if (auto pruned = prune_stats(store, now); !pruned) return fail(pruned.error());
  }
  return db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) {
      const std::string key(server_key);
      SQLite::Statement newest(db, "SELECT MAX(ts) FROM stats_samples WHERE server = ?1");
      newest.bind(1, key);
      if (newest.executeStep() && !newest.isColumnNull(0)) {
        const std::int64_t age = saturating_sub(now, db::read_int64(newest, 0));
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
}

}  // namespace brimvale::stats
