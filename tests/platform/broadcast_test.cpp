// Broadcast channel: later values only, lag reports, independent receivers, close, concurrency.
#include "platform/broadcast.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.hpp"
#include "platform/async_test_support.hpp"

namespace brimvale::platform {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// One receive as text: "3", "lagged 6" or "closed".
std::string describe(const BroadcastResult<int>& result) {
  if (result.value) return std::to_string(*result.value);
  if (result.lagged > 0) return "lagged " + std::to_string(result.lagged);
  return "closed";
}

// The next `count` results; "nothing" for one that does not come within thirty seconds.
asio::awaitable<std::vector<std::string>> take(BroadcastReceiver<int>& rx, int count) {
  std::vector<std::string> got;
  for (int i = 0; i < count; ++i) {
    auto result = co_await test::within(rx.receive());
    got.push_back(result ? describe(*result) : "nothing");
  }
  co_return got;
}

using Texts = std::vector<std::string>;

class BroadcastChannel : public ::testing::Test {
 protected:
  Texts receive(BroadcastReceiver<int>& rx, int count) { return runtime_.block_on(take(rx, count)); }

  Runtime runtime_{RuntimeOptions{.threads = 4}};
};

TEST_F(BroadcastChannel, ReceiverSeesOnlyValuesSentAfterSubscribing) {
  Broadcast<int> channel;
  EXPECT_EQ(channel.capacity(), 1024u);
  EXPECT_EQ(channel.send(1), 0u) << "no receiver: dropped";
  auto rx = channel.subscribe();
  EXPECT_EQ(channel.send(2), 1u);
  EXPECT_EQ(channel.send(3), 1u);
  auto late = channel.subscribe();
  EXPECT_EQ(channel.send(4), 2u);
  EXPECT_EQ(receive(rx, 3), (Texts{"2", "3", "4"}));
  EXPECT_EQ(receive(late, 1), (Texts{"4"}));
}

TEST_F(BroadcastChannel, FullRingLosesItsOldestReportsTheLagOnceThenContinues) {
  Broadcast<int> channel(4);
  auto rx = channel.subscribe();
  for (int i = 1; i <= 10; ++i) channel.send(i);
  EXPECT_EQ(receive(rx, 5), (Texts{"lagged 6", "7", "8", "9", "10"}));
  channel.send(11);
  EXPECT_EQ(receive(rx, 1), (Texts{"11"}));
}

// A ring sized by weight: each value below weighs what it says, so a ring holds any number of
// light values and loses its oldest, as many as it takes, to make room for a heavy one.
TEST_F(BroadcastChannel, ARingSizedByWeightLosesOnlyWhatTheNewestNeeds) {
  const BroadcastWeight<int> weigh = [](const int& value) { return static_cast<std::size_t>(value); };
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<int> sent;
    std::uint64_t lost;  // the oldest values, so the rest of `sent` is held
  };
  const Case cases[] = {
      {"10,000 light values all held", 100000, std::vector<int>(10000, 10), 0},
      {"at the capacity exactly", 100, {40, 40, 20}, 0},
      {"the oldest goes for the newest", 100, {40, 40, 40}, 1},
      {"one heavy value makes room for itself", 100, {30, 30, 30, 90}, 3},
      {"a value heavier than the ring is held alone", 100, {10, 20, 500}, 2},
      {"and goes for the next light one", 100, {500, 10}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Broadcast<int> channel(c.capacity, weigh);
    auto rx = channel.subscribe();
    for (int value : c.sent) channel.send(value);
    std::vector<int> held;
    EXPECT_EQ(rx.take_all(held), c.lost);
    EXPECT_EQ(held, std::vector<int>(c.sent.begin() + static_cast<std::ptrdiff_t>(c.lost), c.sent.end()));
    // What was taken, one way or the other, no longer counts against the ring.
    const int half = static_cast<int>(c.capacity / 2);
    channel.send(half);
    EXPECT_EQ(receive(rx, 1), (Texts{std::to_string(half)}));
    channel.send(half);
    channel.send(half);
    held.clear();
    EXPECT_EQ(rx.take_all(held), 0u);
    EXPECT_EQ(held, (std::vector<int>{half, half}));
  }
}

// A woken receiver takes everything held at once, without waiting: the lag, then the values in
// order; the close is left for receive().
TEST_F(BroadcastChannel, TakeAllTakesWhatIsHeldWithoutWaiting) {
  Broadcast<int> channel(3);
  auto rx = channel.subscribe();
  std::vector<int> values{0};
  EXPECT_EQ(rx.take_all(values), 0u);
  for (int i = 1; i <= 5; ++i) channel.send(i);
  EXPECT_EQ(rx.take_all(values), 2u);
  EXPECT_EQ(values, (std::vector<int>{0, 3, 4, 5}));
  EXPECT_EQ(rx.take_all(values), 0u);
  EXPECT_EQ(values.size(), 4u);
  channel.send(6);
  channel.close();
  EXPECT_EQ(receive(rx, 2), (Texts{"6", "closed"}));
}

TEST_F(BroadcastChannel, ASlowReceiverDoesNotAffectAFastOne) {
  Broadcast<int> channel(4);
  auto fast = channel.subscribe();
  auto slow = channel.subscribe();
  Texts fast_got;
  for (int i = 1; i <= 9; ++i) {
    channel.send(i);
    auto one = receive(fast, 1);
    fast_got.insert(fast_got.end(), one.begin(), one.end());
  }
  EXPECT_EQ(fast_got, (Texts{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(receive(slow, 5), (Texts{"lagged 5", "6", "7", "8", "9"}));
  { auto gone = std::move(slow); }
  EXPECT_EQ(channel.receiver_count(), 1u);
  EXPECT_EQ(channel.send(10), 1u);
  EXPECT_EQ(receive(fast, 1), (Texts{"10"}));
}

TEST_F(BroadcastChannel, ClosedAfterTheRingIsDrainedOnceTheLastSenderGoes) {
  auto channel = std::make_unique<Broadcast<int>>(4);
  auto rx = channel->subscribe();
  auto copy = std::make_unique<Broadcast<int>>(*channel);
  for (int i = 1; i <= 5; ++i) channel->send(i);
  channel.reset();
  EXPECT_EQ(copy->send(6), 1u) << "a copy still sends";
  copy.reset();
  EXPECT_EQ(receive(rx, 6), (Texts{"lagged 2", "3", "4", "5", "6", "closed"}));
  EXPECT_EQ(receive(rx, 1), (Texts{"closed"}));
}

asio::awaitable<void> take_into(BroadcastReceiver<int>& rx, Texts& out) { out = co_await take(rx, 1); }

TEST_F(BroadcastChannel, WaitingReceiverWakesOnCloseAndLateSubscriberSeesClosed) {
  Broadcast<int> channel;
  auto rx = channel.subscribe();
  Texts got;
  auto waiting = runtime_.spawn(take_into(rx, got));
  std::this_thread::sleep_for(std::chrono::milliseconds(1));  // usually waiting by now; either way is fine
  channel.close();
  runtime_.block_on(waiting.join());
  EXPECT_EQ(got, (Texts{"closed"}));
  EXPECT_EQ(channel.send(1), 0u);
  auto late = channel.subscribe();
  EXPECT_EQ(receive(late, 1), (Texts{"closed"}));
}

// The receive is woken by a value, but the timer's completion is queued first.
TEST_F(BroadcastChannel, CancelledReceiveTakesNothingFromTheRing) {
  Broadcast<int> channel;
  auto rx = channel.subscribe();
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
  io.poll();
  timer.cancel();
  channel.send(5);
  io.run();
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(receive(rx, 1), (Texts{"5"}));
}

asio::awaitable<void> collect(BroadcastReceiver<int>& rx, std::vector<int>& values, std::uint64_t& lost) {
  for (;;) {
    auto result = co_await rx.receive();
    if (result.value) {
      values.push_back(*result.value);
    } else if (result.lagged > 0) {
      lost += result.lagged;
    } else {
      co_return;
    }
  }
}

// Several sending threads feed two channels: one whose receiver has room for everything and
// one with a tiny ring. Both receivers see each sender's values in order; the first misses
// nothing, and every value the second misses is counted in a lag report.
TEST_F(BroadcastChannel, ConcurrentSendersAndReceivers) {
  constexpr int senders = 4, per_sender = 1000;
  auto roomy_channel = std::make_unique<Broadcast<int>>(senders * per_sender);
  Broadcast<int>& channel = *roomy_channel;
  auto roomy = channel.subscribe();
  std::vector<int> roomy_values, tight_values;
  std::uint64_t roomy_lost = 0, tight_lost = 0;
  // A second channel with a tiny ring fed by the same senders.
  auto tight_channel = std::make_unique<Broadcast<int>>(8);
  auto tight = tight_channel->subscribe();
  auto a = runtime_.spawn(collect(roomy, roomy_values, roomy_lost));
  auto b = runtime_.spawn(collect(tight, tight_values, tight_lost));

  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([first = channel, second = *tight_channel, s] {
      for (int i = 0; i < per_sender; ++i) {
        first.send(s * per_sender + i);
        second.send(s * per_sender + i);
      }
    });
  }
  roomy_channel.reset();
  tight_channel.reset();
  for (auto& t : threads) t.join();  // the threads' copies were the last senders
  runtime_.block_on(a.join());
  runtime_.block_on(b.join());

  EXPECT_EQ(roomy_lost, 0u);
  ASSERT_EQ(roomy_values.size(), std::size_t{senders * per_sender});
  EXPECT_EQ(tight_values.size() + tight_lost, std::size_t{senders * per_sender});
  for (const auto* values : {&roomy_values, &tight_values}) {
    std::vector<int> last(senders, -1);
    for (int v : *values) {
      EXPECT_GT(v % per_sender, last[v / per_sender]);
      last[v / per_sender] = v % per_sender;
    }
  }
}

}  // namespace
}  // namespace brimvale::platform
