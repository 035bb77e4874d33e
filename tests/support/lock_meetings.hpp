// Test helper: sees the writes of stores' connections meet a write lock that the test holds on
// another connection, so that a test waits until the writes are waiting out that lock instead of
// sleeping for it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "db/database.hpp"

namespace brimvale::test {

// Watches the connections given (through SQLite's statement trace, which the program leaves
// unused) from its making until it goes; the connections must outlive it. Only valid while
// another connection holds the file's write lock throughout: a writing statement that ends then
// cannot have written, so it ended on the lock.
class LockMeetings {
 public:
  explicit LockMeetings(std::initializer_list<db::LockedConnection*> connections)
      : connections_(connections) {
    for (auto* connection : connections_) {
      connection->with([this](SQLite::Database& db) {
        sqlite3_trace_v2(db.getHandle(), SQLITE_TRACE_PROFILE, &LockMeetings::on_end, this);
      });
    }
  }
  LockMeetings(const LockMeetings&) = delete;
  LockMeetings& operator=(const LockMeetings&) = delete;
  ~LockMeetings() {
    for (auto* connection : connections_) {
      connection->with([](SQLite::Database& db) { sqlite3_trace_v2(db.getHandle(), 0, nullptr, nullptr); });
    }
  }

  // Waits until writes made on `threads` different threads have met the lock, at most `limit`;
  // whether they have. A write waiting out the lock blocks its thread, so writes waiting at once
  // are as many as their threads.
  bool wait_for_threads(std::size_t threads, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return met_on_.size() >= threads; });
  }

 private:
  static int on_end(unsigned, void* self, void* statement, void*) {
    if (sqlite3_stmt_readonly(static_cast<sqlite3_stmt*>(statement))) return 0;
    auto& meetings = *static_cast<LockMeetings*>(self);
    {
      std::lock_guard lock(meetings.mutex_);
      meetings.met_on_.insert(std::this_thread::get_id());
    }
    meetings.changed_.notify_all();
    return 0;
  }

  std::vector<db::LockedConnection*> connections_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::thread::id> met_on_;
};

}  // namespace brimvale::test
