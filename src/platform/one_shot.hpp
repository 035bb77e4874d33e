// Single-use slot that hands one value from a sender to a waiting task, with an optional deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/notifier.hpp"

namespace brimvale::platform {

// What receive_until ends with: the value, the deadline, or neither (the sender was released
// unfilled, or the value had been taken before).
template <class T>
struct OneShotOutcome {
  std::optional<T> value;
  bool timed_out = false;  // never together with a value

  bool closed() const noexcept { return !value && !timed_out; }
};

// `now` plus `milliseconds` on the steady clock; nullopt when that instant cannot be
// represented (the caller then waits without a deadline). Never fails otherwise.
std::optional<std::chrono::steady_clock::time_point> deadline_after_ms(
    std::uint64_t milliseconds, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

// Creates one slot: its sender and its receiver (both move-only).
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot();

namespace detail {

template <class T>
struct OneShotState {
  Notifier notifier;  // its mutex guards everything below
  std::optional<T> value;
  bool finished = false;  // sent, or the sender released unfilled
  bool receiver_gone = false;
};

// The outcome once the wait is over: the value first, then closed, then the deadline.
template <class T>
OneShotOutcome<T> take_outcome(OneShotState<T>& state, bool deadline_passed) {
  OneShotOutcome<T> outcome;
  std::lock_guard lock(state.notifier.mutex());
  if (state.value) {
    outcome.value.emplace(std::move(*state.value));
    state.value.reset();
  } else {
    outcome.timed_out = deadline_passed && !state.finished;
  }
  return outcome;
}

template <class T>
boost::asio::awaitable<OneShotOutcome<T>> one_shot_wait(
    std::shared_ptr<OneShotState<T>> state, std::optional<std::chrono::steady_clock::time_point> deadline) {
  const std::shared_ptr<Notifier> notifier(state, &state->notifier);
  std::function<bool()> ready = [s = state.get()] { return s->finished; };
  boost::system::error_code ec;
  auto token = boost::asio::redirect_error(boost::asio::use_awaitable, ec);
  co_await Notifier::async_wait(notifier, std::move(ready), deadline, std::move(token));
  if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
  // The slot is looked at before the deadline: a value that is there wins.
  co_return take_outcome(*state, ec == boost::asio::error::timed_out);
}

template <class T>
boost::asio::awaitable<std::optional<T>> one_shot_receive(std::shared_ptr<OneShotState<T>> state) {
  OneShotOutcome<T> outcome = co_await one_shot_wait(std::move(state), std::nullopt);
  co_return std::move(outcome.value);
}

}  // namespace detail

// The filling side. Releasing it unfilled closes the slot: the receiver wakes and sees closed.
template <class T>
class OneShotSender {
 public:
  // An empty sender (a placeholder): send() fails.
  OneShotSender() noexcept = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { release(); }

  // Fills the slot and wakes the receiver. Only the first call can succeed; false (the value is
  // discarded) when the receiver is gone or send was called before. Never waits; any thread.
  // Whether a send would be discarded: the receiver is gone, or this sender was used or is empty.
  bool closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->notifier.mutex());
    return state_->receiver_gone;
  }

  // `mode` run_inline may resume the receiver on this thread: call it with no lock held.
  bool send(T value, detail::WakeMode mode = detail::WakeMode::post) {
    auto state = std::move(state_);
    if (!state) return false;
    detail::Wakeup wakeup;
    std::lock_guard lock(state->notifier.mutex());
    state->finished = true;
    if (state->receiver_gone) return false;
    state->value.emplace(std::move(value));
    wakeup = state->notifier.wake_one(mode);
    return true;
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) noexcept
      : state_(std::move(state)) {}

  void release() noexcept {
    if (!state_) return;
    detail::Wakeup wakeup;
    std::lock_guard lock(state_->notifier.mutex());
    state_->finished = true;
    wakeup = state_->notifier.wake_one();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// The waiting side (a moved-from receiver may only be assigned to or destroyed). Releasing it
// makes a later send fail (and drops a value already sent).
template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { release(); }

  // The value; nullopt when the sender was released unfilled (or the value was taken by an
  // earlier receive). Waits without limit. One receive at a time; any executor. Cancellation
  // (any type) completes it with operation_aborted and leaves the value in the slot.
  boost::asio::awaitable<std::optional<T>> receive() { return detail::one_shot_receive(state_); }

  // As receive(), but gives up at `deadline` (none: waits without limit). The slot is checked
  // before the deadline, so a value already there wins over a deadline already passed.
  boost::asio::awaitable<OneShotOutcome<T>> receive_until(
      std::optional<std::chrono::steady_clock::time_point> deadline) {
    return detail::one_shot_wait(state_, deadline);
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot<T>();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) noexcept
      : state_(std::move(state)) {}

  void release() noexcept {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state_->notifier.mutex());
    state_->receiver_gone = true;
    dropped.swap(state_->value);
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace brimvale::platform
