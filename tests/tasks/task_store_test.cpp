// Tests of the task store: the web_tasks table, reading rows, and the run and next-run writes.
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

  // The store is opened on first use and then shared by every later call in the test.
  TaskStore& store() {
    if (!store_) {
      auto opened = open_tasks_store(db_path());
      EXPECT_TRUE(opened) << opened.error();
      store_ = std::move(*opened);
    }
    return *store_;
  }

  // A row written straight into the table: server, enabled, next run, trigger and action texts.
  std::int64_t insert(std::int64_t server, bool enabled, std::optional<std::int64_t> next_run,
                      std::string trigger = R"({"kind":"interval","minutes":5})",
                      std::string action = R"({"kind":"say","message":"hi"})") {
    // Opening the store first makes sure the table exists before the raw insert.
    store();
    auto db = test::open_raw(db_path());
    SQLite::Statement row(db,
                          "INSERT INTO web_tasks (server_id, name, enabled, trigger, action, timezone, next_run) "
                          "VALUES (?1, 'T', ?2, ?3, ?4, 'UTC', ?5)");
    row.bind(1, server);
    row.bind(2, enabled ? 1 : 0);
    row.bind(3, trigger);
    row.bind(4, action);
    // When no next run is given, ?5 stays unbound and is therefore NULL.
    if (next_run) row.bind(5, *next_run);
    row.exec();
    return db.getLastInsertRowid();
  }

  static std::vector<std::int64_t> ids(const std::vector<Task>& tasks) {
    std::vector<std::int64_t> out;
    // -1 stands for a task that has no id.
    for (const auto& t : tasks) out.push_back(t.id.value_or(-1));
    return out;
  }

  std::unique_ptr<TaskStore> store_;
};

// Leaves enabled, last_run, last_result and next_run to the table's defaults.
constexpr const char* insert_task =
    "INSERT INTO web_tasks (server_id, name, trigger, action, timezone) "
    "VALUES (1, 'Restart', '{\"kind\":\"join\"}', '{\"kind\":\"say\",\"message\":\"hi\"}', 'UTC')";

TEST_F(TaskStoreTest, NewFileGetsTheTable) {
  auto store = open_tasks_store(db_path());
  ASSERT_TRUE(store) << store.error();
  // enabled defaults to 1, and last_run, last_result and next_run are the only columns that may be
  // NULL.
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
  // Without AUTOINCREMENT, the third insert would take id 2 again once 2 was deleted, since that
  // was the largest id. With it, the id is 3.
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
  // The existing three-column table gains no columns and keeps its row.
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(test::table_columns(db_path(), "web_tasks").size(), 3u);
  EXPECT_EQ(
      test::open_raw(db_path()).execAndGet("SELECT name FROM web_tasks WHERE server_id = 7").getString(),
      "kept");
}

TEST_F(TaskStoreTest, AFileThatIsNoDatabaseFailsWithTheLibrarysText) {
  // 4096 bytes of 'x' have no SQLite header, and the error is SQLite's own text for that.
  std::ofstream(db_path()) << std::string(4096, 'x');
  auto store = open_tasks_store(db_path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "file is not a database");
}

TEST_F(TaskStoreTest, RowsReadBackAsTasks) {
  const auto id = insert(4, true, 1700000000, R"({"kind":"daily","times":["04:00"],"days":[1]})",
                         R"({"kind":"restart","seconds":60,"message":"bye"})");
  // enabled = 5 is read back as true.
  test::open_raw(db_path()).exec("UPDATE web_tasks SET enabled = 5, last_run = 10, last_result = 'Done'");
  auto task = get_task(store(), id);
  ASSERT_TRUE(task) << task.error();
  Task want;
  want.id = id;
  want.server_id = 4;
  want.name = "T";
  want.enabled = true;  // any value but 0
  want.trigger = Trigger{Trigger::Daily{{"04:00"}, {1}}};
  want.action = Action{Action::Restart{60, "bye"}};
  want.timezone = "UTC";
  want.last_run = 10;
  want.last_result = "Done";
  want.next_run = 1700000000;
  EXPECT_EQ(*task, want);

  auto missing = get_task(store(), id + 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "That task no longer exists.");
  // Deleting an id that has no row still reports success.
  EXPECT_TRUE(delete_task(store(), id + 100));
}

TEST_F(TaskStoreTest, ListIsByServerThenIdAndDueTakesEnabledTasksUpToNow) {
  const auto b2 = insert(2, true, 100);
  const auto a1 = insert(1, true, 101);
  const auto a2 = insert(1, false, 50);   // disabled: never due
  const auto b3 = insert(2, true, std::nullopt);  // no next run: never due
  const auto c1 = insert(3, true, 99);
  auto all = list_tasks(store());
  ASSERT_TRUE(all) << all.error();
  // The order is server first, then id: server 1 holds a1 and a2, server 2 holds b2 and b3, and c1
  // comes last.
  EXPECT_EQ(ids(*all), (std::vector<std::int64_t>{a1, a2, b2, b3, c1}));

  // Only b2 (100) and c1 (99) are due. a1's 101 is after now, a2 is disabled and b3 has no next
  // run.
  auto due = due_tasks(store(), 100);
  ASSERT_TRUE(due) << due.error();
  EXPECT_EQ(ids(*due), (std::vector<std::int64_t>{b2, c1}));  // next run == now is due
}

TEST_F(TaskStoreTest, OneUnreadableRowHidesTheListUntilDeleted) {
  const auto good = insert(1, true, 10);
  const auto bad = insert(1, true, 10, R"({"kind":"join"})", "not json");
  // One row with an unreadable action fails the whole list and the whole due query, not just that
  // row.
  for (auto result : {list_tasks(store()), due_tasks(store(), 20)}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Could not access tasks: ")) << result.error();
  }
  auto one = get_task(store(), bad);
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().starts_with("Could not access tasks: ")) << one.error();
  // Other rows can still be fetched one at a time, and deleting the bad row clears the list again.
  EXPECT_TRUE(get_task(store(), good));

  ASSERT_TRUE(delete_task(store(), bad));
  auto healed = list_tasks(store());
  ASSERT_TRUE(healed) << healed.error();
  EXPECT_EQ(ids(*healed), std::vector<std::int64_t>{good});
}

TEST_F(TaskStoreTest, TextsChangedBehindTheStoreAreReadAgain) {
  const auto id = insert(1, true, 10);
  ASSERT_TRUE(list_tasks(store()));
  // The row's text changes behind the store, and the list has to show the new action rather than
  // what it parsed before.
  test::open_raw(db_path()).exec(R"(UPDATE web_tasks SET action = '{"kind":"say","message":"changed"}')");
  auto all = list_tasks(store());
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->at(0).action, (Action{Action::Say{"changed"}}));
  test::open_raw(db_path()).exec("UPDATE web_tasks SET action = '{\"kind\":\"say\"}'");
  // A changed text that no longer reads fails, even though an earlier version was read.
  EXPECT_FALSE(get_task(store(), id));
}

// Texts read before are kept, but never beyond the byte budget: action texts can be megabytes
// long, and every edit leaves its old text behind.
TEST_F(TaskStoreTest, KeptTextsStayWithinTheirByteBudget) {
  std::vector<Action> actions;
  // Five 900 KiB texts, each with its own fill letter. The last text's command alone is
  // parsed_cache_bytes long, so its stored JSON is longer than the whole budget.
  for (char fill = 'a'; fill < 'f'; ++fill) actions.push_back(Action{Action::Commands{std::string(900 * 1024, fill)}});
  actions.push_back(Action{Action::Commands{std::string(TaskStore::parsed_cache_bytes, 'z')}});  // never kept
  std::vector<std::string> texts;
  for (const auto& action : actions) texts.push_back(action_to_text(action));
  for (const auto& text : texts) insert(1, true, 10, R"({"kind":"join"})", text);

  // The second round reads through whatever the first round kept, and has to give the same
  // actions.
  for (int round = 0; round < 2; ++round) {
    auto all = list_tasks(store());
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), actions.size());
    for (std::size_t i = 0; i < actions.size(); ++i) EXPECT_TRUE(all->at(i).action == actions[i]) << i;

    const auto& kept = store().parsed.actions;
    std::size_t bytes = 0;
    // The recorded byte count has to equal the sum of the kept texts' lengths.
    for (const auto& [text, action] : kept.values) bytes += text.size();
    EXPECT_EQ(bytes, kept.bytes);
    EXPECT_LE(kept.bytes, TaskStore::parsed_cache_bytes);
    EXPECT_FALSE(kept.values.contains(texts.back()));
    EXPECT_FALSE(kept.values.empty());
  }
}

TEST_F(TaskStoreTest, ColumnsOfTheWrongTypeFailTheRow) {
  insert(1, true, 10);
  // 'soon' cannot become a number, so SQLite stores it as text in the INTEGER column.
  test::open_raw(db_path()).exec("UPDATE web_tasks SET next_run = 'soon'");
  auto all = list_tasks(store());
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().starts_with("Could not access tasks: ")) << all.error();
}

TEST_F(TaskStoreTest, RunWrites) {
  const auto id = insert(1, true, 100);
  // One write sets the last run, its result and the next run together.
  record_task_run(store(), id, 90, "Running\u2026", 200);
  EXPECT_EQ(get_task(store(), id)->next_run, 200);

  // The end of a run leaves the next run as it now is.
  set_next_run(store(), id, 300);
  record_run_result(store(), id, 95, "Done");
  auto task = get_task(store(), id);
  EXPECT_EQ(task->last_run, 95);
  EXPECT_EQ(task->last_result, "Done");
  EXPECT_EQ(task->next_run, 300);

  set_next_run(store(), id, std::nullopt);
  EXPECT_EQ(get_task(store(), id)->next_run, std::nullopt);

  // Writes for a task deleted meanwhile change nothing and report nothing.
  ASSERT_TRUE(delete_task(store(), id));
  record_task_run(store(), id, 1, "x", 2);
  record_run_result(store(), id, 1, "x");
  // With the row gone, a claim returns false.
  EXPECT_FALSE(claim_due_run(store(), id, std::nullopt, 1, "x", 2));
  EXPECT_EQ(test::open_raw(db_path()).execAndGet("SELECT COUNT(*) FROM web_tasks").getInt(), 0);
}

// Going by the expectations, a claim succeeds only when the task is enabled and its stored next
// run equals the value given. It then writes the run time, the result and the new next run, 160,
// so a second claim that still expects 100 fails.
TEST_F(TaskStoreTest, AClaimSucceedsOnlyOnceAndOnlyForTheValueItSaw) {
  const auto id = insert(1, true, 100);
  EXPECT_FALSE(claim_due_run(store(), id, 99, 100, "Running", 160)) << "another due value";
  EXPECT_TRUE(claim_due_run(store(), id, 100, 100, "Running", 160));
  EXPECT_FALSE(claim_due_run(store(), id, 100, 101, "Running", 160)) << "claimed already";
  auto task = get_task(store(), id);
  EXPECT_EQ(task->last_run, 100);
  EXPECT_EQ(task->next_run, 160);

  const auto disabled = insert(1, false, 100);
  EXPECT_FALSE(claim_due_run(store(), disabled, 100, 100, "Running", 160));
  EXPECT_EQ(get_task(store(), disabled)->last_result, std::nullopt);
}

TEST_F(TaskStoreTest, NextRunsOfTheStartUpPassSkipRowsChangedMeanwhile) {
  const auto a = insert(1, true, 100);
  const auto b = insert(1, true, std::nullopt);
  const auto c = insert(1, true, 300);
  // Each entry is an id, the next run it was computed from and the new value. a (100) and b (NULL)
  // match and are updated. c was read as 299 but holds 300, so it is left alone.
  ASSERT_TRUE(set_next_runs(store(), {{a, 100, 150}, {b, std::nullopt, 250}, {c, 299, 999}}));
  EXPECT_EQ(get_task(store(), a)->next_run, 150);
  EXPECT_EQ(get_task(store(), b)->next_run, 250);
  EXPECT_EQ(get_task(store(), c)->next_run, 300) << "saved meanwhile: kept";
}

}  // namespace
}  // namespace brimvale::tasks
