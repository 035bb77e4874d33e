// Tests for the file log: level filter, record format, lazy open, rotation, failures and concurrency.
#include "log/log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = brimvale::log;
using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// 2026-03-01 13:05:09 UTC.
const TimePoint t0 = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 13h + 5min + 9s;

// Sets TZ for one test and restores it afterwards; tzset() makes the C library see each change.
class ScopedTz {
 public:
  // Exporting TZ alone is not enough for localtime and the like, which cache the zone until
  // tzset() runs again.
  explicit ScopedTz(const char* tz) : env_("TZ", tz) { ::tzset(); }

 private:
  // Members are built in declaration order and destroyed in reverse, so env_ restores TZ first and
  // only then does Reread's destructor call tzset(). Swapping the two members would reread the
  // zone while the test's value was still set.
  struct Reread {
    ~Reread() { ::tzset(); }
  } reread_;  // destroyed after env_ has put the old value back
  brimvale::test::ScopedEnv env_;
};

// A clock the test moves by hand.
struct ManualClock {
  // The atomic sits behind a shared_ptr so the lambda handed to the log holds the same value the
  // test writes through clock_.now. A later assignment such as *clock_.now = t0 + 42s then moves
  // the installed log's clock too, with no reinstall.
  std::shared_ptr<std::atomic<TimePoint>> now = std::make_shared<std::atomic<TimePoint>>(t0);
  log::Clock fn() const {
    // Captures a copy of the pointer, not this, so the clock stays valid inside the installed log
    // even if the ManualClock object is copied or goes away first.
    return [now = now] { return now->load(); };
  }
};

std::string read_file(const fs::path& path) {
  // Opened in binary mode so the bytes compare exactly against format_line output, newlines
  // included.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
  // The temporary stream is destroyed at the end of the statement, so the content is flushed and
  // closed before the caller installs the log or reads the file.
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n', and a last line without one still counts, so callers check the final
  // newline separately.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  // Lists every entry, directories included, which is why the folder brimvale_dir.log shows up in
  // the expected sets.
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::set<std::string> rotated_files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& name : names_in(folder)) {
    // Filters only by prefix, so unrelated names such as brimvale_keep.txt and the folder
    // brimvale_dir.log are listed as well; the expectations list them on purpose.
    if (name.starts_with("brimvale_")) names.insert(name);
  }
  return names;
}

}  // namespace

// An argument that counts how often it is formatted.
struct Counted {
  int* count;
};
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  // Counts every call to format, so a test can tell whether the log formatted its arguments or
  // dropped the record before formatting.
  auto format(const Counted& c, fmt::format_context& ctx) const {
    ++*c.count;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

class LogTest : public brimvale::test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    root_ = dir();
    folder_ = root_ / "logs";
  }
  void TearDown() override {
    // Resets the process-wide log first, so no later test inherits a log still pointing into this
    // test's sandbox folder.
    log::uninstall();
    Sandbox::TearDown();
  }

  void install(std::uint64_t max_size = log::default_max_size) {
    // nullopt means success. The manual clock is passed in, so record timestamps and rotated names
    // follow clock_.
    ASSERT_EQ(log::install_file_log(folder_, max_size, clock_.fn()), std::nullopt);
  }
  fs::path log_file() const { return folder_ / "brimvale.log"; }
  std::string line(log::Level level, std::string_view target, std::string_view message) const {
    // Builds the expected record at the clock's current time, so it must be called while the clock
    // shows the time the record was written.
    return log::format_line(level, target, message, clock_.now->load());
  }

  fs::path root_;
  fs::path folder_;
  ManualClock clock_;
};

TEST_F(LogTest, LevelFilterPerTarget) {
  struct Case {
    std::string_view name;
    log::Level level;
    std::string_view target;
    bool want;
  };
  // The rule these cases pin down: brimvale_lib and anything below it joined by "::" log from info
  // up. Every other target, the empty one included, logs only warn and error.
  constexpr Case cases[] = {
      {"debug of a module below brimvale_lib", log::Level::debug, "brimvale_lib::api", false},
      {"info of a module below brimvale_lib", log::Level::info, "brimvale_lib::api", true},
      {"info two levels below", log::Level::info, "brimvale_lib::app_update::imp", true},
      {"info of brimvale_lib itself", log::Level::info, "brimvale_lib", true},
      {"trace of brimvale_lib itself", log::Level::trace, "brimvale_lib", false},
      {"info of a name that only shares the prefix", log::Level::info, "brimvale_libx", false},
      {"info of a single-colon sibling", log::Level::info, "brimvale_lib:x", false},
      {"info of brimvale_lib below another root", log::Level::info, "shell::brimvale_lib", false},
      {"info of the shell", log::Level::info, "brimvale", false},
      {"info of an empty target", log::Level::info, "", false},
      {"warn of the shell", log::Level::warn, "brimvale", true},
      {"warn of an empty target", log::Level::warn, "", true},
      {"error of any target", log::Level::error, "hyper::client", true},
      {"warn below brimvale_lib", log::Level::warn, "brimvale_lib::links", true},
  };
  // Before install, even an error of an enabled target is refused.
  EXPECT_FALSE(log::enabled(log::Level::error, "brimvale_lib")) << "nothing is enabled before install";
  install();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log::enabled(c.level, c.target), c.want);
  }
  log::uninstall();
  EXPECT_FALSE(log::installed());
  EXPECT_FALSE(log::enabled(log::Level::error, "brimvale_lib"));
}

TEST_F(LogTest, FormatsRecordsInLocalTime) {
  ScopedTz tz("CET-1");  // one hour east of UTC, no daylight saving: proves local time is used
  const TimePoint early = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s;
  struct Case {
    std::string_view name;
    log::Level level;
    std::string_view target, message;
    TimePoint when;
    std::string_view want;
  };
  // Records read [date][time][LEVEL][target] message plus '\n'. Under CET-1, t0 at 13:05:09 UTC
  // prints as 14:05:09, and 2025-12-31 23:30 UTC becomes 2026-01-01 00:30:00.
  const Case cases[] = {
      {"warning of links", log::Level::warn, "brimvale_lib::links", "dropped", t0,
       "[2026-03-01][14:05:09][WARN][brimvale_lib::links] dropped\n"},
      {"zero padding", log::Level::info, "brimvale_lib", "x", early,
       "[2026-01-02][04:04:05][INFO][brimvale_lib] x\n"},
      {"error", log::Level::error, "t", "m", t0, "[2026-03-01][14:05:09][ERROR][t] m\n"},
      {"debug", log::Level::debug, "t", "m", t0, "[2026-03-01][14:05:09][DEBUG][t] m\n"},
      {"trace", log::Level::trace, "t", "m", t0, "[2026-03-01][14:05:09][TRACE][t] m\n"},
      {"multi-line message kept as is", log::Level::error, "brimvale_lib::diagnostics",
       "Crash: panicked at src/a.cpp:1:2:\nboom", t0,
       "[2026-03-01][14:05:09][ERROR][brimvale_lib::diagnostics] Crash: panicked at src/a.cpp:1:2:\nboom\n"},
      {"subseconds dropped", log::Level::warn, "t", "m", t0 + 999ms, "[2026-03-01][14:05:09][WARN][t] m\n"},
      {"day changes with the offset", log::Level::warn, "t", "m",
       std::chrono::sys_days{std::chrono::year{2025} / 12 / 31} + 23h + 30min,
       "[2026-01-01][00:30:00][WARN][t] m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log::format_line(c.level, c.target, c.message, c.when), c.want);
  }
  // Rotated names use the same local time as the records, with dashes in place of colons: t0 gives
  // 14-05-09.
  EXPECT_EQ(log::rotated_name(t0), "brimvale_2026-03-01_14-05-09.log");
  EXPECT_EQ(log::rotated_name(early), "brimvale_2026-01-02_04-04-05.log");
}

TEST_F(LogTest, CreatesFolderAtInstallAndFileWithFirstWrittenRecord) {
  folder_ = root_ / "deep" / "er" / "logs";
  install();
  // Every missing level of the path is created at install, each with mode 0700.
  for (const auto& dir : {root_ / "deep", root_ / "deep" / "er", folder_}) {
    SCOPED_TRACE(dir.string());
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Masking with 07777 drops the file-type bits from st_mode, leaving the permission and special
    // bits to compare.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  EXPECT_FALSE(fs::exists(log_file())) << "the file waits for the first record";

  log::write(log::Level::info, "brimvale", "filtered out");
  log::debug("brimvale_lib::api", "filtered out too");
  // The file is opened lazily: only a record that passes the filter creates it.
  EXPECT_FALSE(fs::exists(log_file())) << "a dropped record opens nothing";

  log::warn("brimvale_lib::links", "lost {} of {}", 1, 2);
  log::info("brimvale_lib::api", "served");
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "brimvale_lib::links", "lost 1 of 2") +
                                       line(log::Level::info, "brimvale_lib::api", "served"));
}

TEST_F(LogTest, AppendsToAnExistingFile) {
  fs::create_directories(folder_);
  write_file(log_file(), "earlier run\n");
  install();
  log::warn("x", "now");
  // An existing file is appended to, not truncated.
  EXPECT_EQ(read_file(log_file()), "earlier run\n" + line(log::Level::warn, "x", "now"));
}

TEST_F(LogTest, InstallFailsWhenTheFolderCannotBeCreated) {
  write_file(root_ / "blocker", "a file, not a folder");
  // A path component that is a regular file makes folder creation fail; the error names the path
  // and the log stays uninstalled.
  const auto error = log::install_file_log(root_ / "blocker" / "logs");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("blocker"), std::string::npos) << *error;
  EXPECT_FALSE(log::installed());
  // A file sitting where the log folder itself should be fails too.
  const auto same_name = log::install_file_log(root_ / "blocker");
  EXPECT_TRUE(same_name.has_value());
}

TEST_F(LogTest, RotatesBeforeARecordWouldPassTheLimit) {
  const std::string first = line(log::Level::warn, "t", "first record");
  const std::string second = line(log::Level::warn, "t", "second one");
  fs::create_directories(folder_);
  const std::set<std::string> unrelated = {"notes.txt", "brimvale.log.bak", "brimvale_keep.txt",
                                           "old_brimvale_1.log", "brimvale-2020.log"};
  for (const auto& name : unrelated) write_file(folder_ / name, "keep me");
  write_file(folder_ / "brimvale_2020-01-01_00-00-00.log", "older rotation");
  write_file(folder_ / "brimvale_x.log.bak", "backup of a rotation");
  fs::create_directories(folder_ / "brimvale_dir.log" / "inside");  // a folder is not a rotated file

  // The limit is exactly two records' size, so the second fills the file without rotating. The
  // third would pass the limit and so rotates first.
  install(first.size() + second.size());  // the first two fill the file exactly
  log::warn("t", "first record");
  log::warn("t", "second one");
  EXPECT_EQ(read_file(log_file()), first + second) << "reaching the limit exactly does not rotate";
  EXPECT_EQ(rotated_files_in(folder_),
            (std::set<std::string>{"brimvale_2020-01-01_00-00-00.log", "brimvale_x.log.bak",
                                   "brimvale_dir.log", "brimvale_keep.txt"}));

  *clock_.now = t0 + 42s;
  log::warn("t", "third");
  // The rotated name comes from the clock when the rotating record arrives (t0 + 42s), not from
  // when the old records were written.
  const std::string rotated = log::rotated_name(t0 + 42s);
  EXPECT_EQ(read_file(log_file()), log::format_line(log::Level::warn, "t", "third", t0 + 42s));
  EXPECT_EQ(read_file(folder_ / rotated), first + second);
  std::set<std::string> want = unrelated;
  want.insert({"brimvale.log", rotated, "brimvale_dir.log"});
  EXPECT_EQ(names_in(folder_), want);
}

TEST_F(LogTest, SizeOfAnExistingFileCountsTowardsTheLimit) {
  fs::create_directories(folder_);
  const std::string old(90, 'o');
  write_file(log_file(), old);
  // At the limit of 100, the 90 bytes already present count, so the first record does not fit
  // behind them and rotates the old file out.
  install(100);
  log::warn("t", "does not fit behind the old content");
  EXPECT_EQ(read_file(folder_ / log::rotated_name(t0)), old);
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "t", "does not fit behind the old content"));
}

TEST_F(LogTest, OversizedRecordGoesWholeIntoAnEmptyFile) {
  fs::create_directories(folder_);
  write_file(log_file(), "");  // an empty file, present but holding nothing
  // An empty file takes a record larger than the limit whole instead of rotating. The next record
  // then finds the file non-empty and over the limit, so it rotates.
  install(10);
  const std::string big(200, 'b');
  log::warn("t", "{}", big);
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "t", big));
  EXPECT_TRUE(rotated_files_in(folder_).empty()) << "an empty file is never rotated";

  *clock_.now = t0 + 1s;
  log::warn("t", "next");
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "t", "next"));
  EXPECT_EQ(read_file(folder_ / log::rotated_name(t0 + 1s)),
            log::format_line(log::Level::warn, "t", big, t0));
}

TEST_F(LogTest, TwoRotationsInOneSecondLeaveOneRotatedFile) {
  // Trace: "one" enters the empty file. "two" rotates it to rotated_name(t0) and starts a new
  // file. "three", still in second t0, rotates again onto the same name. So the rotated file ends
  // with "two", and "one" is gone.
  install(1);  // every record after the first rotates
  log::warn("t", "one");
  log::warn("t", "two");
  *clock_.now = t0 + 400ms;  // same second
  log::warn("t", "three");
  EXPECT_EQ(rotated_files_in(folder_), (std::set<std::string>{log::rotated_name(t0)}));
  EXPECT_EQ(read_file(folder_ / log::rotated_name(t0)), log::format_line(log::Level::warn, "t", "two", t0));
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "t", "three"));
}

TEST_F(LogTest, OpenFailureIsReportedAndTheNextRecordRetries) {
  install();
  fs::remove_all(folder_);
  write_file(folder_, "the log folder is gone and a file stands in its place");
  // The failure is reported as a single stderr line naming brimvale.log, and the record is lost.
  testing::internal::CaptureStderr();
  log::warn("t", "lost");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("brimvale.log"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  fs::remove(folder_);
  fs::create_directory(folder_);
  // The log keeps no failed state: once the folder is back, the next record opens the file again.
  log::warn("t", "kept");
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "t", "kept"));
}

TEST_F(LogTest, RotationFailureLosesTheRecordAndRetriesLater) {
  install(1);
  log::warn("t", "one");
  // A non-empty folder under the rotated name makes the rename fail.
  fs::create_directories(folder_ / log::rotated_name(t0) / "inside");
  // With the rename blocked, the record is dropped and the live file keeps its old content instead
  // of growing past the limit.
  testing::internal::CaptureStderr();
  log::warn("t", "lost");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("rename"), std::string::npos) << err;
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "t", "one"));

  fs::remove_all(folder_ / log::rotated_name(t0));
  // Once the blocker is removed, the next record retries the rotation, which now succeeds.
  log::warn("t", "two");
  EXPECT_EQ(read_file(folder_ / log::rotated_name(t0)), line(log::Level::warn, "t", "one"));
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "t", "two"));
}

TEST_F(LogTest, FormatsOnlyRecordsThatAreWritten) {
  int count = 0;
  // Arguments are formatted only after the target and level pass the filter, and never while no
  // log is installed.
  log::info("brimvale_lib", "{}", Counted{&count});
  EXPECT_EQ(count, 0) << "no log installed";
  install();
  log::debug("brimvale_lib", "{}", Counted{&count});
  log::info("brimvale", "{}", Counted{&count});
  EXPECT_EQ(count, 0) << "filtered out";
  log::info("brimvale_lib", "{}", Counted{&count});
  EXPECT_EQ(count, 1);
  EXPECT_EQ(read_file(log_file()), line(log::Level::info, "brimvale_lib", "counted"));
}

TEST_F(LogTest, SecondInstallReplacesTheFirst) {
  install();
  log::warn("t", "to the first");
  const fs::path first_folder = folder_;
  folder_ = root_ / "second";
  // Reinstalling switches the global log to the new folder; the first file keeps what it already
  // had.
  install();
  log::warn("t", "to the second");
  EXPECT_EQ(read_file(first_folder / "brimvale.log"), line(log::Level::warn, "t", "to the first"));
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "t", "to the second"));
}

TEST_F(LogTest, SpdlogDefaultLoggerFeedsTheLog) {
  install();
  // The spdlog default logger is routed into this log under the target "brimvale", so info is
  // filtered out and critical is written as ERROR.
  spdlog::info("not written: the shell's target logs warn and above");
  spdlog::warn("from spdlog {}", 7);
  spdlog::critical("critical");
  EXPECT_EQ(read_file(log_file()), line(log::Level::warn, "brimvale", "from spdlog 7") +
                                       line(log::Level::error, "brimvale", "critical"));
}

TEST_F(LogTest, ConcurrentRecordsStayWholeLines) {
  constexpr int threads = 8;
  constexpr int per_thread = 300;
  const std::string padding(60, 'p');
  const std::regex whole(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[WARN\]\[brimvale_lib::t(\d)\] record (\d+) p{60})");
  struct Case {
    std::string_view name;
    std::uint64_t max_size;
  };
  // One limit is large enough that nothing rotates; the other is only 2000 bytes, so the threads
  // rotate constantly.
  constexpr Case cases[] = {{"no rotation", log::default_max_size * 8}, {"rotating all the time", 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_ = root_ / std::string(c.name);
    install(c.max_size);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([t, &padding] {
        const std::string target = "brimvale_lib::t" + std::to_string(t);
        for (int i = 0; i < per_thread; ++i) log::warn(target, "record {} {}", i, padding);
      });
    }
    for (auto& th : pool) th.join();
    // Uninstalled before reading, so no thread's record is still in flight while the files are
    // checked.
    log::uninstall();

    std::set<std::pair<int, int>> seen;
    std::size_t files = 0;
    for (const auto& name : names_in(folder_)) {
      SCOPED_TRACE(name);
      ++files;
      const std::string content = read_file(folder_ / name);
      // The regex requires every line to be one whole record, and no file may pass its limit.
      EXPECT_LE(content.size(), c.max_size);
      ASSERT_TRUE(content.ends_with('\n'));
      for (const auto& l : split_lines(content)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
        EXPECT_TRUE(seen.insert({std::stoi(m[1]), std::stoi(m[2])}).second) << "duplicate " << l;
      }
    }
    // Only the non-rotating case can check that all 2400 records survived. With the clock fixed at
    // t0, every rotation reuses rotated_name(t0) and replaces the previous one, so at most two
    // files remain and earlier rotated records are lost.
    if (c.max_size > log::default_max_size) {
      EXPECT_EQ(files, 1u);
      EXPECT_EQ(seen.size(), std::size_t{threads * per_thread});
    } else {
      EXPECT_EQ(files, 2u) << "the current file and one rotated file";
    }
  }
}

}  // namespace
