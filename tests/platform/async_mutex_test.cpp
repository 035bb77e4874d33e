// Async mutex: first come first served, mutual exclusion across threads, cancelled waiters.
#include "platform/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/runtime.hpp"

namespace brimvale::platform {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The guard returned by lock() is held until the coroutine ends. The id is therefore appended
// while the mutex is held, and the mutex is released only when the guard goes out of scope, which
// lets the next queued waiter run.
asio::awaitable<void> take_in_turn(AsyncMutex& mutex, int id, std::vector<int>& order) {
  auto lock = co_await mutex.lock();
  order.push_back(id);
}

TEST(AsyncMutex, WaitersGetTheMutexInTheOrderTheyAskedAndTryLockDoesNotJumpTheQueue) {
  AsyncMutex mutex;
  // try_lock gives a guard that can be tested like a bool and unlocked through ->unlock(). The
  // second try_lock must fail while this guard holds the mutex.
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  asio::io_context io;  // one thread: the waiters queue up in the order they were started
  std::vector<int> order;
  for (int id = 0; id < 5; ++id) asio::co_spawn(io, take_in_turn(mutex, id, order), asio::detached);
  // poll runs only the handlers that are ready and never blocks. Each of the five coroutines
  // therefore reaches co_await mutex.lock() and suspends in start order, and the empty order shows
  // that none of them got in.
  io.poll();
  ASSERT_TRUE(order.empty());

  held->unlock();
  // unlock() hands ownership straight to the oldest waiter rather than freeing the mutex. That is
  // why try_lock fails here even though no waiter has run yet.
  EXPECT_FALSE(mutex.try_lock()) << "the mutex was handed to the first waiter";
  // run drains the chain: waiter 0 appends and releases, which hands the mutex to 1, and so on
  // through 4.
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
}

// Every task increments the unprotected counter `rounds` times under the lock. `inside` counts how
// many tasks are between lock and release, so a fetch_add that returns non-zero proves that two
// holders overlapped.
asio::awaitable<void> increment_many(AsyncMutex& mutex, int rounds, long& counter, std::atomic<int>& inside,
                                     std::atomic<int>& overlaps) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < rounds; ++i) {
    auto lock = co_await mutex.lock();
    if (inside.fetch_add(1) != 0) ++overlaps;
    // Reading, sometimes suspending, then writing seen + 1 turns any break in exclusion into a
    // lost update that the final count would show.
    const long seen = counter;
    // On every fourth round (i = 0, 4, 8, …) the holder yields to the executor, so other threads
    // can try to take the mutex while it is held.
    if (i % 4 == 0) co_await asio::post(executor, asio::use_awaitable);  // hold it across a wait
    counter = seen + 1;
    inside.fetch_sub(1);
  }
}

TEST(AsyncMutex, ManyTasksOnManyThreadsNeverHoldItTogether) {
  Runtime runtime(RuntimeOptions{.threads = 4});
  AsyncMutex mutex;
  long counter = 0;  // deliberately not atomic: the mutex is what protects it
  std::atomic<int> inside{0}, overlaps{0};
  constexpr int tasks = 32, rounds = 200;
  std::vector<TaskHandle> handles;
  for (int t = 0; t < tasks; ++t)
    handles.push_back(runtime.spawn(increment_many(mutex, rounds, counter, inside, overlaps)));
  for (auto& handle : handles) runtime.block_on(handle.join());
  EXPECT_EQ(overlaps.load(), 0);
  // 32 tasks × 200 rounds = 6400 increments, none lost.
  EXPECT_EQ(counter, long{tasks} * rounds);
}

asio::awaitable<void> lock_or_give_up(AsyncMutex& mutex, asio::steady_timer& timer,
                                      std::optional<std::size_t>& winner) {
  // The || operator races the lock against the timer, and the loser is cancelled. index() is 0 if
  // the lock won and 1 if the timer won. as_tuple turns the timer's operation_aborted into a value
  // instead of an exception.
  auto result = co_await (mutex.lock() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  winner = result.index();
}

TEST(AsyncMutex, CancelledWaiterNeverHoldsTheMutex) {
  struct Case {
    const char* name;
    bool handed_over_before_cancel_ran;  // unlock() picked the waiter, but the cancel came first
    bool second_waiter;
  };
  const Case cases[] = {
      {"cancelled while waiting", false, false},
      {"cancelled after the hand-over, nobody else waits", true, false},
      {"cancelled after the hand-over, the next waiter gets it", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    asio::io_context io;
    asio::steady_timer timer(io, std::chrono::hours(1));
    std::optional<std::size_t> winner;
    std::vector<int> order;
    // After the poll, this waiter is first in the mutex's queue and the optional take_in_turn
    // waiter is second.
    asio::co_spawn(io, lock_or_give_up(mutex, timer, winner), asio::detached);
    if (c.second_waiter) asio::co_spawn(io, take_in_turn(mutex, 2, order), asio::detached);
    io.poll();
    // Cancelling only queues the timer's completion; it runs on the next run_for.
    timer.cancel();
    // This unlock hands the mutex to the first waiter after the timer's completion is already
    // queued. The timer then wins the race, and the handed-over mutex must move on rather than
    // stay with a waiter that has given up.
    if (c.handed_over_before_cancel_ran) held->unlock();
    io.run_for(std::chrono::seconds(2));  // bounded: a lost hand-over would leave a waiter behind
    EXPECT_EQ(winner, 1u);
    if (!c.handed_over_before_cancel_ran) {
      // Here the cancelled waiter left the queue without being handed anything, so the original
      // guard still owns the mutex.
      EXPECT_FALSE(mutex.try_lock()) << "still held by the first holder";
      held->unlock();
    }
    // run_for stopped the context once it ran out of work, and restart is required before it can
    // run again.
    io.restart();
    io.run_for(std::chrono::seconds(2));
    // The second waiter must get the mutex after the cancelled one and release it, so the final
    // try_lock finds the mutex free.
    EXPECT_EQ(order, c.second_waiter ? std::vector<int>{2} : std::vector<int>{});
    EXPECT_TRUE(mutex.try_lock()) << "nobody kept the mutex";
  }
}

}  // namespace
}  // namespace brimvale::platform
