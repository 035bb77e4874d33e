// Lanes: where jobs run, where callers resume, how many run at once, and that a busy lane holds
// up nobody else.
#include "platform/lane.hpp"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "platform/async_test_support.hpp"
#include "platform/runtime.hpp"

namespace brimvale::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Placement {
  bool on_lane = false;
  bool on_worker = true;
  bool resumed_on_own_strand = false;
};

asio::awaitable<void> probe_lane(Runtime& runtime, Lane& lane, Placement& seen) {
  auto* workers = runtime.executor().target<asio::thread_pool::executor_type>();
  const int value = co_await lane.run([&] {
    seen.on_lane = lane.running_in_this_thread();
    seen.on_worker = workers->running_in_this_thread();
    return 7;
  });
  EXPECT_EQ(value, 7);
  auto executor = co_await asio::this_coro::executor;
  auto* strand = executor.target<asio::strand<asio::thread_pool::executor_type>>();
  seen.resumed_on_own_strand = strand != nullptr && strand->running_in_this_thread();
  try {
    co_await lane.run([]() -> int { throw std::runtime_error("lookup failed"); });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "lookup failed");
  }
  co_await lane.run([] {});  // a job without a result
}

TEST(Lane, RunsJobsOnItsOwnThreadsAndResumesTheCallerOnItsStrand) {
  Runtime runtime(RuntimeOptions{.threads = 2, .blocking_threads = 1});
  Lane lane(1);
  Placement seen;
  runtime.block_on(probe_lane(runtime, lane, seen));
  EXPECT_TRUE(seen.on_lane);
  EXPECT_FALSE(seen.on_worker);
  EXPECT_TRUE(seen.resumed_on_own_strand);
  EXPECT_FALSE(lane.running_in_this_thread());
  EXPECT_EQ(Lane(0).thread_count(), 1u);
}

asio::awaitable<std::optional<bool>> blocking_call(Runtime& runtime) {
  co_return co_await test::within(runtime.run_blocking([] { return true; }), 30s);
}

asio::awaitable<std::optional<bool>> lane_call(Lane& lane) {
  co_return co_await test::within(lane.run([] { return true; }), 30s);
}

TEST(Lane, ASaturatedLaneRunsNoMoreThanItsThreadsAndHoldsUpNoOtherPool) {
  Runtime runtime(RuntimeOptions{.threads = 2, .blocking_threads = 2});
  Lane busy(2);
  Lane other(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch both_started(2);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> third_ran{false};
  for (int i = 0; i < 2; ++i) {
    busy.post([&, released] {
      const int now = ++running;
      most = std::max(most.load(), now);
      both_started.count_down();
      released.wait();
      --running;
    });
  }
  std::promise<void> third_done;
  busy.post([&] {
    third_ran = true;
    third_done.set_value();
  });
  both_started.wait();

  EXPECT_EQ(runtime.block_on(blocking_call(runtime)), std::optional<bool>(true)) << "the runtime's blocking pool";
  EXPECT_EQ(runtime.block_on(lane_call(other)), std::optional<bool>(true)) << "another lane";
  EXPECT_FALSE(third_ran.load()) << "a third job waits for a free thread of its lane";

  release.set_value();
  ASSERT_EQ(third_done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(most.load(), 2);
}

asio::awaitable<bool> read_on_reply_lane(std::size_t size) {
  co_return co_await read_reply(size, [] { return reply_lane().running_in_this_thread(); });
}

TEST(Lane, OnlyRepliesAboveTheThresholdAreReadOnTheReplyLane) {
  struct Case {
    const char* name;
    std::size_t size;
    bool on_lane;
  };
  constexpr Case cases[] = {
      {"empty", 0, false},
      {"at the threshold", large_reply_bytes, false},
      {"one byte more", large_reply_bytes + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_runtime().block_on(read_on_reply_lane(c.size)), c.on_lane);
  }
}

TEST(Lane, AFailingPostedJobEndsOnlyItself) {
  Lane lane(1);
  lane.post([] { throw std::runtime_error("posted job failed"); });
  std::promise<void> next;
  lane.post([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(30s), std::future_status::ready);
}

// Waits for one slow job on `lane`, then notes that it was resumed. The job runs on until the
// runtime has begun to go and a moment longer, the workers' time to stop: a job that ended before
// the test got round to the runtime's end would let the task resume with every right to.
asio::awaitable<void> wait_for_slow_job(Lane& lane, std::atomic<bool>& started, std::atomic<bool>& going,
                                        std::atomic<bool>& resumed) {
  co_await lane.run([&started, &going] {
    started = true;
    while (!going.load()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(1s);
  });
  resumed = true;
}

TEST(Lane, ARuntimeStopsItsWorkersBeforeItsLanesGo) {
  struct Case {
    const char* name;
    Lane& (Runtime::*lane)() const noexcept;
  };
  const Case cases[] = {
      {"store", &Runtime::store_lane}, {"lookup", &Runtime::lookup_lane}, {"reply", &Runtime::reply_lane}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> started{false};
    std::atomic<bool> going{false};
    std::atomic<bool> resumed{false};
    auto runtime = std::make_unique<Runtime>();
    runtime->spawn(wait_for_slow_job(((*runtime).*c.lane)(), started, going, resumed));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!started.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    const bool job_started = started.load();
    going = true;
    ASSERT_TRUE(job_started);
    // Gone while the job runs: a task resumed then would go on to queue its next job on a lane
    // that is going or gone.
    runtime.reset();
    EXPECT_FALSE(resumed.load()) << "a task was resumed while its runtime's lanes went";
  }
}

}  // namespace
}  // namespace brimvale::platform
