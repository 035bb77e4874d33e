// The set-up: a first start builds every store in a WAL database; failures carry the cause.
#include "app/setup.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "app/machine_name.hpp"
#include "db/database.hpp"
#include "log/log.hpp"
#include "platform/lane.hpp"
#include "platform/secret.hpp"
#include "stats/stats.hpp"
#include "support/lane_held.hpp"
#include "support/sandbox.hpp"
#include "support/schema.hpp"

namespace brimvale {
namespace {

class Setup : public test::Sandbox {
 protected:
  SetupOptions options(std::filesystem::path data) {
    return SetupOptions{std::move(data), platform::SecretProtector::create(dir() / "keys"), std::nullopt,
                        std::nullopt};
  }
};

TEST_F(Setup, FirstStartCreatesTheFileInWalModeWithEveryTable) {
  auto app = build_server_app(options(dir() / "data" / "dev.tolvanex.client"));
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE((*app)->profiles && (*app)->players && (*app)->stats && (*app)->extra && (*app)->tasks &&
              (*app)->links && (*app)->steam && (*app)->updates);
  EXPECT_FALSE((*app)->host_name.empty());
  EXPECT_GT((*app)->started_at, 0);

  SQLite::Database db((dir() / "data" / "dev.tolvanex.client" / "fenmark.db").string());
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  for (const char* table :
       {"servers", "stats_samples", "players", "web_tasks", "settings", "steam_profiles"}) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(db.tableExists(table));
  }
  // The history's index is left for after the window is shown (start_background_loops).
  EXPECT_TRUE(test::index_columns(dir() / "data" / "dev.tolvanex.client" / "fenmark.db", "stats_samples_history")
                  .empty());
  EXPECT_FALSE((*app)->stats->has_history_index());
  // A second start on the same file works too.
  app->reset();
  EXPECT_TRUE(build_server_app(options(dir() / "data" / "dev.tolvanex.client")));
}

TEST_F(Setup, BackgroundStoreWorkRunsOnTheStoreLane) {
  auto app = build_server_app(options(dir() / "data"));
  ASSERT_TRUE(app) << app.error();
  auto& stats = *(*app)->stats;

  // A save's daily prune.
  std::promise<bool> on_lane;
  auto ran = on_lane.get_future();
  stats.run_in_background([&on_lane] { on_lane.set_value(platform::store_lane().running_in_this_thread()); });
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(ran.get()) << "the daily prune ran off the store lane";

  // The history's index: it waits while the store lane is held, and is built once it is let go.
  {
    test::LaneHeld held(platform::store_lane());
    start_background_loops(*app);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(stats.has_history_index()) << "the index was built off the store lane";
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stats.has_history_index() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(stats.has_history_index());
}

// What the start-up prune had no time for runs after start, once the history's index is built:
// side by side, each holding the file's write lock for long, one would give up on the other.
TEST_F(Setup, TheRestOfTheStartUpPruneRunsAfterTheHistoryIndexIsBuilt) {
  const auto data = dir() / "data";
  auto app = build_server_app(options(data));
  ASSERT_TRUE(app) << app.error();
  auto& stats = *(*app)->stats;
  const std::int64_t pruned_at = stats.last_prune();
  auto db = test::open_raw(data / "fenmark.db");
  {
    SQLite::Statement insert(db, "INSERT INTO stats_samples VALUES ('old.example.net:28015', ?1, 1, 2, 0, 30.0, 10, 20)");
    for (const std::int64_t age : {stats::retention_seconds + 1, stats::retention_seconds - 100}) {
      insert.reset();
      insert.bind(1, pruned_at - age);
      insert.exec();
    }
  }
  // Each deleted sample notes whether the index existed by then.
  db.exec("CREATE TABLE index_at_delete (built INTEGER)");
  db.exec(
      "CREATE TRIGGER note_index AFTER DELETE ON stats_samples BEGIN INSERT INTO index_at_delete "
      "SELECT COUNT(*) FROM sqlite_master WHERE name = 'stats_samples_history'; END");

  start_background_loops(*app);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto count = [&] { return db.execAndGet("SELECT COUNT(*) FROM stats_samples").getInt(); };
  while (count() != 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(count(), 1) << "the old sample is still there";
  EXPECT_TRUE(stats.has_history_index());
  EXPECT_EQ(db.execAndGet("SELECT group_concat(built) FROM index_at_delete").getString(), "1")
      << "the prune ran before the index was built";
}

TEST_F(Setup, AStartUpPruneThatMeetsAFileAnotherProcessHoldsIsPutOffNotFatal) {
  const auto data = dir() / "data";
  ASSERT_TRUE(build_server_app(options(data)));  // every table exists, as after any earlier run
  ASSERT_FALSE(log::install_file_log(dir() / "logs"));
  struct Uninstall {
    ~Uninstall() { log::uninstall(); }
  } uninstall;
  // Samples due for the start-up prune, and another process holding the file's write lock for
  // the whole set-up (an instance still ending, or one of its stores' writes).
  auto holder = test::open_raw(data / "fenmark.db");
  {
    SQLite::Transaction transaction(holder);
    SQLite::Statement insert(holder, "INSERT INTO stats_samples VALUES ('old:1', ?1, 1, 2, 0, 30.0, 10, 20)");
    for (int i = 0; i < 100; ++i) {
      insert.reset();
      insert.bind(1, now_unix() - stats::retention_seconds - 100 - i);
      insert.exec();
    }
    transaction.commit();
  }
  auto old_rows = [&] { return holder.execAndGet("SELECT COUNT(*) FROM stats_samples").getInt(); };
  holder.exec("BEGIN IMMEDIATE");

  const auto started = std::chrono::steady_clock::now();
  auto app = build_server_app(options(data));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(app) << app.error();
  // The prune gives up with its own budget of about a second, not the 5 s busy time-out.
  EXPECT_LT(took, std::chrono::milliseconds(db::busy_timeout_ms - 1000));
  std::ifstream in(dir() / "logs" / "brimvale.log");
  const std::string log_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log_text.find("[WARN][brimvale_lib] Could not prune old stats samples: database is locked"),
            std::string::npos)
      << log_text;
  EXPECT_EQ(old_rows(), 100);

  // After start, once the file is free: the rest of the prune.
  holder.exec("ROLLBACK");
  auto finished = stats::finish_prune(*(*app)->stats);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_TRUE(*finished);
  EXPECT_EQ(old_rows(), 0);
}

TEST_F(Setup, FailuresCarryTheirCause) {
  std::ofstream(dir() / "blocker") << "a file";
  auto blocked = build_server_app(options(dir() / "blocker" / "data"));
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());

  std::filesystem::create_directory(dir() / "bad");
  std::ofstream(dir() / "bad" / "fenmark.db") << "this is not a database, just some text that is long enough";
  auto broken = build_server_app(options(dir() / "bad"));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("not a database"), std::string::npos) << broken.error();
}

TEST(ServerApp, MachineName) {
  struct Case {
    const char* name;
    const char* computer_name;  // null: unset
    const char* host_name;      // null: no host name
    const char* want;
  } cases[] = {
      {"trimmed", "  GAMEBOX \t", "host", "GAMEBOX"},
      {"blank: the host name", "   ", " host-1 ", "host-1"},
      {"unset: the host name", nullptr, "host-1", "host-1"},
      {"not text: the host name", "\xff\xfe", "host-1", "host-1"},
      {"unset and no host name", nullptr, nullptr, "this PC"},
      {"blank and a blank host name", " ", "\t ", "this PC"},
      {"unset and a host name that is not text", nullptr, "\xc3", "this PC"},
      {"empty", "", "", "this PC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_machine_name(c.computer_name, c.host_name), c.want);
  }
  // The real one reads COMPUTERNAME first.
  test::ScopedEnv env("COMPUTERNAME", " GAMEBOX ");
  EXPECT_EQ(machine_name(), "GAMEBOX");
}

TEST(ServerApp, NowUnixIsWholeSeconds) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto now = now_unix();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 1);
}

}  // namespace
}  // namespace brimvale
