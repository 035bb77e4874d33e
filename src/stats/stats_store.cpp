// The stats samples store: the stats_samples table, saving one sample a minute per server, pruning.
#include <limits>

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
  return std::make_unique<StatsStore>(std::move(*db));
}

Result<void> prune_stats(StatsStore& store, std::int64_t now) {
  // Set before the deletion, so a failing deletion waits for the next interval.
  store.set_last_prune(now);
  return db::guarded("", [&] {
    store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement prune(db, "DELETE FROM stats_samples WHERE ts < ?1");
      prune.bind(1, saturating_sub(now, retention_seconds));
      prune.exec();
    });
  });
}

Result<bool> save_stats_sample(StatsStore& store, std::string_view server_key, const ServerInfo& info,
                               std::int64_t now) {
  if (saturating_sub(now, store.last_prune()) >= prune_interval_seconds) {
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
