// Scheduled tasks of one saved server: removing them when the server goes.
#include "tasks/server_tasks.hpp"

#include "tasks/tasks.hpp"

namespace brimvale::tasks {

Result<void> delete_server_tasks(TaskStore& store, std::int64_t server_id) {
  auto deleted = db::guarded("", [&] {
    store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement statement(db, "DELETE FROM web_tasks WHERE server_id = ?1");
      statement.bind(1, server_id);
      statement.exec();
    });
    return true;
  });
  if (!deleted) return fail(deleted.error());
  return {};
}

}  // namespace brimvale::tasks
