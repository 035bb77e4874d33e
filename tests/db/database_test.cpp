// Tests of store connections: settings, private file modes, column probes and typed row reads.
#include "db/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <SQLiteCpp/Transaction.h>

#include "support/sandbox.hpp"
#include "support/store_work_stop.hpp"

namespace brimvale::db {
namespace {

namespace fs = std::filesystem;

class Database : public test::Sandbox {
 protected:
  fs::path file() const { return dir() / "fenmark.db"; }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // A store connection to the file with the table t (a INTEGER) and the SQL function stop_at,
  // which counts its calls in `calls` (test::add_stop_at).
  SQLite::Database open_with_stop_at(std::atomic<int>& calls) const {
    auto db = open_store_connection(file()).value();
    db.exec("CREATE TABLE t (a INTEGER)");
    test::add_stop_at(db, calls);
    return db;
  }

  // A store connection to the WAL file with the table t (a INTEGER) that holds the file's write
  // lock until it commits or rolls back.
  SQLite::Database hold_the_file() const {
    EXPECT_TRUE(enable_wal(file()));
    auto holder = open_store_connection(file()).value();
    holder.exec("CREATE TABLE t (a INTEGER)");
    holder.exec("BEGIN IMMEDIATE");
    return holder;
  }
};

// Counts to a million, as the start of a statement: long enough that only a stop ends it soon.
constexpr const char* count_to_a_million =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) ";

// Restores the process's umask when it ends.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(Database, StoreConnectionSettings) {
  auto wal = enable_wal(file());
  ASSERT_TRUE(wal) << wal.error();
  EXPECT_EQ(*wal, "wal");

  auto db = open_store_connection(file());
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(db->execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(db->execAndGet("PRAGMA busy_timeout").getInt(), 5000);

  // Extended result codes: a NOT NULL violation reports its own code, not the primary one.
  db->exec("CREATE TABLE t (a TEXT NOT NULL)");
  try {
    db->exec("INSERT INTO t (a) VALUES (NULL)");
    FAIL() << "the insert should fail";
  } catch (const SQLite::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), SQLITE_CONSTRAINT_NOTNULL);
  }
}

TEST_F(Database, FilesAreReadableByTheUserAloneWhateverTheUmask) {
  ScopedUmask open_mask(0);
  ASSERT_TRUE(enable_wal(file()));
  auto db = open_store_connection(file());
  ASSERT_TRUE(db);
  db->exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");  // makes the -wal and -shm files
  for (const char* name : {"fenmark.db", "fenmark.db-wal", "fenmark.db-shm"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(dir() / name));
    EXPECT_EQ(mode_of(dir() / name), 0600u);
  }
}

TEST_F(Database, ClosesExistingFilesToOthers) {
  ASSERT_TRUE(enable_wal(file()));
  for (const char* name : {"fenmark.db", "fenmark.db-wal", "fenmark.db-shm"}) {
    std::ofstream(dir() / name, std::ios::app).flush();
    ::chmod((dir() / name).c_str(), 0664);
  }
  auto db = open_store_connection(file());
  ASSERT_TRUE(db) << db.error();
  for (const char* name : {"fenmark.db", "fenmark.db-wal", "fenmark.db-shm"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of(dir() / name), 0600u);
  }
}

// Whether another process could start writing to `file` right now. The check runs in a fresh
// program (the sqlite3 tool): a forked copy of this one would share SQLite's in-process lock
// records and never ask the kernel.
bool another_process_can_write(const fs::path& file) {
  const std::string command =
      fmt::format("sqlite3 -bail -cmd '.timeout 0' '{}' 'BEGIN IMMEDIATE;' >/dev/null 2>&1", file.string());
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status)) << command;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Closing any ordinary descriptor of a file drops every POSIX lock the process holds on it, so
// opening a second connection must not let go of the first one's locks.
TEST_F(Database, OpeningAConnectionKeepsTheLocksOfTheOthers) {
  ASSERT_TRUE(enable_wal(file()));
  auto writer = open_store_connection(file());
  ASSERT_TRUE(writer);
  writer->exec("CREATE TABLE t (a INTEGER)");
  ASSERT_TRUE(another_process_can_write(file()));
  writer->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
  ASSERT_FALSE(another_process_can_write(file()));
  auto reader = open_store_connection(file());
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_FALSE(another_process_can_write(file()));
  writer->exec("COMMIT");
}

TEST_F(Database, RefusesLinksInPlaceOfItsFiles) {
  std::ofstream(dir() / "elsewhere").flush();
  fs::create_symlink(dir() / "elsewhere", file());
  auto db = open_store_connection(file());
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().find("symbolic link"), std::string::npos) << db.error();

  fs::remove(file());
  fs::create_symlink(dir() / "elsewhere", dir() / "fenmark.db-wal");
  EXPECT_FALSE(open_store_connection(file()));
}

TEST_F(Database, NotADatabaseFailsWithTheLibrarysText) {
  std::ofstream(file()) << std::string(4096, 'x');
  auto wal = enable_wal(file());
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error(), "file is not a database");
}

TEST_F(Database, ColumnProbe) {
  auto db = open_store_connection(file());
  ASSERT_TRUE(db);
  db->exec("CREATE TABLE servers (id INTEGER, name TEXT)");
  EXPECT_TRUE(column_exists(*db, "servers", "name"));
  EXPECT_FALSE(column_exists(*db, "servers", "color"));
  EXPECT_FALSE(column_exists(*db, "missing", "name"));
  EXPECT_FALSE(column_exists(*db, "servers", "name' OR 1=1 --"));  // bound, never spliced
  EXPECT_THROW(column_exists(*db, "servers') --", "name"), std::invalid_argument);
}

TEST_F(Database, TypedReadsRefuseConversions) {
  auto db = open_store_connection(file());
  ASSERT_TRUE(db);
  struct Case {
    std::string_view name;
    std::string_view value;  // an SQL expression
    bool int64_ok, u16_ok, text_ok;
  };
  const Case cases[] = {
      {"integer", "42", true, true, false},
      {"largest port", "65535", true, true, false},
      {"above the port range", "65536", true, false, false},
      {"negative", "-1", true, false, false},
      {"number as text", "'42'", false, false, true},
      {"real", "4.0", false, false, false},
      {"blob", "x'00ff'", false, false, false},
      {"invalid UTF-8 text", "CAST(x'ff' AS TEXT)", false, false, false},
      {"null", "NULL", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SQLite::Statement row(*db, "SELECT " + std::string(c.value) + " AS v");
    ASSERT_TRUE(row.executeStep());
    if (c.int64_ok)
      EXPECT_NO_THROW(read_int64(row, 0));
    else
      EXPECT_THROW(read_int64(row, 0), RowError);
    if (c.u16_ok)
      EXPECT_NO_THROW(read_integer<std::uint16_t>(row, 0));
    else
      EXPECT_THROW(read_integer<std::uint16_t>(row, 0), RowError);
    if (c.text_ok)
      EXPECT_NO_THROW(read_text(row, 0));
    else
      EXPECT_THROW(read_text(row, 0), RowError);
  }
  SQLite::Statement row(*db, "SELECT NULL AS a, 'x' AS port");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(read_optional_int64(row, 0), std::nullopt);
  EXPECT_EQ(read_optional_text(row, 0), std::nullopt);
  try {
    read_int64(row, 1);
    FAIL() << "text read as an integer";
  } catch (const RowError& e) {
    EXPECT_STREQ(e.what(), "Invalid column type Text at index: 1, name: port");
  }
}

TEST_F(Database, GuardedTurnsExceptionsIntoSentences) {
  auto db = open_store_connection(file());
  ASSERT_TRUE(db);
  auto failed = guarded("Could not do it: ", [&] { return db->exec("SELECT * FROM missing"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not do it: no such table: missing");
  auto worked = guarded("Could not do it: ", [] { return 7; });
  ASSERT_TRUE(worked);
  EXPECT_EQ(*worked, 7);
}

TEST_F(Database, LockedConnectionWaitsForTheFileWithItsMutexReleased) {
  ASSERT_TRUE(enable_wal(file()));
  LockedConnection connection(open_store_connection(file()).value());
  connection.with([](SQLite::Database& db) { db.exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);"); });
  auto outside = open_store_connection(file()).value();
  outside.exec("BEGIN IMMEDIATE");
  std::atomic<bool> written = false;
  std::atomic<int> met_lock = 0;  // the write's tries that found the file locked
  auto writing = std::async(std::launch::async, [&] {
    connection.with([&](SQLite::Database& db) {
      try {
        db.exec("INSERT INTO t VALUES (2)");
      } catch (const std::exception& e) {
        if (is_busy(e)) ++met_lock;
        throw;  // the same failure, so `with` decides as it would without the count
      }
    });
    written = true;
  });
  // The read goes only once the write has met the lock: before that, it would prove nothing.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (met_lock == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(met_lock, 0) << "the write never met the lock";
  const int rows =
      connection.with([](SQLite::Database& db) { return db.execAndGet("SELECT COUNT(*) FROM t").getInt(); });
  EXPECT_EQ(rows, 1);
  // The read went through while the write still waited: one queued behind the write would have
  // come only once the write gave up on the lock, which is never let go before this point.
  EXPECT_FALSE(written) << "the read waited for the write, or the write did not wait for the lock";
  outside.exec("COMMIT");
  EXPECT_NO_THROW(writing.get());
  EXPECT_EQ(connection.with([](SQLite::Database& db) { return db.execAndGet("SELECT COUNT(*) FROM t").getInt(); }), 2);
}

TEST_F(Database, LockedConnectionTriesAgainOnlyWhileThatIsSafe) {
  using std::chrono::milliseconds;
  // A hold that lasts until the work has ended, however long a loaded machine takes to end it (at
  // most 30 s, so that work which never gives up fails instead of waiting for ever).
  constexpr milliseconds to_the_end{-1};
  struct Case {
    const char* name;
    milliseconds budget;
    milliseconds hold;  // another connection holds the write lock this long from the start, or to_the_end
    // One try; `other` is a second connection of the work's own.
    std::function<void(SQLite::Database& db, SQLite::Database& other, int attempt)> work;
    std::string want_error;  // empty: success
    int min_tries, max_tries;
    int want_rows;
  };
  const auto insert = [](SQLite::Database& db, SQLite::Database&, int) { db.exec("INSERT INTO t VALUES (1)"); };
  const Case cases[] = {
      {"waits out a lock shorter than its budget", milliseconds(5000), milliseconds(300), insert, "", 2, 1000, 1},
      {"fails with the library's text once its budget is over", milliseconds(200), to_the_end, insert,
       "database is locked", 2, 1000, 0},
      {"a busy failure the work answers itself is tried again", milliseconds(5000), milliseconds(300),
       [](SQLite::Database& db, SQLite::Database&, int) {
         try {
           db.exec("INSERT INTO t VALUES (1)");
         } catch (const SQLite::Exception&) {
         }
       },
       "", 2, 1000, 1},
      {"a read transaction gone stale under another's commit starts over", milliseconds(5000), milliseconds(0),
       [](SQLite::Database& db, SQLite::Database& other, int attempt) {
         SQLite::Statement open_read(db, "SELECT COUNT(*) FROM t");
         open_read.executeStep();  // left open on purpose: the write below is on its snapshot
         if (attempt == 1) other.exec("INSERT INTO t VALUES (2)");
         db.exec("INSERT INTO t VALUES (1)");
       },
       "", 2, 2, 2},
      {"a try that committed is never run again", milliseconds(5000), milliseconds(0),
       [](SQLite::Database& db, SQLite::Database& other, int attempt) {
         db.exec("INSERT INTO t VALUES (1)");
         if (attempt == 1) other.exec("BEGIN IMMEDIATE");
         db.exec("INSERT INTO t VALUES (1)");
       },
       "database is locked", 1, 1, 1},
  };
  ASSERT_TRUE(enable_wal(file()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = open_store_connection(file()).value();
    holder.exec("DROP TABLE IF EXISTS t; CREATE TABLE t (a INTEGER);");
    auto other = open_store_connection(file()).value();
    LockedConnection connection(open_store_connection(file()).value(), c.budget);
    std::thread release;
    std::promise<void> work_ended;
    if (c.hold == to_the_end) {
      holder.exec("BEGIN IMMEDIATE");
      release = std::thread([&holder, ended = work_ended.get_future()] {
        ended.wait_for(std::chrono::seconds(30));
        holder.exec("COMMIT");
      });
    } else if (c.hold.count() > 0) {
      holder.exec("BEGIN IMMEDIATE");
      release = std::thread([&] {
        std::this_thread::sleep_for(c.hold);
        holder.exec("COMMIT");
      });
    }
    int tries = 0;
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    try {
      connection.with([&](SQLite::Database& db) { c.work(db, other, ++tries); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    work_ended.set_value();
    if (release.joinable()) release.join();
    if (!sqlite3_get_autocommit(other.getHandle())) other.exec("ROLLBACK");
    EXPECT_EQ(error, c.want_error);
    EXPECT_GE(tries, c.min_tries);
    EXPECT_LE(tries, c.max_tries);
    if (!c.want_error.empty() && c.hold.count() != 0) {
      EXPECT_GE(took, c.budget);
    }
    EXPECT_EQ(holder.execAndGet("SELECT COUNT(*) FROM t").getInt(), c.want_rows);
    // The connection is left outside any transaction for its next caller.
    connection.with([](SQLite::Database& db) { EXPECT_TRUE(sqlite3_get_autocommit(db.getHandle())); });
  }
}

TEST_F(Database, LockedConnectionRunsACommitThatMetAReaderAgainOnAFileWithoutWal) {
  // Without write-ahead logging a commit waits for every other connection's read to end. SQLite
  // takes that lock before it commits anything, so the work is rolled back (an explicit COMMIT
  // leaves its transaction open) and run again, its rows written once.
  struct Case {
    const char* name;
    const char* write;
    int rows;
  };
  const Case cases[] = {
      {"a statement on its own", "INSERT INTO t VALUES (1)", 1},
      {"a transaction", "BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); COMMIT", 2},
  };
  LockedConnection connection(open_store_connection(file()).value());
  connection.with([](SQLite::Database& db) { db.exec("CREATE TABLE t (a INTEGER)"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = open_store_connection(file()).value();
    reader.exec("DELETE FROM t; BEGIN");
    reader.execAndGet("SELECT COUNT(*) FROM t");  // the read lock is kept until the transaction ends
    auto release = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      reader.exec("COMMIT");
    });
    int tries = 0;
    EXPECT_NO_THROW(connection.with([&](SQLite::Database& db) {
      ++tries;
      db.exec(c.write);
    }));
    release.get();
    EXPECT_GE(tries, 2) << "the commit did not meet the reader";
    EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM t").getInt(), c.rows);
    connection.with([](SQLite::Database& db) { EXPECT_TRUE(sqlite3_get_autocommit(db.getHandle())); });
  }
}

// The program's end: reads and stoppable writes stop at once; a stoppable write leaves nothing.
TEST_F(Database, StoppedStoreWorkInterruptsLongStatementsAndRollsTheirWritesBack) {
  ASSERT_TRUE(enable_wal(file()));
  std::atomic<int> calls = 0;
  auto db = open_with_stop_at(calls);
  test::StoreWorkStop stop;

  struct Case {
    const char* name;
    std::string statement;
    bool stoppable;  // made in a StoppableWrites scope (a prune's chunk, the index build)
  };
  // A million rows, stopped at the thousandth: the rest would take a good second.
  const Case cases[] = {
      {"a read", std::string(count_to_a_million) + "SELECT COUNT(*) FROM c WHERE stop_at(1000)", false},
      {"a stoppable write in a transaction of its own",
       std::string("BEGIN; INSERT INTO t VALUES (-1); ") + count_to_a_million +
           "INSERT INTO t SELECT x FROM c WHERE stop_at(1000); COMMIT",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    resume_store_work();
    std::optional<StoppableWrites> stoppable;
    if (c.stoppable) stoppable.emplace();
    std::string error;
    try {
      db.exec(c.statement);
    } catch (const SQLite::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), SQLITE_INTERRUPT) << e.what();
      error = e.what();
    }
    EXPECT_EQ(error, "interrupted");
    EXPECT_LT(calls.load(), 1000 + interrupt_check_steps) << "stopped within one check of the stop";
    if (!sqlite3_get_autocommit(db.getHandle())) db.exec("ROLLBACK");
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM t").getInt(), 0) << "nothing of the write stays";
  }

  // A save as short as the recorder's still goes through after the stop.
  ASSERT_TRUE(store_work_stopped());
  EXPECT_NO_THROW(db.exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM t").getInt(), 1);
}

// A save in flight when the program ends commits whole, however many steps it takes: one long
// statement, or short ones reused in one transaction (SQLite counts a statement's steps over its
// runs, so these reach checks too).
TEST_F(Database, StoppedStoreWorkLetsOtherWritesCommit) {
  ASSERT_TRUE(enable_wal(file()));
  std::atomic<int> calls = 0;
  auto db = open_with_stop_at(calls);
  test::StoreWorkStop stop;
  constexpr int rows = 5000;

  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"one statement, stopped halfway",
       [&] {
         db.exec(fmt::format("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < {}) "
                             "INSERT INTO t SELECT x FROM c WHERE stop_at(1000)",
                             rows));
       }},
      {"one transaction of a statement run again and again, after the stop",
       [&] {
         stop.stop();
         SQLite::Transaction transaction(db);
         SQLite::Statement insert(db, "INSERT INTO t VALUES (?1)");
         for (int i = 0; i < rows; ++i) {
           insert.reset();
           insert.bind(1, i);
           insert.exec();
         }
         transaction.commit();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    resume_store_work();
    db.exec("DELETE FROM t");
    EXPECT_NO_THROW(c.write());
    EXPECT_TRUE(store_work_stopped());
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM t").getInt(), rows);
  }
  // A read on the same connection still stops.
  EXPECT_THROW(db.execAndGet(std::string(count_to_a_million) + "SELECT COUNT(*) FROM c"), SQLite::Exception);
}

TEST_F(Database, StoppedStoreWorkEndsWaitsForAFileAnotherConnectionHolds) {
  using namespace std::chrono;
  auto holder = hold_the_file();
  test::StoreWorkStop stop;

  // A store's connection, waiting far longer than any quit may take: once it has met the lock
  // and paused, the stop ends its wait.
  LockedConnection connection(open_store_connection(file()).value(), minutes(1));
  std::atomic<int> tries = 0;
  auto writing = std::async(std::launch::async, [&] {
    connection.with([&](SQLite::Database& db) {
      ++tries;
      db.exec("INSERT INTO t VALUES (1)");
    });
  });
  while (tries.load() < 2) std::this_thread::yield();
  stop.stop();
  ASSERT_EQ(writing.wait_for(seconds(10)), std::future_status::ready) << "still waiting after the stop";
  try {
    writing.get();
    ADD_FAILURE() << "the write went through with the file held";
  } catch (const std::exception& e) {
    EXPECT_TRUE(is_busy(e)) << e.what();
  }

  // A connection of its own (the history index's build) waits no more once stopped: well under
  // the 5,000 ms it would wait otherwise.
  auto builder = open_store_connection(file()).value();
  end_waits_at_stop(builder);
  const auto started = steady_clock::now();
  EXPECT_THROW(builder.exec("INSERT INTO t VALUES (2)"), SQLite::Exception);
  EXPECT_LT(steady_clock::now() - started, milliseconds(busy_timeout_ms / 2));
  holder.exec("ROLLBACK");
}

TEST_F(Database, AConnectionGivenToEndWaitsAtStopWaitsAsLongAsABusyTimeOutOtherwise) {
  using namespace std::chrono;
  ASSERT_TRUE(enable_wal(file()));
  auto holder = open_store_connection(file()).value();
  holder.exec("CREATE TABLE t (a INTEGER)");
  auto builder = open_store_connection(file()).value();
  end_waits_at_stop(builder);
  // Held for a while, then let go: the builder's write waits it out.
  holder.exec("BEGIN IMMEDIATE");
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(milliseconds(300));
    holder.exec("COMMIT");
  });
  EXPECT_NO_THROW(builder.exec("INSERT INTO t VALUES (1)"));
  release.get();
  EXPECT_EQ(holder.execAndGet("SELECT COUNT(*) FROM t").getInt(), 1);
}

TEST_F(Database, LockedConnectionGivesUpAtItsGiveUpTime) {
  using namespace std::chrono;
  auto holder = hold_the_file();
  LockedConnection connection(open_store_connection(file()).value(), minutes(1));
  const auto started = steady_clock::now();
  const auto give_up_at = started + milliseconds(300);
  EXPECT_THROW(connection.with([](SQLite::Database& db) { db.exec("INSERT INTO t VALUES (1)"); }, give_up_at),
               SQLite::Exception);
  const auto took = steady_clock::now() - started;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, seconds(10)) << "waited out its budget instead";
  holder.exec("ROLLBACK");
}

}  // namespace
}  // namespace brimvale::db
