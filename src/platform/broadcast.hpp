// Broadcast channel: every subscriber gets each later value; a lagging one loses its oldest.
// Each receiver's ring holds values up to a total weight: one per value, or what a weight
// function gives (bytes, say), so a ring may hold any number of light values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/notifier.hpp"

namespace brimvale::platform {

// What BroadcastReceiver::receive ends with: the next value; or `lagged` > 0, that many values
// were lost because the receiver's ring was full (the oldest value still held comes next); or
// neither: the channel was closed and everything held has been received.
template <class T>
struct BroadcastResult {
  std::optional<T> value;
  std::uint64_t lagged = 0;  // never together with a value

  bool closed() const noexcept { return !value && lagged == 0; }
};

inline constexpr std::size_t default_broadcast_capacity = 1024;

// The weight of one value against a ring's capacity; it must give the same for a value every
// time. Null: every value weighs 1, so the capacity is a number of values.
template <class T>
using BroadcastWeight = std::size_t (*)(const T&);

namespace detail {

// One receiver's ring.
template <class T>
struct BroadcastRing {
  Notifier notifier;  // its mutex guards everything below
  std::deque<T> items;
  std::size_t weight = 0;  // of the items held
  std::uint64_t lost = 0;
  bool closed = false;

  bool ready() const noexcept { return !items.empty() || lost > 0 || closed; }
};

template <class T>
struct BroadcastState {
  BroadcastState(std::size_t capacity, BroadcastWeight<T> weigh)
      : capacity(std::max<std::size_t>(capacity, 1)), weigh(weigh) {}

  std::size_t weight_of(const T& value) const { return weigh ? weigh(value) : 1; }

  const std::size_t capacity;
  const BroadcastWeight<T> weigh;
  std::mutex mutex;  // guards everything below; taken before a ring's mutex, never after
  std::vector<std::shared_ptr<BroadcastRing<T>>> rings;
  std::size_t senders = 1;
  bool closed = false;

  // With `mutex` held. The wake-ups go to `woken`, to be fired once the lock is released.
  void close_locked(std::vector<Wakeup>& woken) {
    closed = true;
    for (auto& ring : rings) {
      std::lock_guard lock(ring->notifier.mutex());
      ring->closed = true;
      woken.push_back(ring->notifier.wake_one());
    }
    rings.clear();
  }
};

template <class T>
boost::asio::awaitable<BroadcastResult<T>> broadcast_receive(std::shared_ptr<BroadcastRing<T>> ring,
                                                             BroadcastWeight<T> weigh) {
  const std::shared_ptr<Notifier> notifier(ring, &ring->notifier);
  for (;;) {
    std::function<bool()> ready = [r = ring.get()] { return r->ready(); };
    co_await Notifier::async_wait(notifier, std::move(ready), std::nullopt, boost::asio::use_awaitable);
    // Taken only now, on this task's executor, after the wait reported no cancellation.
    std::optional<BroadcastResult<T>> result;
    {
      std::lock_guard lock(notifier->mutex());
      if (ring->lost > 0) {
        result.emplace().lagged = std::exchange(ring->lost, 0);
      } else if (!ring->items.empty()) {
        ring->weight -= weigh ? weigh(ring->items.front()) : 1;
        result.emplace().value.emplace(std::move(ring->items.front()));
        ring->items.pop_front();
      } else if (ring->closed) {
        result.emplace();
      }
    }
    if (result) co_return std::move(*result);
  }
}

}  // namespace detail

template <class T>
class Broadcast;

// One subscriber's receiving end; move-only (a moved-from receiver may only be assigned to or
// destroyed). It may be released at any time, also by another thread than the senders'.
template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      channel_ = std::move(other.channel_);
      ring_ = std::move(other.ring_);
    }
    return *this;
  }
  ~BroadcastReceiver() { release(); }

  // The next value in sending order; `lagged` n once, when n values were lost since the last
  // receive (the oldest value still held follows); closed() when the channel is closed and
  // everything held has been received (also for every later call). One receive at a time; any executor.
  // Cancellation (any type) completes it with operation_aborted and takes nothing from the ring;
  // run `receive() || timer` on a strand (Runtime::spawn does).
  boost::asio::awaitable<BroadcastResult<T>> receive() {
    return detail::broadcast_receive(ring_, channel_->weigh);
  }

  // Moves every value held now to the end of `out`, in order, under one lock; returns how many
  // values were lost before them (the lag receive() would report). Never waits. Any thread (one
  // receive at a time).
  std::uint64_t take_all(std::vector<T>& out) {
    std::lock_guard lock(ring_->notifier.mutex());
    for (auto& item : ring_->items) out.push_back(std::move(item));
    ring_->items.clear();
    ring_->weight = 0;
    return std::exchange(ring_->lost, 0);
  }

 private:
  friend class Broadcast<T>;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> channel,
                    std::shared_ptr<detail::BroadcastRing<T>> ring)
      : channel_(std::move(channel)), ring_(std::move(ring)) {}

  void release() noexcept {
    if (!channel_) return;
    std::deque<T> dropped;  // destroyed after both locks are released
    {
      std::lock_guard lock(channel_->mutex);
      auto& rings = channel_->rings;
      rings.erase(std::remove(rings.begin(), rings.end(), ring_), rings.end());
    }
    {
      detail::Wakeup wakeup;  // fired after the lock is released
      std::lock_guard lock(ring_->notifier.mutex());
      ring_->closed = true;
      dropped.swap(ring_->items);
      ring_->weight = 0;
      wakeup = ring_->notifier.wake_one();
    }
    channel_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> channel_;
  std::shared_ptr<detail::BroadcastRing<T>> ring_;
};

// The sending side. Copies share the channel; it closes when the last copy is released or
// close() is called, and every receiver then sees closed() after draining its ring. A moved-from
// Broadcast may only be assigned to or destroyed.
template <class T>
class Broadcast {
 public:
  // `capacity` (at least 1) is the weight each receiver's ring holds at most: its length when
  // `weigh` is null. A value heavier than that alone is still delivered (the ring then holds it
  // alone).
  explicit Broadcast(std::size_t capacity = default_broadcast_capacity, BroadcastWeight<T> weigh = nullptr)
      : state_(std::make_shared<detail::BroadcastState<T>>(capacity, weigh)) {}
  Broadcast(const Broadcast& other) noexcept : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Broadcast(Broadcast&&) noexcept = default;
  Broadcast& operator=(Broadcast other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Broadcast() {
    if (!state_) return;
    std::vector<detail::Wakeup> woken;  // fired after the lock is released
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0 && !state_->closed) state_->close_locked(woken);
  }

  // Puts a copy of `value` in every receiver's ring; a ring without room for its weight loses its
  // oldest values, as many as it takes, and counts them. Never waits. Returns how many receivers
  // got the value: 0 when there are none or the channel is closed (the value is dropped). Any thread.
  std::size_t send(T value) const {
    if (!state_) return 0;
    std::vector<T> evicted;             // destroyed after the locks are released
    std::vector<detail::Wakeup> woken;  // fired after the locks are released
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return 0;
    const std::size_t count = state_->rings.size();
    const std::size_t weight = state_->weight_of(value);
    for (std::size_t i = 0; i < count; ++i) {
      auto& ring = *state_->rings[i];
      std::lock_guard ring_lock(ring.notifier.mutex());
      while (!ring.items.empty() && ring.weight + weight > state_->capacity) {
        ring.weight -= state_->weight_of(ring.items.front());
        evicted.push_back(std::move(ring.items.front()));
        ring.items.pop_front();
        ++ring.lost;
      }
      ring.weight += weight;
      if (i + 1 == count) {
        ring.items.push_back(std::move(value));
      } else {
        ring.items.push_back(value);
      }
      if (auto wakeup = ring.notifier.wake_one()) woken.push_back(std::move(wakeup));
    }
    return count;
  }

  // A new receiver that sees only values sent after this call. On a closed channel it reports
  // closed() at once. Any thread.
  BroadcastReceiver<T> subscribe() const {
    auto ring = std::make_shared<detail::BroadcastRing<T>>();
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      ring->closed = true;
    } else {
      state_->rings.push_back(ring);
    }
    return BroadcastReceiver<T>(state_, std::move(ring));
  }

  // Closes the channel for every copy of this sender: later sends are dropped. Any thread.
  void close() const {
    std::vector<detail::Wakeup> woken;  // fired after the lock is released
    std::lock_guard lock(state_->mutex);
    if (!state_->closed) state_->close_locked(woken);
  }

  // How many receivers currently exist. Any thread.
  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->rings.size();
  }

  std::size_t capacity() const noexcept { return state_->capacity; }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace brimvale::platform
