// One-shot slot: value, closed and time-out outcomes, refused sends, and deadlines from milliseconds.
#include "platform/one_shot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "platform/runtime.hpp"
#include "platform/async_test_support.hpp"

namespace brimvale::platform {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each test's block_on runs its wait on this four-thread runtime.
class OneShot : public ::testing::Test {
 protected:
  Runtime runtime_{RuntimeOptions{.threads = 4}};
};

// A value takes precedence over the flags, and a wait with neither a value nor timed_out set reads
// as closed, so every case compares a single string.
std::string describe(const OneShotOutcome<std::string>& outcome) {
  if (outcome.value) return "value " + *outcome.value;
  return outcome.timed_out ? "timed out" : "closed";
}

// Apart from sends_later, the sender acts before the wait begins. The cases show that a value
// already in the slot wins over a deadline that has passed, and that a released sender gives
// closed rather than timed out even past the deadline.
TEST_F(OneShot, OutcomeOfAWait) {
  enum class Sender { sends_first, released_first, kept, sends_later };
  struct Case {
    const char* name;
    Sender sender;
    std::optional<Clock::duration> deadline;  // relative to the start of the wait
    const char* want;
  };
  const Case cases[] = {
      {"value sent, no deadline", Sender::sends_first, std::nullopt, "value reply"},
      {"value already there wins over a passed deadline", Sender::sends_first, -std::chrono::seconds(1),
       "value reply"},
      {"released unfilled", Sender::released_first, milliseconds(50), "closed"},
      {"released unfilled before a passed deadline", Sender::released_first, -std::chrono::seconds(1),
       "closed"},
      {"nothing arrives before the deadline", Sender::kept, milliseconds(3), "timed out"},
      {"deadline already passed", Sender::kept, Clock::duration::zero(), "timed out"},
      {"value from another thread while waiting", Sender::sends_later, std::chrono::seconds(30),
       "value reply"},
      {"value from another thread, no deadline", Sender::sends_later, std::nullopt, "value reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_one_shot<std::string>();
    std::thread later;
    if (c.sender == Sender::sends_first) {
      EXPECT_TRUE(tx.send("reply"));
    }
    if (c.sender == Sender::released_first) {
      // Moving tx into a local that ends at the brace drops the sender and leaves the slot
      // unfilled.
      auto gone = std::move(tx);
    }
    if (c.sender == Sender::sends_later) {
      // The thread owns the sender, so the slot stays open until the value arrives about 2 ms into
      // the wait. The thread is joined after the wait, so no round leaves a thread running.
      later = std::thread([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(milliseconds(2));
        tx.send("reply");
      });
    }
    std::optional<Clock::time_point> deadline;
    // A negative duration gives a deadline that has already passed, and zero gives the present
    // moment.
    if (c.deadline) deadline = Clock::now() + *c.deadline;
    auto outcome = runtime_.block_on(rx.receive_until(deadline));
    EXPECT_EQ(describe(outcome), c.want);
    if (later.joinable()) later.join();
  }
}

TEST_F(OneShot, ReceiveGivesTheValueOnceThenClosed) {
  auto [tx, rx] = make_one_shot<int>();
  EXPECT_TRUE(tx.send(3));
  // The first value stays in the slot. The second send is refused, and receive then hands out 3
  // once before reporting closed.
  EXPECT_FALSE(tx.send(4)) << "a slot is filled at most once";
  EXPECT_EQ(runtime_.block_on(rx.receive()), 3);
  EXPECT_EQ(runtime_.block_on(rx.receive()), std::nullopt);

  auto [unfilled_tx, unfilled_rx] = make_one_shot<int>();
  { auto gone = std::move(unfilled_tx); }
  EXPECT_EQ(runtime_.block_on(unfilled_rx.receive()), std::nullopt);
}

TEST_F(OneShot, SendFailsAndDropsTheValueOnceTheReceiverIsGone) {
  auto [tx, rx] = make_one_shot<std::shared_ptr<int>>();
  { auto gone = std::move(rx); }
  auto value = std::make_shared<int>(1);
  EXPECT_FALSE(tx.send(value));
  // A use count of 1 shows that neither the failed send nor the slot kept a copy of the pointer. A
  // default-constructed sender refuses in the same way.
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_FALSE(OneShotSender<int>().send(1));
}

// The wait was woken by the value, but a cancel got there first: the value stays in the slot.
TEST_F(OneShot, CancelledReceiveLeavesTheValueInTheSlot) {
  auto [tx, rx] = make_one_shot<int>();
  asio::io_context io;
  asio::steady_timer timer(io, std::chrono::hours(1));
  std::optional<std::size_t> winner;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto result = co_await (rx.receive_until(std::nullopt) ||
                                timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        winner = result.index();
      },
      asio::detached);
  // poll starts both waits. The cancel completes the timer with an error that as_tuple turns into
  // a result instead of an exception, so the timer branch wins even though the value is sent
  // before io.run. The receive is cancelled, and the value must still be there for a later
  // receive.
  io.poll();
  timer.cancel();
  tx.send(9);
  io.run();
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(runtime_.block_on(test::within(rx.receive())), std::optional<std::optional<int>>(9));
}

// A later deadline registered first must not hold back an earlier one registered after it.
TEST_F(OneShot, AnEarlierDeadlineFiresFirst) {
  auto [late_tx, late_rx] = make_one_shot<int>();
  auto [early_tx, early_rx] = make_one_shot<int>();
  // The sender is moved into the coroutine's parameters and lives as long as it does, so the long
  // wait ends on its deadline or the abort, not on the slot closing.
  auto late = runtime_.spawn([](OneShotReceiver<int> rx, OneShotSender<int>) -> asio::awaitable<void> {
    co_await rx.receive_until(Clock::now() + std::chrono::seconds(30));
  }(std::move(late_rx), std::move(late_tx)));
  std::this_thread::sleep_for(milliseconds(20));  // the long wait is registered
  const auto start = Clock::now();
  auto outcome = runtime_.block_on(early_rx.receive_until(Clock::now() + milliseconds(30)));
  EXPECT_TRUE(outcome.timed_out);
  // The early deadline must fire well inside the 30 s the long wait holds, and 10 s leaves room
  // for a slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // Ended before the runtime goes: a wait left behind (a loaded machine may not have run the
  // abort yet) would have its deadline fire 30 s later onto a runtime that is gone.
  late.abort();
  runtime_.block_on(late.join());
}

// run_inline resumes a waiting receiver before send() returns when its executor is the sender's
// own thread; the default queues it.
TEST(OneShotWake, InlineSendResumesTheReceiverBeforeReturning) {
  for (const auto mode : {WakeMode::post, WakeMode::run_inline}) {
    SCOPED_TRACE(mode == WakeMode::post ? "post" : "run_inline");
    asio::io_context io;
    auto [tx, rx] = make_one_shot<int>();
    std::optional<int> received;
    asio::co_spawn(
        io,
        [&received, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
          received = co_await rx.receive();
        },
        asio::detached);
    // Both coroutines share io's single thread, so the receiver can only be resumed inline, inside
    // send, or later from the queue.
    io.poll();  // the receiver now waits
    std::optional<bool> resumed_before_return;
    asio::co_spawn(
        io,
        [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
          tx.send(5, mode);
          // This is read right after send returns. It is true only if the receiver already stored
          // its value, which is expected for run_inline alone.
          resumed_before_return = received.has_value();
          co_return;
        },
        asio::detached);
    io.run();
    EXPECT_EQ(received, 5);
    EXPECT_EQ(resumed_before_return, mode == WakeMode::run_inline);
  }
}

TEST(DeadlineAfterMs, AddsMillisecondsOrGivesNoneWhenUnrepresentable) {
  const Clock::time_point now{std::chrono::hours(24)};
  // One millisecond before the clock's last point: adding 1 ms reaches time_point::max exactly,
  // while 2 ms goes past it and gives none.
  const Clock::time_point near_end{Clock::duration::max() - milliseconds(1)};
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t ms;
    Clock::time_point now;
    std::optional<Clock::time_point> want;
  };
  const Case cases[] = {
      {"zero", 0, now, now},
      {"one and a half seconds", 1500, now, now + milliseconds(1500)},
      {"largest u64", u64_max, now, std::nullopt},
      {"too many milliseconds for nanoseconds", 9'300'000'000'000'000, Clock::time_point{}, std::nullopt},
      {"up to the end of the clock", 1, near_end, Clock::time_point::max()},
      {"past the end of the clock", 2, near_end, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deadline_after_ms(c.ms, c.now), c.want);
  }
}

}  // namespace
}  // namespace brimvale::platform
