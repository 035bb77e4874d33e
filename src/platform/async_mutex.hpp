// Mutex for tasks: waiting for it suspends the task, not the thread; waiters are served in order.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace brimvale::platform {

namespace detail {
struct AsyncMutexState;
}

// Proof of holding an AsyncMutex; move-only. Unlocks when destroyed (or on unlock()).
class AsyncMutexLock {
 public:
  AsyncMutexLock(AsyncMutexLock&& other) noexcept = default;
  AsyncMutexLock& operator=(AsyncMutexLock&& other) noexcept;
  ~AsyncMutexLock();

  // Unlocks now, handing the mutex to the oldest waiter if there is one; later calls do
  // nothing. Any thread.
  void unlock() noexcept;
  bool owns_lock() const noexcept { return state_ != nullptr; }

 private:
  friend class AsyncMutex;
  friend struct detail::AsyncMutexState;
  explicit AsyncMutexLock(std::shared_ptr<detail::AsyncMutexState> state) noexcept;
  // Wraps a state whose mutex is already held by the caller.
  static AsyncMutexLock adopt(std::shared_ptr<detail::AsyncMutexState> state) noexcept;

  std::shared_ptr<detail::AsyncMutexState> state_;
};

// Guards no data of its own: it serialises whatever its holders do across waits. Neither
// copyable nor movable. A lock that outlives the mutex stays valid.
class AsyncMutex {
 public:
  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  // Waits until the mutex is free and every earlier waiter has had it (first come, first
  // served), then holds it. Any executor. Cancellation (any type) ends the wait with
  // operation_aborted; a cancelled waiter never ends up holding the mutex, and a hand-over it
  // missed goes to the next waiter.
  boost::asio::awaitable<AsyncMutexLock> lock();

  // Holds the mutex when it is free and nobody waits; nullopt otherwise. Never waits; any thread.
  std::optional<AsyncMutexLock> try_lock();

 private:
  std::shared_ptr<detail::AsyncMutexState> state_;
};

}  // namespace brimvale::platform
