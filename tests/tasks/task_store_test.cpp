// Tests of the task store's constructor: the web_tasks table and what it leaves alone.
#include <gtest/gtest.h>

#include <fstream>

#include "support/sandbox.hpp"
#include "support/schema.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::tasks {
namespace {

namespace fs = std::filesystem;
using test::ColumnInfo;

class TaskStoreTest : public test::Sandbox {
 protected:
  fs::path db_path() const { return dir() / "fenmark.db"; }
};

constexpr const char* insert_task =
    "INSERT INTO web_tasks (server_id, name, trigger, action, timezone) "
    "VALUES (1, 'Restart', '{\"kind\":\"join\"}', '{\"kind\":\"say\",\"message\":\"hi\"}', 'UTC')";

TEST_F(TaskStoreTest, NewFileGetsTheTable) {
  auto store = open_tasks_store(db_path());
  ASSERT_TRUE(store) << store.error();
  const std::vector<ColumnInfo> want = {
      {"id", "INTEGER", false, std::nullopt, 1},
      {"server_id", "INTEGER", true},
      {"name", "TEXT", true},
      {"enabled", "INTEGER", true, "1"},
      {"trigger", "TEXT", true},
      {"action", "TEXT", true},
      {"timezone", "TEXT", true},
      {"last_run", "INTEGER", false},
      {"last_result", "TEXT", false},
      {"next_run", "INTEGER", false},
  };
  EXPECT_EQ(test::table_columns(db_path(), "web_tasks"), want);

  auto db = test::open_raw(db_path());
  db.exec(insert_task);
  SQLite::Statement row(db, "SELECT enabled, last_run, last_result, next_run FROM web_tasks");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getInt(), 1);
  EXPECT_TRUE(row.isColumnNull(1) && row.isColumnNull(2) && row.isColumnNull(3));
}

TEST_F(TaskStoreTest, IdsAreNeverReused) {
  ASSERT_TRUE(open_tasks_store(db_path()));
  auto db = test::open_raw(db_path());
  db.exec(insert_task);
  db.exec(insert_task);
  db.exec("DELETE FROM web_tasks WHERE id = 2");
  db.exec(insert_task);
  EXPECT_EQ(db.execAndGet("SELECT MAX(id) FROM web_tasks").getInt64(), 3);
}

TEST_F(TaskStoreTest, ExistingTablesAndRowsAreLeftAlone) {
  {
    auto db = test::open_raw(db_path());
    db.exec(
        "CREATE TABLE web_tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id INTEGER NOT NULL, name TEXT "
        "NOT NULL)");
    db.exec("INSERT INTO web_tasks (server_id, name) VALUES (7, 'kept')");
  }
  auto store = open_tasks_store(db_path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(test::table_columns(db_path(), "web_tasks").size(), 3u);
  EXPECT_EQ(
      test::open_raw(db_path()).execAndGet("SELECT name FROM web_tasks WHERE server_id = 7").getString(),
      "kept");
}

TEST_F(TaskStoreTest, AFileThatIsNoDatabaseFailsWithTheLibrarysText) {
  std::ofstream(db_path()) << std::string(4096, 'x');
  auto store = open_tasks_store(db_path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "file is not a database");
}

}  // namespace
}  // namespace brimvale::tasks
