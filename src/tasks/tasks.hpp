// Scheduled tasks: the web_tasks table and its store.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.hpp"
#include "db/database.hpp"

namespace brimvale::tasks {

// The task store: its own connection to the database file behind its own mutex. It holds no
// other state. Built by open_tasks_store; kept for the run.
struct TaskStore {
  explicit TaskStore(SQLite::Database db) : connection(std::move(db)) {}

  db::LockedConnection connection;
};

// Opens the store on the database file at `path` and creates the table web_tasks when missing
// (no migrations: an existing table is left as it is). Failure: the database library's text
// (fatal at set-up). Any thread; at set-up on the main thread.
Result<std::unique_ptr<TaskStore>> open_tasks_store(const std::filesystem::path& path);

}  // namespace brimvale::tasks
