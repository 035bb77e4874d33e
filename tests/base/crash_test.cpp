// Crash records: their wording, where the location comes from, and that only the task ends.
#include "base/crash.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.hpp"
#include "log/log.hpp"
#include "support/sandbox.hpp"

namespace brimvale {
namespace {

using test::Sandbox;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CrashRecord, DescribesLocationAndMessage) {
  EXPECT_EQ(describe_failure({"src/app/setup.cpp", 12, 7, std::string("boom")}),
            "panicked at src/app/setup.cpp:12:7:\nboom");
  EXPECT_EQ(describe_failure({"a.cpp", 1, 2, std::nullopt}), "panicked at a.cpp:1:2");
}

TEST(CrashRecord, LocationComesFromTheRaiseSiteOfOurOwnError) {
  const auto raised_at = std::source_location::current();
  auto error = std::make_exception_ptr(Error("disk full", raised_at));
  auto info = failure_from_exception(error, std::source_location::current());
  EXPECT_EQ(info.line, raised_at.line());
  EXPECT_EQ(info.message, "disk full");

  // Any other exception is placed at the catch site.
  const auto catch_site = std::source_location::current();
  info = failure_from_exception(std::make_exception_ptr(std::runtime_error("bad")), catch_site);
  EXPECT_EQ(info.line, catch_site.line());
  EXPECT_EQ(info.message, "bad");
  info = failure_from_exception(std::make_exception_ptr(42), catch_site);
  EXPECT_FALSE(info.message);
}

class CrashLog : public Sandbox {
 protected:
  void TearDown() override {
    log::uninstall();
    Sandbox::TearDown();
  }
};

TEST_F(CrashLog, GuardedThreadWritesOneRecordAndOnlyThatThreadEnds) {
  ASSERT_FALSE(log::install_file_log(dir()));
  bool went_on = false;
  std::thread worker([&went_on] {
    run_guarded([] { throw Error("task failed"); });
    went_on = true;  // the failure ended only the guarded body, not the thread
  });
  worker.join();
  EXPECT_TRUE(went_on);

  const std::string text = read_file(dir() / "brimvale.log");
  EXPECT_NE(text.find("][ERROR][brimvale_lib::diagnostics] Crash: panicked at "), std::string::npos) << text;
  EXPECT_NE(text.find("crash_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find(":\ntask failed\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Crash:"), text.rfind("Crash:"));
}

// A failure before the log exists is not kept for later: once the log is there, its file holds
// only what came after.
TEST_F(CrashLog, NothingIsWrittenBeforeTheLogExists) {
  panic_hook({"x.cpp", 1, 1, std::string("early")});
  ASSERT_FALSE(log::install_file_log(dir()));
  panic_hook({"y.cpp", 2, 2, std::string("late")});
  const std::string text = read_file(dir() / "brimvale.log");
  EXPECT_NE(text.find("late"), std::string::npos) << text;
  EXPECT_EQ(text.find("early"), std::string::npos) << text;
}

}  // namespace
}  // namespace brimvale
