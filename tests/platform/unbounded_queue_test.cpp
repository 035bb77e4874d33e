// Unbounded queue: order, end after the last sender, refused sends, and cancellation without loss.
#include "platform/unbounded_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/runtime.hpp"
#include "platform/async_test_support.hpp"

namespace brimvale::platform {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::microseconds;

asio::awaitable<std::vector<int>> drain(QueueReceiver<int>& rx) {
  std::vector<int> got;
  for (;;) {
    auto value = co_await rx.receive();
    if (!value) break;
    got.push_back(*value);
  }
  co_return got;
}

class UnboundedQueue : public ::testing::Test {
 protected:
  Runtime runtime_{RuntimeOptions{.threads = 4}};
};

TEST_F(UnboundedQueue, KeepsOrderAndEndsWhenTheLastSenderGoesAfterTheDrain) {
  auto [tx, rx] = make_unbounded_queue<int>();
  constexpr int producers = 4, per_producer = 2000;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([copy = tx, p] {
      for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(copy.send(p * per_producer + i));
    });
  }
  { auto gone = std::move(tx); }  // the producers' copies now decide when the queue ends
  std::vector<int> got = runtime_.block_on(drain(rx));
  for (auto& t : threads) t.join();

  ASSERT_EQ(got.size(), std::size_t{producers * per_producer});
  std::vector<int> next(producers, 0);
  for (int value : got) {
    const int p = value / per_producer;
    EXPECT_EQ(value % per_producer, next[p]) << "producer " << p << " out of order";
    next[p] = value % per_producer + 1;
  }
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(runtime_.block_on(rx.receive()), std::nullopt);  // stays ended
}

TEST_F(UnboundedQueue, TryReceiveTakesQueuedValuesInOrderWithoutWaiting) {
  auto [tx, rx] = make_unbounded_queue<int>();
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  for (int i = 1; i <= 3; ++i) tx.send(i);
  EXPECT_EQ(runtime_.block_on(rx.receive()), 1);
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), 3);
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  tx.send(4);
  EXPECT_EQ(rx.try_receive(), 4);
}

TEST_F(UnboundedQueue, SendsFailOnceTheReceiverClosedOrWentButQueuedValuesDrainAfterClose) {
  {
    auto [tx, rx] = make_unbounded_queue<int>();
    EXPECT_TRUE(tx.send(1));
    rx.close();
    EXPECT_TRUE(tx.closed());
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(runtime_.block_on(drain(rx)), std::vector<int>{1});
  }
  {
    auto [tx, rx] = make_unbounded_queue<std::shared_ptr<int>>();
    auto held = std::make_shared<int>(5);
    EXPECT_TRUE(tx.send(held));
    { auto gone = std::move(rx); }
    EXPECT_EQ(held.use_count(), 1) << "values still queued are dropped with the receiver";
    EXPECT_FALSE(tx.send(held));
    EXPECT_EQ(held.use_count(), 1) << "a refused value is dropped, not kept";
  }
  EXPECT_FALSE(QueueSender<int>().send(1));
}

// A waiting receive on an executor of its own (here an io_context run by this thread) keeps
// that executor busy until a value arrives from another thread.
TEST_F(UnboundedQueue, WaitingReceiveKeepsItsExecutorBusy) {
  auto [tx, rx] = make_unbounded_queue<int>();
  asio::io_context io;
  std::optional<int> got;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { got = co_await rx.receive(); }, asio::detached);
  std::thread sender([tx = std::move(tx)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    tx.send(7);
  });
  io.run();
  sender.join();
  EXPECT_EQ(got, 7);
}

// The receive is woken with a value, but the timer's completion is queued first: the race
// that `receive() || timer` must survive. The value has to stay in the queue.
TEST_F(UnboundedQueue, ReceiveWokenButCancelledBeforeItRanLeavesTheValue) {
  auto [tx, rx] = make_unbounded_queue<int>();
  asio::io_context io;
  asio::steady_timer timer(io, std::chrono::hours(1));
  std::optional<std::size_t> winner;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto result = co_await (rx.receive() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        winner = result.index();
      },
      asio::detached);
  io.poll();  // both sides are now waiting
  ASSERT_FALSE(winner);
  timer.cancel();  // the timer side completes first...
  tx.send(41);     // ...and only then is the receive woken
  io.run();
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(runtime_.block_on(test::within(rx.receive())), std::optional<std::optional<int>>(41));
}

asio::awaitable<void> consume_with_time_outs(QueueReceiver<int>& rx, std::vector<int>& got,
                                             std::atomic<int>& time_outs) {
  auto executor = co_await asio::this_coro::executor;
  for (int round = 0;; ++round) {
    asio::steady_timer timer(executor, microseconds(round % 3 == 0 ? 0 : 20));
    auto result = co_await (rx.receive() || timer.async_wait(asio::use_awaitable));
    if (result.index() == 1) {
      ++time_outs;
      continue;
    }
    auto value = std::get<0>(std::move(result));
    if (!value) co_return;
    got.push_back(*value);
  }
}

TEST_F(UnboundedQueue, ReceiveRacingATimerNeverLosesAValue) {
  auto [tx, rx] = make_unbounded_queue<int>();
  constexpr int count = 1200;
  std::vector<int> got;
  std::atomic<int> time_outs = 0;
  auto consumer = runtime_.spawn(consume_with_time_outs(rx, got, time_outs));
  std::thread producer([tx = std::move(tx), &time_outs] {
    for (int i = 0; i < count; ++i) {
      // Halfway, wait until a timer has won at least once: on a loaded machine the pauses below
      // may never outlast the consumer's time-outs, and then cancellation would go untested.
      if (i == count / 2) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (time_outs.load() == 0 && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(microseconds(200));
        }
      }
      tx.send(i);
      // Bursts, short pauses and a few long ones in which the consumer's timers run out.
      if (i % 50 == 0) {
        std::this_thread::sleep_for(microseconds(1000));
      } else if (i % 3 == 0) {
        std::this_thread::sleep_for(microseconds(30));
      }
    }
  });
  producer.join();
  runtime_.block_on(consumer.join());

  ASSERT_EQ(got.size(), std::size_t{count});
  for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], i);
  EXPECT_GT(time_outs.load(), 0) << "the timer never won, so cancellation was not exercised";
}

}  // namespace
}  // namespace brimvale::platform
