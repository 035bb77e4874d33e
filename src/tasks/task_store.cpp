// The web_tasks table: creating it on a store's own connection.
#include "tasks/tasks.hpp"

namespace brimvale::tasks {
namespace {

constexpr const char* create_table =
    "CREATE TABLE IF NOT EXISTS web_tasks (\n"
    "    id          INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    server_id   INTEGER NOT NULL,\n"
    "    name        TEXT NOT NULL,\n"
    "    enabled     INTEGER NOT NULL DEFAULT 1,\n"
    "    trigger     TEXT NOT NULL,\n"
    "    action      TEXT NOT NULL,\n"
    "    timezone    TEXT NOT NULL,\n"
    "    last_run    INTEGER,\n"
    "    last_result TEXT,\n"
    "    next_run    INTEGER\n"
    ");";

}  // namespace

Result<std::unique_ptr<TaskStore>> open_tasks_store(const std::filesystem::path& path) {
  auto db = db::open_store_connection(path);
  if (!db) return fail(db.error());
  auto created = db::guarded("", [&] { db->exec(create_table); });
  if (!created) return fail(created.error());
  return std::make_unique<TaskStore>(std::move(*db));
}

}  // namespace brimvale::tasks
