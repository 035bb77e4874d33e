// The recording switch of saved servers: the record column of the servers table, through its own store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "base/result.hpp"
#include "db/database.hpp"

namespace brimvale::extra {

// The recording-switch store: a second connection to the database, used only for `record`.
// Built by open_extra_store; kept for the run.
struct ExtraStore {
  explicit ExtraStore(SQLite::Database db) : connection(std::move(db)) {}

  db::LockedConnection connection;
};

// Saved-server id to its switch. A server missing from the map counts as not recorded.
using RecordingFlags = std::unordered_map<std::int64_t, bool>;

// Opens the store on the database file at `path` and adds the column
// "record INTEGER NOT NULL DEFAULT 1" to the servers table when it is missing (rows then start
// recorded). The servers table must exist (open_servers_store runs first). Failure: the database
// library's text (fatal at set-up). Main thread at set-up.
Result<std::unique_ptr<ExtraStore>> open_extra_store(const std::filesystem::path& path);

// The operations below may be called from any thread; each takes the store's lock for its one
// statement only.

// Whether server `id` is recorded: any non-zero integer is on. A missing row, a database error or
// a value that is not an integer reads as off. Never fails. Locks the store for one statement.
bool is_recorded(ExtraStore& store, std::int64_t id) noexcept;

// Switches recording of `id` on or off (stored as 1 or 0). An id without a row succeeds and
// changes nothing. Failure: the database library's own text, with no sentence around it, as the
// user is shown it. Locks the store for one statement.
Result<void> set_recorded(ExtraStore& store, std::int64_t id, bool record);

// Every saved server's switch. Failure: the library's own text for the first database error or
// unreadable row (a value that is not an integer), and no map. Locks the store for one statement.
Result<RecordingFlags> load_recording_flags(ExtraStore& store);

}  // namespace brimvale::extra
