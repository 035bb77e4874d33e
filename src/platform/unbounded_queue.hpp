// Unbounded FIFO from any number of senders to one receiving task; sending never waits.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/notifier.hpp"

namespace brimvale::platform {

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;

namespace detail {

template <class T>
struct QueueState {
  Notifier notifier;  // its mutex guards everything below
  std::deque<T> items;
  std::size_t senders = 1;
  bool closed = false;  // the receiver closed the queue or is gone: sends fail

  bool finished() const noexcept { return closed || senders == 0; }
  bool ready() const noexcept { return !items.empty() || finished(); }
};

template <class T>
boost::asio::awaitable<std::optional<T>> queue_receive(std::shared_ptr<QueueState<T>> state) {
  const std::shared_ptr<Notifier> notifier(state, &state->notifier);
  for (;;) {
    std::function<bool()> ready = [s = state.get()] { return s->ready(); };
    co_await Notifier::async_wait(notifier, std::move(ready), std::nullopt, boost::asio::use_awaitable);
    // Taken only now, on this task's executor, after the wait reported no cancellation.
    std::optional<T> item;
    bool ended = false;
    {
      std::lock_guard lock(notifier->mutex());
      if (!state->items.empty()) {
        item.emplace(std::move(state->items.front()));
        state->items.pop_front();
      } else {
        ended = state->finished();
      }
    }
    if (item || ended) co_return item;
  }
}

}  // namespace detail

// Creates a queue: one sender (copy it for more producers) and the one receiver.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue();

// A sending end. Copies share the queue; the queue ends once every copy is gone.
template <class T>
class QueueSender {
 public:
  // An empty sender (a placeholder): send() fails.
  QueueSender() noexcept = default;
  QueueSender(const QueueSender& other) noexcept : state_(other.state_) { add_sender(); }
  QueueSender(QueueSender&& other) noexcept = default;
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() { release(); }

  // Appends `value` and wakes the receiver. Never waits. Returns false, and drops the value,
  // once the receiver is gone or has closed the queue (or on a moved-from sender). Any thread.
  // `mode` run_inline may resume the receiver on this thread: call it with no lock held.
  bool send(T value, detail::WakeMode mode = detail::WakeMode::post) const {
    if (!state_) return false;
    detail::Wakeup wakeup;
    std::lock_guard lock(state_->notifier.mutex());
    if (state_->closed) return false;
    state_->items.push_back(std::move(value));
    wakeup = state_->notifier.wake_one(mode);
    return true;
  }

  // Whether sends fail from now on (the receiver is gone or has closed the queue). Any thread.
  bool closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->notifier.mutex());
    return state_->closed;
  }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue<T>();
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) noexcept : state_(std::move(state)) {}

  void add_sender() noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->notifier.mutex());
    ++state_->senders;
  }

  void release() noexcept {
    if (!state_) return;
    detail::Wakeup wakeup;
    std::lock_guard lock(state_->notifier.mutex());
    if (--state_->senders == 0) wakeup = state_->notifier.wake_one();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

// The receiving end; move-only (a moved-from receiver may only be assigned to or destroyed).
// Releasing it drops what is still queued and makes every later send fail.
template <class T>
class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueReceiver() { release(); }

  // The next value in sending order; nullopt once the queue has ended (every sender released,
  // or close() called) and everything queued before that has been received. One receive at a
  // time; any executor. Cancellation (any type, through the operation's cancellation slot)
  // completes it with operation_aborted and leaves the queue as it was: a value is taken only
  // when the operation completes with it. Run `receive() || timer` on a strand (Runtime::spawn
  // does), so that the losing side cannot complete concurrently with the winner.
  boost::asio::awaitable<std::optional<T>> receive() { return detail::queue_receive(state_); }

  // The next value if one is queued now, without waiting; none otherwise. Lets the receiver take
  // everything that is ready in one go. Any thread (one receiver at a time).
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->notifier.mutex());
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    return item;
  }

  // Refuses further sends; what is queued can still be received, then the queue ends. Any thread.
  void close() {
    detail::Wakeup wakeup;
    std::lock_guard lock(state_->notifier.mutex());
    state_->closed = true;
    wakeup = state_->notifier.wake_one();
  }

  // Whether nothing more can be added (closed, or every sender released). Any thread.
  bool closed() const {
    std::lock_guard lock(state_->notifier.mutex());
    return state_->finished();
  }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue<T>();
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) noexcept : state_(std::move(state)) {}

  void release() noexcept {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed after the lock is released
    detail::Wakeup wakeup;
    std::lock_guard lock(state_->notifier.mutex());
    state_->closed = true;
    dropped.swap(state_->items);
    wakeup = state_->notifier.wake_one();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace brimvale::platform
