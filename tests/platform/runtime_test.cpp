// Runtime: thread counts, block_on, failure reports of spawned tasks, abort, blocking calls.
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/crash.hpp"
#include "log/log.hpp"
#include "platform/unbounded_queue.hpp"
#include "support/sandbox.hpp"

namespace brimvale::platform {
namespace {

namespace asio = boost::asio;

// A coroutine that finishes at once with a fixed value, so that a test can check that block_on
// hands back exactly 42.
asio::awaitable<int> answer() { co_return 42; }

// Suspends once by posting to its own executor before throwing, so the exception leaves a
// coroutine that the runtime has already resumed and does not come from its first step.
asio::awaitable<int> fail(std::string text) {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);  // fail after a real suspension
  throw std::runtime_error(text);
  co_return 0;
}

// The default count is checked only as a lower bound because it can differ from machine to
// machine, while an explicit threads value is used exactly as given.
TEST(Runtime, ThreadCountDefaultsToAtLeastTwoAndCanBeSet) {
  EXPECT_GE(Runtime().thread_count(), 2u);
  EXPECT_EQ(Runtime(RuntimeOptions{.threads = 3}).thread_count(), 3u);
}

// default_runtime returns the same instance on every call. Once that instance exists,
// configure_default_runtime's result tests false and the one-thread option does not take, yet the
// existing runtime still runs work.
TEST(Runtime, DefaultRuntimeIsCreatedOnceAndThenKeepsItsOptions) {
  Runtime& first = default_runtime();
  EXPECT_EQ(&first, &default_runtime());
  EXPECT_FALSE(configure_default_runtime(RuntimeOptions{.threads = 1}));
  EXPECT_EQ(first.block_on(answer()), 42);
}

// block_on runs the awaitable to its end and returns its value. An exception from inside is
// rethrown in the calling thread with its message kept, and ADD_FAILURE catches the case where
// nothing was thrown.
TEST(Runtime, BlockOnGivesTheResultOrRethrows) {
  Runtime runtime(RuntimeOptions{.threads = 2});
  EXPECT_EQ(runtime.block_on(answer()), 42);
  try {
    runtime.block_on(fail("broken"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "broken");
  }
}

// Runs on one of the runtime's workers and calls block_on there; only a std::logic_error turns
// into true, which the outer block_on then returns to the test.
asio::awaitable<bool> block_on_inside(Runtime& runtime) {
  try {
    runtime.block_on(answer());
  } catch (const std::logic_error&) {
    co_return true;
  }
  co_return false;
}

TEST(Runtime, BlockOnFromOneOfItsOwnWorkersIsRefused) {
  Runtime runtime(RuntimeOptions{.threads = 2});
  EXPECT_TRUE(runtime.block_on(block_on_inside(runtime)));
}

// Each field starts at the opposite of the expected outcome, so the test passes only if
// probe_blocking really overwrote both.
struct BlockingProbe {
  bool job_on_worker = true;
  bool resumed_on_own_strand = false;
};

asio::awaitable<void> probe_blocking(Runtime& runtime, BlockingProbe& probe) {
  const auto workers = runtime.executor();
  // Gets the thread pool behind the type-erased executor, so the job can ask whether it is running
  // on one of the workers.
  auto* pool = workers.target<asio::thread_pool::executor_type>();
  const int value = co_await runtime.run_blocking([&probe, pool] {
    probe.job_on_worker = pool->running_in_this_thread();
    return 7;
  });
  EXPECT_EQ(value, 7);
  // After run_blocking the coroutine should be back on a strand over the worker pool; a null
  // target means it is not.
  auto executor = co_await asio::this_coro::executor;
  auto* strand = executor.target<asio::strand<asio::thread_pool::executor_type>>();
  probe.resumed_on_own_strand = strand != nullptr && strand->running_in_this_thread();
  // A job's exception comes back to the awaiting coroutine with its message kept.
  try {
    co_await runtime.run_blocking([]() -> int { throw std::runtime_error("lookup failed"); });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "lookup failed");
  }
}

TEST(Runtime, BlockingCallsRunOffTheWorkersAndResumeTheCallerOnItsStrand) {
  // One blocking thread kept apart from the two workers; the test expects the job to run there and
  // not on the pool.
  Runtime runtime(RuntimeOptions{.threads = 2, .blocking_threads = 1});
  BlockingProbe probe;
  runtime.block_on(probe_blocking(runtime, probe));
  EXPECT_FALSE(probe.job_on_worker);
  EXPECT_TRUE(probe.resumed_on_own_strand);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removes the file log that each test installs before the sandbox's own teardown runs.
class RuntimeCrashLog : public test::Sandbox {
 protected:
  void TearDown() override {
    log::uninstall();
    Sandbox::TearDown();
  }
};

// Ends only when receive yields an empty value, which the tests bring about by dropping the
// sender.
asio::awaitable<void> wait_for_end(QueueReceiver<int>& rx) {
  for (;;) {
    auto value = co_await rx.receive();
    if (!value) co_return;
  }
}

TEST_F(RuntimeCrashLog, FailureOfASpawnedTaskIsReportedAndEndsOnlyThatTask) {
  // install_file_log's result tests false when the log is in place.
  ASSERT_FALSE(log::install_file_log(dir()));
  Runtime runtime(RuntimeOptions{.threads = 2});
  auto [tx, rx] = make_unbounded_queue<int>();
  auto survivor = runtime.spawn(wait_for_end(rx));
  // Records the line of the spawn call below, which the crash record is expected to name as
  // file:line.
  const unsigned spawn_line = __LINE__ + 1;
  auto failing = runtime.spawn([]() -> asio::awaitable<void> { co_await fail("task failed"); }());
  runtime.block_on(failing.join());
  EXPECT_FALSE(survivor.finished()) << "the other task is still running";
  { auto gone = std::move(tx); }
  runtime.block_on(survivor.join());

  const std::string text = read_file(dir() / "brimvale.log");
  EXPECT_NE(text.find("Crash: panicked at "), std::string::npos) << text;
  EXPECT_NE(text.find("runtime_test.cpp:" + std::to_string(spawn_line) + ":"), std::string::npos) << text;
  // The message appears on its own line right after the location.
  EXPECT_NE(text.find(":\ntask failed\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Crash:"), text.rfind("Crash:")) << "one record";
}

TEST_F(RuntimeCrashLog, AbortedTaskEndsQuietly) {
  ASSERT_FALSE(log::install_file_log(dir()));
  Runtime runtime(RuntimeOptions{.threads = 2});
  auto [tx, rx] = make_unbounded_queue<int>();
  auto task = runtime.spawn(wait_for_end(rx));
  EXPECT_FALSE(task.finished());
  task.abort();
  runtime.block_on(task.join());
  EXPECT_TRUE(task.finished());
  // rx is still alive in the structured binding, so a send succeeds: abort ended only the task's
  // wait.
  EXPECT_TRUE(tx.send(1)) << "the receiver is still there: only the wait was cancelled";
  EXPECT_FALSE(std::filesystem::exists(dir() / "brimvale.log") &&
               read_file(dir() / "brimvale.log").find("Crash:") != std::string::npos);
}

}  // namespace
}  // namespace brimvale::platform
