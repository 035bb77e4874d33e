// Test helpers for the program's end: store work stopped for one test, and a way to stop it from
// inside a running statement, at a row the test chooses.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include <SQLiteCpp/Database.h>

#include "db/database.hpp"

namespace brimvale::test {

// Resumes store work when it goes, so a test that stops it leaves the stores working for the
// tests after it (they share the process).
class StoreWorkStop {
 public:
  StoreWorkStop() = default;
  StoreWorkStop(const StoreWorkStop&) = delete;
  StoreWorkStop& operator=(const StoreWorkStop&) = delete;
  ~StoreWorkStop() { db::resume_store_work(); }

  void stop() noexcept { db::stop_store_work(); }
};

// Gives `db` the SQL function stop_at(n): it counts its calls and stops store work at the n-th,
// answering 1. A statement that calls it per row is stopped right there, in the middle.
inline void add_stop_at(SQLite::Database& db, std::atomic<int>& calls) {
  auto stop_at = [](sqlite3_context* context, int, sqlite3_value** args) {
    auto* count = static_cast<std::atomic<int>*>(sqlite3_user_data(context));
    if (++*count == sqlite3_value_int(args[0])) db::stop_store_work();
    sqlite3_result_int(context, 1);
  };
  const int rc = sqlite3_create_function_v2(db.getHandle(), "stop_at", 1, SQLITE_UTF8, &calls, stop_at, nullptr,
                                            nullptr, nullptr);
  if (rc != SQLITE_OK) throw std::runtime_error(std::string("stop_at: ") + sqlite3_errstr(rc));
}

}  // namespace brimvale::test
