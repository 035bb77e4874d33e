// The store pattern: each store's own SQLite connection to the database file, behind its own mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/result.hpp"

namespace brimvale::db {

// The program's one database file, in the data folder.
inline constexpr std::string_view database_file_name = "fenmark.db";

// How long a statement waits for another connection's lock before "database is locked".
inline constexpr int busy_timeout_ms = 5000;

// Opens a store's connection to the database file at `path` (a file path, not a URI): read-write,
// created when missing, URI names allowed, SQLite's own mutex off (the store's mutex serialises
// use), extended result codes on, busy time-out busy_timeout_ms. Before SQLite opens it, the file
// is created with mode 0600 when missing, and the file and any -wal and -shm files beside it lose
// every group and other permission (SQLite gives new -wal and -shm files the file's mode). A link
// in place of any of the three files is refused. Failure: the database library's text, or the
// operating system's for the file modes. Any thread.
Result<SQLite::Database> open_store_connection(const std::filesystem::path& path);

// The set-up's one-off connection: opens `path` like a store, runs "PRAGMA journal_mode = WAL",
// and closes it again. Returns the journal mode SQLite reports as now in effect (not checked: a
// file that cannot switch stays in its mode). Failure: the library's text, also when the pragma
// yields no row. Call before any store opens. Any thread.
Result<std::string> enable_wal(const std::filesystem::path& path);

// For the stores written from the background many times a minute (stats samples, player
// sightings): "PRAGMA synchronous = NORMAL" on this connection, so a commit in write-ahead-log
// mode no longer waits for the disk; the log is synced at checkpoints. A power cut may lose the
// last few commits of these records, never the file's consistency. Throws SQLite::Exception.
void sync_at_checkpoints(SQLite::Database& db);

// Whether `table` has `column`, by the probe "SELECT 1 FROM pragma_table_info('<table>') WHERE
// name = ?1". `table` is written into the statement, so it must be a plain identifier the program
// chose (ASCII letters, digits, underscore); anything else throws std::invalid_argument. Throws
// SQLite::Exception on database errors. The caller holds the connection's lock.
bool column_exists(SQLite::Database& db, std::string_view table, std::string_view column);

// A value in a row that does not have the type or range the program reads it as.
class RowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed readers of column `index` (0-based) of the statement's current row. They throw RowError,
// worded like "Invalid column type Text at index: 3, name: port", when the value's storage class
// does not match (no conversion between text and numbers), an integer does not fit, or a text is
// not valid UTF-8.
std::int64_t read_int64(SQLite::Statement& row, int index);
std::optional<std::int64_t> read_optional_int64(SQLite::Statement& row, int index);
std::string read_text(SQLite::Statement& row, int index);
std::optional<std::string> read_optional_text(SQLite::Statement& row, int index);

namespace detail {
[[noreturn]] void throw_out_of_range(SQLite::Statement& row, int index, std::int64_t value);
}

// An integer column read as `Int`; a value outside Int's range throws RowError.
template <class Int>
Int read_integer(SQLite::Statement& row, int index) {
  static_assert(std::is_integral_v<Int> && sizeof(Int) <= sizeof(std::int64_t));
  const std::int64_t value = read_int64(row, index);
  bool fits = true;
  if constexpr (std::is_signed_v<Int>) {
    fits = value >= std::numeric_limits<Int>::min() && value <= std::numeric_limits<Int>::max();
  } else if constexpr (sizeof(Int) < sizeof(std::int64_t)) {
    fits = value >= 0 && value <= static_cast<std::int64_t>(std::numeric_limits<Int>::max());
  } else {
    fits = value >= 0;
  }
  if (!fits) detail::throw_out_of_range(row, index, value);
  return static_cast<Int>(value);
}

// Whether `e` is SQLite's "database is locked" (SQLITE_BUSY in any of its extended forms).
bool is_busy(const std::exception& e) noexcept;

// ---- the program's end ---------------------------------------------------------------------
//
// stop_store_work asks the store work in flight to stop, so that the program can end at once
// without leaving anything half done. From then on:
// - a read on a connection that open_store_connection made is interrupted at its next check, one
//   every interrupt_check_steps steps of SQLite's virtual machine ("interrupted"), and so is a
//   write made inside a StoppableWrites scope (SQLite rolls its transaction back whole); every
//   other write (a save of samples, sightings, tasks) runs to its end and commits, however many
//   steps it takes;
// - a wait for a file that another connection holds (LockedConnection::with, and a connection
//   given to end_waits_at_stop) ends at once with its "database is locked" failure;
// - long jobs that ask store_work_stopped stop before their next step.
// It is not undone while the program runs; resume_store_work is for tests. Any thread.
void stop_store_work() noexcept;
void resume_store_work() noexcept;
bool store_work_stopped() noexcept;

inline constexpr int interrupt_check_steps = 1000;

// Within its scope, the writes of the calling thread's store work may be interrupted by
// stop_store_work like reads: for long jobs that are safe to cut short and are done again later
// (a prune's chunk, the history index's build). Scopes nest. Only the constructing thread.
class StoppableWrites {
 public:
  StoppableWrites() noexcept;
  ~StoppableWrites();
  StoppableWrites(const StoppableWrites&) = delete;
  StoppableWrites& operator=(const StoppableWrites&) = delete;
};

// Gives `db` (opened by open_store_connection, not held by a LockedConnection) a wait for a file
// that another connection holds that waits as SQLite's busy time-out of busy_timeout_ms does but
// ends as soon as store work is stopped. For a connection whose statements may wait for the file
// while the program ends (the history index's build).
void end_waits_at_stop(SQLite::Database& db);

// A store's connection behind its own mutex. Nothing else uses the connection.
//
// The mutex is never held while the file is locked by another connection: SQLite's own busy wait
// is off on this connection (a statement meeting the lock fails at once), and `with` waits instead
// with the mutex released, so the store's other callers, reads above all, go on meanwhile. A try
// that met the lock is rolled back and run again from the start, after a short pause, until it
// gets through or `busy_budget` has passed since it first met the lock; then the last "database
// is locked" failure stands. A try is run again only when nothing it did was committed: after a
// commit, a statement of the same try that meets the lock fails at once, without waiting, so
// statements that commit one by one (no transaction around them) each take a `with` of their own.
class LockedConnection {
 public:
  explicit LockedConnection(SQLite::Database db,
                            std::chrono::milliseconds busy_budget = std::chrono::milliseconds(busy_timeout_ms));
  LockedConnection(const LockedConnection&) = delete;
  LockedConnection& operator=(const LockedConnection&) = delete;

  // Runs `work(db)` while holding the lock and returns its result; an exception is passed on
  // after the lock is released. When the file was locked by another connection (`work` let
  // SQLite's busy failure out, or met it and carried on), `work` may run again as above: it must
  // start over cleanly (its statements and transactions local to it, nothing outside changed
  // before its commit). `work` must not wait for the network, a timer or another store. Blocks
  // for the pauses, never past `give_up_at` when one is given, nor once store work is stopped.
  // Any thread.
  template <class F>
  auto with(F&& work, std::optional<std::chrono::steady_clock::time_point> give_up_at = std::nullopt) {
    using R = std::invoke_result_t<F&, SQLite::Database&>;
    BusyRetry retry(busy_budget_, give_up_at);
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        begin_try();
        try {
          if constexpr (std::is_void_v<R>) {
            work(db_);
            if (!again_after_return(retry)) return;
          } else {
            R result = work(db_);
            if (!again_after_return(retry)) return result;
          }
        } catch (const std::exception& e) {
          if (!again_after_throw(e, retry)) throw;
        }
      }
      retry.pause();
    }
  }

 private:
  // The pauses between tries and the time left for them, counted from the first time the file
  // was found locked (as SQLite counts its own busy time-out), cut short by `give_up_at` and by
  // stopped store work.
  class BusyRetry {
   public:
    BusyRetry(std::chrono::milliseconds budget, std::optional<std::chrono::steady_clock::time_point> give_up_at)
        : budget_(budget), give_up_at_(give_up_at) {}
    bool time_left();
    void pause();

   private:
    std::chrono::milliseconds budget_;
    std::optional<std::chrono::steady_clock::time_point> give_up_at_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::size_t tries_ = 0;
  };

  static int on_busy(void* self, int count) noexcept;
  static int on_commit(void* self) noexcept;
  void begin_try() noexcept;
  // Whether the try that just ended is run again; when it is, its open transaction is rolled back.
  bool again_after_return(BusyRetry& retry) noexcept;
  bool again_after_throw(const std::exception& e, BusyRetry& retry) noexcept;
  bool may_try_again(BusyRetry& retry) noexcept;

  std::mutex mutex_;
  SQLite::Database db_;
  const std::chrono::milliseconds busy_budget_;
  // Of the current try, under mutex_.
  bool met_busy_ = false;
  int commits_ = 0;
};

// Runs `work` and returns its value; an exception it throws (database error, RowError, ...)
// becomes a failure holding `prefix` followed by the exception's text.
template <class F>
auto guarded(std::string_view prefix, F&& work) -> Result<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<T>) {
      work();
      return Result<void>();
    } else {
      return Result<T>(work());
    }
  } catch (const std::exception& e) {
    return fail(std::string(prefix) + e.what());
  }
}

}  // namespace brimvale::db
