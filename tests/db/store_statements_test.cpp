// Every store's writes while another connection holds the file: each waits for the lock and gets
// through, and no statement is still open on a connection when the next one starts there.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "extra/extra.hpp"
#include "players/players.hpp"
#include "profiles/profiles.hpp"
#include "stats/stats.hpp"
#include "steam/steam.hpp"
#include "support/app_fixture.hpp"
#include "support/schema.hpp"
#include "tasks/tasks.hpp"

namespace brimvale {
namespace {

// The statements a case's thread found still open when another began on the same connection.
thread_local std::vector<std::string>* open_statements = nullptr;

int on_statement(unsigned, void*, void* statement, void*) {
  if (!open_statements) return 0;
  auto* started = static_cast<sqlite3_stmt*>(statement);
  sqlite3* db = sqlite3_db_handle(started);
  for (sqlite3_stmt* other = sqlite3_next_stmt(db, nullptr); other; other = sqlite3_next_stmt(db, other)) {
    if (other == started || !sqlite3_stmt_busy(other)) continue;
    std::string found =
        std::string("\"") + sqlite3_sql(other) + "\" still open when \"" + sqlite3_sql(started) + "\" began";
    // A try that meets the lock runs again: each finding once.
    if (std::find(open_statements->begin(), open_statements->end(), found) == open_statements->end())
      open_statements->push_back(std::move(found));
  }
  return 0;
}

void watch(db::LockedConnection& connection, bool on) {
  connection.with([&](SQLite::Database& db) {
    sqlite3_trace_v2(db.getHandle(), on ? SQLITE_TRACE_STMT : 0, on ? on_statement : nullptr, nullptr);
  });
}

std::string error_of(const Result<void>& result) { return result ? "" : result.error(); }
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "" : result.error();
}

class StoreStatements : public test::AppFixture {};

TEST_F(StoreStatements, WritesWaitOutAnotherConnectionsLockAndFinishEachStatementFirst) {
  const std::int64_t now = now_unix();
  ServerApp& app = *app_;
  const auto count = [&](const std::string& sql) {
    return test::open_raw(db_path()).execAndGet(sql).getInt64();
  };

  // What the cases change, made before the lock is taken.
  ASSERT_TRUE(stats::save_stats_sample(*app.stats, "s:1", stats::ServerInfo{}, now - 120));
  {
    auto db = test::open_raw(db_path());
    for (const char* key : {"old1:1", "old2:1"}) {
      SQLite::Statement insert(db, "INSERT INTO stats_samples VALUES (?1, ?2, 1, 2, 0, 30.0, 10, 20)");
      insert.bind(1, key);
      insert.bind(2, now - stats::retention_seconds - 10);
      insert.exec();
    }
    db.exec("INSERT INTO settings (name, value) VALUES ('steam_api_key', 'plain')");
  }
  ASSERT_TRUE(players::save_player_history(*app.players, "known:1",
                                           {{"76561198000000001", "Ann", 30, "198.51.100.4", 10, 100.0}}, now));
  profiles::ProfileInput server_input;
  server_input.name = "Main";
  server_input.host = "play.example";
  server_input.port = 28015;
  const auto server = profiles::save_profile(*app.profiles, server_input).value();
  tasks::Task task;
  task.server_id = server.id;
  task.name = "Hello";
  task.trigger = tasks::Trigger{tasks::Trigger::Daily{{"04:00"}, {}}};
  task.action = tasks::Action{tasks::Action::Say{"hello"}};
  task.timezone = "UTC";
  const auto saved_task = tasks::save_task(*app.tasks, task, now).value();

  struct Case {
    const char* name;
    db::LockedConnection& connection;
    bool writes;  // waits for the lock
    std::function<std::string()> run;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"stats sample after the newest-row look-up", app.stats->connection, true,
       [&] {
         auto saved = stats::save_stats_sample(*app.stats, "s:1", stats::ServerInfo{}, now);
         if (saved && !*saved) return std::string("no row inserted");
         return error_of(saved);
       },
       [&] { EXPECT_EQ(count("SELECT COUNT(*) FROM stats_samples WHERE server = 's:1'"), 2); }},
      {"stats prune after listing its keys", app.stats->connection, true,
       [&] { return error_of(stats::prune_stats(*app.stats, now)); },
       [&] { EXPECT_EQ(count("SELECT COUNT(*) FROM stats_samples WHERE server LIKE 'old%'"), 0); }},
      {"player sightings", app.players->connection, true,
       [&] {
         return error_of(players::save_player_history(
             *app.players, "p:1",
             {{"76561198000000001", "Ann", 30, "", 10, 100.0}, {"76561198000000002", "Bo", 30, "", 20, 100.0}},
             now));
       },
       [&] { EXPECT_EQ(players::load_known_players(*app.players, "p:1").value().size(), 2u); }},
      {"known players since, rows then their count", app.players->connection, false,
       [&] {
         auto changes = players::load_known_players_since(*app.players, "known:1", now);
         if (changes && (changes->players.size() != 1 || changes->total != 1)) return std::string("wrong answer");
         return error_of(changes);
       },
       [] {}},
      {"saved server, written then read back", app.profiles->connection, true,
       [&] {
         profiles::ProfileInput input;
         input.host = "second.example";
         input.port = 28016;
         auto saved = profiles::save_profile(*app.profiles, input);
         if (saved && saved->name != "second.example:28016") return std::string("wrong answer");
         return error_of(saved);
       },
       [&] { EXPECT_EQ(profiles::list_profiles(*app.profiles).value().size(), 2u); }},
      {"saved server's last use", app.profiles->connection, true,
       [&] { return error_of(profiles::mark_profile_used(*app.profiles, server.id, now)); },
       [&] { EXPECT_EQ(profiles::get_profile(*app.profiles, server.id).value().last_used, now); }},
      {"recording switch", app.extra->connection, true,
       [&] { return error_of(extra::set_recorded(*app.extra, server.id, false)); },
       [&] { EXPECT_FALSE(extra::is_recorded(*app.extra, server.id)); }},
      {"task, written then read back", app.tasks->connection, true,
       [&] {
         auto saved = tasks::save_task(*app.tasks, task, now);
         if (saved && saved->id == saved_task.id) return std::string("wrong answer");
         return error_of(saved);
       },
       [&] { EXPECT_EQ(tasks::list_tasks(*app.tasks).value().size(), 2u); }},
      {"next runs of tasks", app.tasks->connection, true,
       [&] {
         const std::vector<tasks::NextRunWrite> writes = {{*saved_task.id, saved_task.next_run, now + 999}};
         return error_of(tasks::set_next_runs(*app.tasks, writes));
       },
       [&] { EXPECT_EQ(tasks::get_task(*app.tasks, *saved_task.id).value().next_run, now + 999); }},
      // One case: the key's removal empties the profiles too.
      {"Steam key removed, then profiles stored", app.steam->connection, true,
       [&] {
         if (auto removed = steam::remove_steam_api_key(*app.steam); !removed) return removed.error();
         steam::SteamInfo info;
         info.steam_id = "76561198000000001";
         info.checked = now;
         steam::store_profiles(*app.steam, {info});
         return std::string();
       },
       [&] {
         EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE name = 'steam_api_key'"), 0);
         EXPECT_EQ(count("SELECT COUNT(*) FROM steam_profiles"), 1);
       }},
  };

  for (const auto& c : cases) watch(c.connection, true);
  struct Outcome {
    std::string error;
    std::vector<std::string> open;
    std::chrono::steady_clock::time_point ended;
  };
  auto outside = test::open_raw(db_path());
  outside.exec("BEGIN IMMEDIATE");
  std::vector<std::future<Outcome>> running;
  std::latch all_started(static_cast<std::ptrdiff_t>(cases.size()));
  for (const auto& c : cases) {
    running.push_back(std::async(std::launch::async, [&c, &all_started] {
      Outcome out;
      open_statements = &out.open;
      all_started.count_down();
      out.error = c.run();
      out.ended = std::chrono::steady_clock::now();
      open_statements = nullptr;
      return out;
    }));
  }
  all_started.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // time for the writes to reach the lock
  const auto released = std::chrono::steady_clock::now();
  outside.exec("COMMIT");

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Outcome out = running[i].get();
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.open, std::vector<std::string>{});
    if (c.writes) {
      // Under way before the lock was let go and ended after it: the lock was in its way,
      // however slowly a loaded machine ran the case.
      EXPECT_GT(out.ended, released) << "the lock was not in its way";
    }
    c.check();
  }
  for (const auto& c : cases) watch(c.connection, false);
}

}  // namespace
}  // namespace brimvale
