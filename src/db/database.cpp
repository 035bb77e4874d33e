// Store connections: opening with the program's settings, private file modes, probes and typed reads.
#include "db/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "platform/unique_fd.hpp"
#include "platform/unicode.hpp"

namespace fs = std::filesystem;

namespace brimvale::db {
namespace {

constexpr int store_open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                 SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

// Takes every group and other permission from `file`, creating it empty with mode 0600 when
// `create` and it is missing. A missing file that is not to be created is fine.
//
// Other connections of this process may hold SQLite's POSIX locks on these files, and closing
// any ordinary descriptor of a file drops every such lock the process holds on it. So an
// existing file is only ever looked at through an O_PATH descriptor, whose close leaves locks
// alone; an ordinary descriptor is opened only to create a file nobody can have locked yet.
std::optional<std::string> close_to_others(const fs::path& file, bool create) {
  if (create) {
    platform::UniqueFd created(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created.valid() && errno != EEXIST) {
      if (errno == ELOOP) return fmt::format("{} is a symbolic link.", file.string());
      return fmt::format("Could not open {}: {}", file.string(), std::strerror(errno));
    }
  }
  platform::UniqueFd fd(::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT && !create) return std::nullopt;
    return fmt::format("Could not open {}: {}", file.string(), std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fmt::format("Could not inspect {}: {}", file.string(), std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fmt::format("{} is a symbolic link.", file.string());
  if (!S_ISREG(st.st_mode)) return fmt::format("{} is not a file.", file.string());
  if ((st.st_mode & 077) != 0) {
    // fchmod refuses O_PATH descriptors; the descriptor's own /proc entry reaches the very file
    // that was inspected, not whatever the name may point at by now.
    const std::string by_descriptor = fmt::format("/proc/self/fd/{}", fd.get());
    if (::chmod(by_descriptor.c_str(), st.st_mode & 0700) != 0) {
      return fmt::format("Could not close {} to other users: {}", file.string(), std::strerror(errno));
    }
  }
  return std::nullopt;
}

const char* storage_class_name(int type) noexcept {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

[[noreturn]] void throw_wrong_type(SQLite::Statement& row, int index, const SQLite::Column& column) {
  throw RowError(fmt::format("Invalid column type {} at index: {}, name: {}",
                             storage_class_name(column.getType()), index, row.getColumnName(index)));
}

std::atomic<bool> store_work_stop{false};

// How many StoppableWrites scopes the thread is in.
thread_local int stoppable_writes = 0;

// Whether `db` is writing: a write transaction is open, or a statement that writes is under way.
// Interrupting such a statement rolls back the whole transaction, a save that was to commit.
bool writing(sqlite3* db) noexcept {
  if (sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE) return true;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s) && !sqlite3_stmt_readonly(s)) return true;
  }
  return false;
}

// Every interrupt_check_steps steps of a statement (counted over all runs of a prepared
// statement, so a short one reused in a loop reaches checks too): a non-zero answer interrupts it.
int interrupt_when_stopped(void* db) noexcept {
  if (!store_work_stopped()) return 0;
  return stoppable_writes > 0 || !writing(static_cast<sqlite3*>(db)) ? 1 : 0;
}

// SQLite's own busy wait (short sleeps at first, busy_timeout_ms in all), ending at stop.
int wait_unless_stopped(void*, int count) noexcept {
  static constexpr int delays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int totals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
  constexpr int last = static_cast<int>(std::size(delays)) - 1;
  if (store_work_stopped()) return 0;
  const int delay = delays[std::min(count, last)];
  const int prior = count <= last ? totals[count] : totals[last] + delays[last] * (count - last);
  const int wait = std::min(delay, busy_timeout_ms - prior);
  if (wait <= 0) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  return store_work_stopped() ? 0 : 1;
}

bool is_plain_identifier(std::string_view name) noexcept {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

Result<SQLite::Database> open_store_connection(const fs::path& path) {
  if (path.empty()) return fail("No database file was given.");
  if (auto err = close_to_others(path, true)) return fail(*err);
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = path;
    side += suffix;
    if (auto err = close_to_others(side, false)) return fail(*err);
  }
  try {
    SQLite::Database db(path, store_open_flags, busy_timeout_ms);
    // The handle stays the same when the connection object is moved.
    sqlite3_progress_handler(db.getHandle(), interrupt_check_steps, &interrupt_when_stopped, db.getHandle());
    return Result<SQLite::Database>(std::move(db));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> enable_wal(const fs::path& path) {
  auto db = open_store_connection(path);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(*db, "PRAGMA journal_mode = WAL");
    if (!query.executeStep()) return fail("PRAGMA journal_mode = WAL returned no row");
    return query.getColumn(0).getString();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

void sync_at_checkpoints(SQLite::Database& db) { db.exec("PRAGMA synchronous = NORMAL"); }

bool column_exists(SQLite::Database& db, std::string_view table, std::string_view column) {
  if (!is_plain_identifier(table)) throw std::invalid_argument(fmt::format("not a table name: {}", table));
  SQLite::Statement probe(db, fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name = ?1", table));
  probe.bind(1, std::string(column));
  return probe.executeStep();
}

std::int64_t read_int64(SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (!column.isInteger()) throw_wrong_type(row, index, column);
  return column.getInt64();
}

std::optional<std::int64_t> read_optional_int64(SQLite::Statement& row, int index) {
  if (row.isColumnNull(index)) return std::nullopt;
  return read_int64(row, index);
}

std::string read_text(SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (!column.isText()) throw_wrong_type(row, index, column);
  std::string text = column.getString();
  if (!platform::is_valid_utf8(text)) {
    throw RowError(fmt::format("Invalid UTF-8 text at index: {}, name: {}", index, row.getColumnName(index)));
  }
  return text;
}

std::optional<std::string> read_optional_text(SQLite::Statement& row, int index) {
  if (row.isColumnNull(index)) return std::nullopt;
  return read_text(row, index);
}

bool is_busy(const std::exception& e) noexcept {
  const auto* failure = dynamic_cast<const SQLite::Exception*>(&e);
  return failure && (failure->getErrorCode() & 0xff) == SQLITE_BUSY;
}

void stop_store_work() noexcept { store_work_stop.store(true); }

void resume_store_work() noexcept { store_work_stop.store(false); }

bool store_work_stopped() noexcept { return store_work_stop.load(std::memory_order_relaxed); }

StoppableWrites::StoppableWrites() noexcept { ++stoppable_writes; }

StoppableWrites::~StoppableWrites() { --stoppable_writes; }

void end_waits_at_stop(SQLite::Database& db) {
  sqlite3_busy_handler(db.getHandle(), &wait_unless_stopped, nullptr);
}

LockedConnection::LockedConnection(SQLite::Database db, std::chrono::milliseconds busy_budget)
    : db_(std::move(db)), busy_budget_(busy_budget) {
  // Replaces the busy time-out the connection was opened with: `with` does the waiting.
  sqlite3_busy_handler(db_.getHandle(), &LockedConnection::on_busy, this);
  sqlite3_commit_hook(db_.getHandle(), &LockedConnection::on_commit, this);
}

int LockedConnection::on_busy(void* self, int) noexcept {
  static_cast<LockedConnection*>(self)->met_busy_ = true;
  return 0;  // fail the statement now; the lock is waited for with the mutex released
}

int LockedConnection::on_commit(void* self) noexcept {
  ++static_cast<LockedConnection*>(self)->commits_;
  return 0;  // let the commit go ahead
}

void LockedConnection::begin_try() noexcept {
  met_busy_ = false;
  commits_ = 0;
}

bool LockedConnection::may_try_again(BusyRetry& retry) noexcept {
  if (commits_ > 0 || !retry.time_left()) return false;
  // The next caller must find the connection outside any transaction.
  if (!sqlite3_get_autocommit(db_.getHandle())) sqlite3_exec(db_.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
  return true;
}

bool LockedConnection::again_after_return(BusyRetry& retry) noexcept {
  // A try that met the lock and made a result of the failure itself.
  return met_busy_ && may_try_again(retry);
}

bool LockedConnection::again_after_throw(const std::exception& e, BusyRetry& retry) noexcept {
  return is_busy(e) && may_try_again(retry);
}

bool LockedConnection::BusyRetry::time_left() {
  const auto now = std::chrono::steady_clock::now();
  if (!deadline_) {
    deadline_ = now + budget_;
    if (give_up_at_) deadline_ = std::min(*deadline_, *give_up_at_);
  }
  return now < *deadline_ && !store_work_stopped();
}

void LockedConnection::BusyRetry::pause() {
  // Short at first, as SQLite's own wait: most locks are another store's commit of a few ms.
  static constexpr int pauses_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50};
  const auto step = std::chrono::milliseconds(pauses_ms[std::min(tries_, std::size(pauses_ms) - 1)]);
  ++tries_;
  const auto left = deadline_.value_or(std::chrono::steady_clock::now()) - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, left));
}

namespace detail {
void throw_out_of_range(SQLite::Statement& row, int index, std::int64_t value) {
  throw RowError(fmt::format("Integer {} is out of range at index: {}, name: {}", value, index,
                             row.getColumnName(index)));
}
}  // namespace detail

}  // namespace brimvale::db
