// The web_tasks table: creating it, reading rows into tasks, and the run and next-run writes.
#include <algorithm>

#include <SQLiteCpp/Transaction.h>

#include <fmt/format.h>

#include "tasks/tasks.hpp"

namespace brimvale::tasks {
namespace {

// Keeps scheduled tasks in the SQLite table web_tasks through the TaskStore's locked connection.
// Each public function runs its statements inside store.connection.with, which holds the store's
// lock, and wraps them in db::guarded, which turns a thrown error into a failed Result.
// task_from_row turns each row into a Task, passing the trigger and action texts through the
// store's ParsedTexts caches. The bookkeeping writes either drop failures (set_next_run and the
// two record functions) or update only while the row still holds the values read earlier
// (claim_due_run, set_next_runs, replace_run_results), so a concurrent save, disable or delete is
// not overwritten.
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

// The column order fixes the indexes task_from_row reads: 0 is id through 9, next_run. A new
// column must be added in both places. The trailing space lets "FROM …" be appended directly.
#define TASK_COLUMNS \
  "SELECT id, server_id, name, enabled, trigger, action, timezone, last_run, last_result, next_run "

// An empty optional binds SQL NULL. The conditional updates compare with IS rather than =, because
// IS matches NULL to NULL while = with NULL is never true.
void bind_optional(SQLite::Statement& statement, int index, std::optional<std::int64_t> value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

// The value of stored text `text` from `cache`, read with `read` and kept on first sight within
// the cache's bounds.
template <class T, class Read>
T parsed_text(ParsedTextCache<T>& cache, std::string text, Read read, const char* what) {
  // Entries are looked up by exact text, so two texts that differ only in spacing are separate
  // entries.
  if (auto hit = cache.values.find(text); hit != cache.values.end()) return hit->second;
  auto value = read(text);
  // A read failure throws, so one bad row ends the whole query, and nothing is cached for it.
  if (!value) throw db::RowError(fmt::format("unreadable {}: {}", what, value.error()));
  // A text longer than the whole byte budget is returned without being kept, since keeping it
  // would force the cache to be emptied anyway.
  if (text.size() > TaskStore::parsed_cache_bytes) return std::move(*value);
  // Instead of removing single entries, the whole cache is dropped when one more text would pass
  // 20000 entries or 4 MiB. For example, with 4,194,000 bytes kept, a 500-byte text gives
  // 4,194,500 > 4,194,304, so the cache empties and restarts at 500 bytes.
  if (cache.values.size() >= TaskStore::parsed_cache_limit ||
      cache.bytes + text.size() > TaskStore::parsed_cache_bytes) {
    cache.values.clear();
    cache.bytes = 0;
  }
  cache.bytes += text.size();
  // The map keeps a copy of the value while the caller gets the moved original, so no caller
  // shares the cached object.
  cache.values.emplace(std::move(text), *value);
  return std::move(*value);
}

// One row as a Task; an unexpected column type or an unreadable trigger or action text throws
// RowError, which fails the whole query. The caller holds the store's lock (for `parsed`).
Task task_from_row(SQLite::Statement& row, TaskStore::ParsedTexts& parsed) {
  Task task;
  task.id = db::read_int64(row, 0);
  task.server_id = db::read_int64(row, 1);
  task.name = db::read_text(row, 2);
  // Any non-zero stored integer reads as enabled, while due_tasks and claim_due_run match only
  // enabled = 1.
  task.enabled = db::read_int64(row, 3) != 0;
  task.trigger = parsed_text(parsed.triggers, db::read_text(row, 4), trigger_from_text, "trigger");
  task.action = parsed_text(parsed.actions, db::read_text(row, 5), action_from_text, "action");
  task.timezone = db::read_text(row, 6);
  task.last_run = db::read_optional_int64(row, 7);
  task.last_result = db::read_optional_text(row, 8);
  task.next_run = db::read_optional_int64(row, 9);
  return task;
}

// `expected` only sizes the reservation; read_all still reads rows until the statement ends.
std::vector<Task> read_all(SQLite::Statement& statement, TaskStore::ParsedTexts& parsed, std::size_t expected = 0) {
  std::vector<Task> tasks;
  tasks.reserve(expected);
  while (statement.executeStep()) tasks.push_back(task_from_row(statement, parsed));
  return tasks;
}

// Runs one write, dropping any failure: its callers cannot act on one.
template <class F>
void write_quietly(TaskStore& store, F&& work) {
  (void)db::guarded("", [&] { return store.connection.with(work); });
}

}  // namespace

Result<std::unique_ptr<TaskStore>> open_tasks_store(const std::filesystem::path& path,
                                                    std::chrono::milliseconds busy_budget) {
  auto db = db::open_store_connection(path);
  if (!db) return fail(db.error());
  // The table is created on this connection before the TaskStore exists, so every later operation
  // can rely on it.
  auto created = db::guarded("", [&] { db->exec(create_table); });
  if (!created) return fail(created.error());
  return std::make_unique<TaskStore>(std::move(*db), busy_budget);
}

Result<Task> get_task(TaskStore& store, std::int64_t id) {
  auto found = db::guarded(access_failed_prefix, [&] {
    return store.connection.with([&](SQLite::Database& db) -> std::optional<Task> {
      SQLite::Statement statement(db, TASK_COLUMNS "FROM web_tasks WHERE id = ?1");
      statement.bind(1, id);
      // Having no row is not a failure inside guarded; it becomes no_such_task_text only after the
      // lock is released.
      if (!statement.executeStep()) return std::nullopt;
      return task_from_row(statement, store.parsed);
    });
  });
  if (!found) return fail(found.error());
  if (!*found) return fail(std::string(no_such_task_text));
  return std::move(**found);
}

Result<std::vector<Task>> list_tasks(TaskStore& store) {
  return db::guarded(access_failed_prefix, [&] {
    return store.connection.with([&](SQLite::Database& db) {
      // Room for every row up front: growing a list of thousands of tasks step by step cost
      // about as much as reading them.
      const auto rows = db.execAndGet("SELECT COUNT(*) FROM web_tasks").getInt64();
      // Ordered by server, then by id; with AUTOINCREMENT, each server's tasks appear in the order
      // they were inserted.
      SQLite::Statement statement(db, TASK_COLUMNS "FROM web_tasks ORDER BY server_id, id");
      // The count is only a reservation hint, so a differing number of rows from the select is
      // still read in full.
      return read_all(statement, store.parsed, static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)));
    });
  });
}

Result<std::vector<Task>> due_tasks(TaskStore& store, std::int64_t now) {
  return db::guarded(access_failed_prefix, [&] {
    return store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement statement(
          db, TASK_COLUMNS "FROM web_tasks WHERE enabled = 1 AND next_run IS NOT NULL AND next_run <= ?1");
      statement.bind(1, now);
      return read_all(statement, store.parsed);
    });
  });
}

// Deleting a missing id changes nothing and still succeeds.
Result<void> delete_task(TaskStore& store, std::int64_t id) {
  return db::guarded(access_failed_prefix, [&] {
    store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement statement(db, "DELETE FROM web_tasks WHERE id = ?1");
      statement.bind(1, id);
      statement.exec();
    });
  });
}

void set_next_run(TaskStore& store, std::int64_t id, std::optional<std::int64_t> next_run) {
  // write_quietly drops any failure, and the changed-row count the lambda returns is not used, so
  // a deleted row is no error.
  write_quietly(store, [&](SQLite::Database& db) {
    SQLite::Statement statement(db, "UPDATE web_tasks SET next_run = ?1 WHERE id = ?2");
    bind_optional(statement, 1, next_run);
    statement.bind(2, id);
    return statement.exec();
  });
}

void record_task_run(TaskStore& store, std::int64_t id, std::int64_t last_run, std::string_view result,
                     std::optional<std::int64_t> next_run) {
  // All three columns are set in one statement, so no reader sees the new last run alongside the
  // old next run.
  write_quietly(store, [&](SQLite::Database& db) {
    SQLite::Statement statement(db,
                                "UPDATE web_tasks SET last_run = ?1, last_result = ?2, next_run = ?3 WHERE id = ?4");
    statement.bind(1, last_run);
    statement.bind(2, std::string(result));
    bind_optional(statement, 3, next_run);
    statement.bind(4, id);
    return statement.exec();
  });
}

void record_run_result(TaskStore& store, std::int64_t id, std::int64_t last_run, std::string_view result) {
  write_quietly(store, [&](SQLite::Database& db) {
    // next_run is left out of the SET, so a claim or save made while the run was going keeps its
    // next run.
    SQLite::Statement statement(db, "UPDATE web_tasks SET last_run = ?1, last_result = ?2 WHERE id = ?3");
    statement.bind(1, last_run);
    statement.bind(2, std::string(result));
    statement.bind(3, id);
    return statement.exec();
  });
}

Result<std::vector<RunShowing>> runs_showing(TaskStore& store, std::string_view from) {
  return db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) {
      // The comparison is exact, and a null last_result never matches `=`.
      SQLite::Statement statement(db, "SELECT id, last_run FROM web_tasks WHERE last_result = ?1 ORDER BY id");
      statement.bind(1, std::string(from));
      std::vector<RunShowing> runs;
      while (statement.executeStep())
        runs.push_back(RunShowing{db::read_int64(statement, 0), db::read_optional_int64(statement, 1)});
      return runs;
    });
  });
}

Result<void> replace_run_results(TaskStore& store, const std::vector<RunShowing>& runs, std::string_view from,
                                 std::string_view to) {
  // An empty list returns before the lock is taken or a transaction opened.
  if (runs.empty()) return {};
  return db::guarded("", [&] {
    store.connection.with([&](SQLite::Database& db) {
      // If any statement throws before commit, the Transaction's destructor rolls back, so either
      // every row is written or none is.
      SQLite::Transaction transaction(db);
      SQLite::Statement statement(
          db, "UPDATE web_tasks SET last_result = ?1 WHERE id = ?2 AND last_result = ?3 AND last_run IS ?4");
      for (const auto& run : runs) {
        statement.bind(1, std::string(to));
        statement.bind(2, run.id);
        statement.bind(3, std::string(from));
        bind_optional(statement, 4, run.last_run);
        statement.exec();
        // reset lets the one prepared statement run again; every parameter is bound afresh before
        // each exec.
        statement.reset();
      }
      transaction.commit();
    });
  });
}

bool claim_due_run(TaskStore& store, std::int64_t id, std::optional<std::int64_t> due, std::int64_t last_run,
                   std::string_view result, std::optional<std::int64_t> next_run) {
  auto changed = db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) {
      // next_run IS ?5 compares against the value read as due. Of two claims for the same due
      // time, the first writes the new next run and the second then matches no row.
      SQLite::Statement statement(db,
                                  "UPDATE web_tasks SET last_run = ?1, last_result = ?2, next_run = ?3 "
                                  "WHERE id = ?4 AND enabled = 1 AND next_run IS ?5");
      statement.bind(1, last_run);
      statement.bind(2, std::string(result));
      bind_optional(statement, 3, next_run);
      statement.bind(4, id);
      bind_optional(statement, 5, due);
      return statement.exec();
    });
  });
  // A failed write and zero changed rows both give false; the failure text is not passed on.
  return changed && *changed == 1;
}

Result<void> set_next_runs(TaskStore& store, const std::vector<NextRunWrite>& writes) {
  if (writes.empty()) return {};
  return db::guarded("", [&] {
    store.connection.with([&](SQLite::Database& db) {
      SQLite::Transaction transaction(db);
      // Each write is guarded by `seen`. If a save stored a new next run after the pass read
      // `seen`, the IS test fails and the save's value stays.
      SQLite::Statement statement(db, "UPDATE web_tasks SET next_run = ?1 WHERE id = ?2 AND next_run IS ?3");
      for (const auto& write : writes) {
        bind_optional(statement, 1, write.next_run);
        statement.bind(2, write.id);
        bind_optional(statement, 3, write.seen);
        statement.exec();
        // Resetting reuses the one prepared statement for every write in the batch.
        statement.reset();
      }
      transaction.commit();
    });
  });
}

}  // namespace brimvale::tasks
