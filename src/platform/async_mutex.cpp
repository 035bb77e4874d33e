// Mutex for tasks: hand-over to the oldest waiter, and passing on a hand-over a cancelled waiter missed.
#include "platform/async_mutex.hpp"

#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "platform/notifier.hpp"

namespace brimvale::platform {

namespace detail {

struct AsyncMutexState {
  // A waiter that was handed the mutex but cancelled before it resumed gives it on.
  Notifier notifier{[this] { unlock(); }};
  bool locked = false;  // guarded by notifier.mutex(); stays true while handed over

  // Held while nobody waits: free it. Otherwise the oldest waiter gets it.
  void unlock() {
    Wakeup wakeup;
    std::lock_guard lock(notifier.mutex());
    wakeup = notifier.wake_one();
    if (!wakeup) locked = false;
  }

  // With notifier.mutex() held.
  bool try_take() {
    if (locked) return false;  // when free, nobody waits: waiters are only queued while it is held
    locked = true;
    return true;
  }

  // A coroutine of its own, holding the state, so the wait does not depend on the AsyncMutex.
  static boost::asio::awaitable<AsyncMutexLock> acquire(std::shared_ptr<AsyncMutexState> state) {
    const std::shared_ptr<Notifier> waiters(state, &state->notifier);
    std::function<bool()> ready = [s = state.get()] { return s->try_take(); };
    // Success means the mutex is ours, taken at once or handed over by unlock().
    co_await Notifier::async_wait(waiters, std::move(ready), std::nullopt, boost::asio::use_awaitable);
    co_return AsyncMutexLock::adopt(std::move(state));
  }
};

}  // namespace detail

AsyncMutexLock::AsyncMutexLock(std::shared_ptr<detail::AsyncMutexState> state) noexcept
    : state_(std::move(state)) {}

AsyncMutexLock AsyncMutexLock::adopt(std::shared_ptr<detail::AsyncMutexState> state) noexcept {
  return AsyncMutexLock(std::move(state));
}

AsyncMutexLock& AsyncMutexLock::operator=(AsyncMutexLock&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutexLock::~AsyncMutexLock() { unlock(); }

void AsyncMutexLock::unlock() noexcept {
  if (auto state = std::exchange(state_, nullptr)) state->unlock();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::AsyncMutexState>()) {}

AsyncMutex::~AsyncMutex() = default;

std::optional<AsyncMutexLock> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->notifier.mutex());
  if (!state_->try_take()) return std::nullopt;
  return AsyncMutexLock::adopt(state_);
}

boost::asio::awaitable<AsyncMutexLock> AsyncMutex::lock() { return detail::AsyncMutexState::acquire(state_); }

}  // namespace brimvale::platform
