// Recording switch: the ExtraStore, its migration and the reads and writes of the record column.
#include "extra/extra.hpp"

#include <utility>

namespace brimvale::extra {

Result<std::unique_ptr<ExtraStore>> open_extra_store(const std::filesystem::path& path) {
  auto db = db::open_store_connection(path);
  if (!db) return fail(db.error());
  // Checking for the column first lets every start run this safely: once record exists, no ALTER
  // runs and the stored switches keep their values.
  auto migrated = db::guarded("", [&] {
    if (!db::column_exists(*db, "servers", "record")) {
      db->exec("ALTER TABLE servers ADD COLUMN record INTEGER NOT NULL DEFAULT 1;");
    }
  });
  if (!migrated) return fail(migrated.error());
  // The connection moves into the store only after the migration succeeded; on failure it goes out
  // of scope here with the error returned.
  return std::make_unique<ExtraStore>(std::move(*db));
}

bool is_recorded(ExtraStore& store, std::int64_t id) noexcept {
  auto on = db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement query(db, "SELECT record FROM servers WHERE id = ?1");
      query.bind(1, id);
      return query.executeStep() && db::read_int64(query, 0) != 0;
    });
  });
  // Off unless both hold: the guarded call produced a value, and the row was found with a non-zero
  // record.
  return on && *on;
}

Result<void> set_recorded(ExtraStore& store, std::int64_t id, bool record) {
  return db::guarded("", [&] {
    store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement update(db, "UPDATE servers SET record = ?1 WHERE id = ?2");
      update.bind(1, static_cast<std::int32_t>(record ? 1 : 0));
      update.bind(2, id);
      update.exec();
    });
  });
}

Result<RecordingFlags> load_recording_flags(ExtraStore& store) {
  // The guard wraps the whole loop, so one unreadable row fails the call and the partly filled map
  // is thrown away.
  return db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement query(db, "SELECT id, record FROM servers");
      RecordingFlags flags;
      while (query.executeStep()) flags[db::read_int64(query, 0)] = db::read_int64(query, 1) != 0;
      return flags;
    });
  });
}

}  // namespace brimvale::extra
